/*
 * Signs a user in over an established SSH transport. run requests the service, sends a none
 * request to learn which methods the server offers, and lets Run walk the configured order. A
 * method returns a value to end the sign-in, be it success or error, or nullopt to let the walk go
 * on. The methods share one AuthProgress with the server's latest method list, the attempt counts
 * and the reasons a method could not be used, from which the walk builds the final error.
 */
#include "ssh/auth/sign_in.h"

#include <algorithm>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/timeout.h"
#include "keys/certificate.h"
#include "ssh/agent/local_agent.h"

namespace korvane::ssh::auth {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Holds for the whole sign-in: kbi_rounds is not reset when a partial success makes methods
// eligible again.
constexpr std::uint8_t kMaxKbiRounds = 3;
// Counted anew in each round, so three rounds can hold at most 60 requests.
constexpr int kMaxInfoRequests = 20;

// Stops at 255 rather than wrapping to 0, which would make a used-up attempt limit look fresh.
void bump(std::uint8_t& n) {
  if (n < 255) ++n;
}

template <class T>
asio::awaitable<SshResult<T>> limited(asio::awaitable<proto::Expected<T>> op, std::chrono::milliseconds limit) {
  // The result is nested: the outer layer is empty when time ran out, the inner one carries a
  // protocol error or the value.
  auto r = co_await async::with_timeout(std::move(op), limit);
  if (!r) co_return fail(SshErrorKind::Timeout);
  if (!*r) co_return fail(from_protocol(r->error()));
  co_return std::move(**r);
}

// Ends when the signer has been busy (not waiting for a person) for `busy`,
// or when the whole attempt reaches `total`.
asio::awaitable<void> signer_watchdog(std::shared_ptr<SignerPhaseCell> phase, SignInLimits limits) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // Never longer than the busy limit, so a limit of 20 ms is checked every 20 ms rather than after
  // 50.
  const auto step = std::min<std::chrono::milliseconds>(50ms, limits.signer_busy);
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration busy{0};
  for (;;) {
    auto before = std::chrono::steady_clock::now();
    t.expires_after(step);
    co_await t.async_wait(asio::use_awaitable);
    auto now = std::chrono::steady_clock::now();
    // The phase is sampled once per step, so a step counts as busy in full or not at all. With 2 s
    // of work, 60 s waiting for a touch and 3 s of work, busy is about 5 s, while the total limit
    // sees 65 s.
    if (phase->get().value != SignerPhase::waiting_for_user) busy += now - before;
    if (busy >= limits.signer_busy || now - start >= limits.signer_total) co_return;
  }
}

// The newest list replaces the old one, as a server may offer different methods after each
// failure.
void take_failure(AuthProgress& p, proto::AuthResult& r) {
  p.partial_success = r.partial_success;
  p.server_methods = std::move(r.methods);
}

// Refers to arguments and locals of run, so it must not outlive that coroutine. Its methods change
// p without a lock and are awaited one at a time.
struct Run {
  AuthParams& params;
  const SignInTarget& target;
  const SignInUser& user;
  bool non_interactive;
  SignInLimits limits;
  proto::Authenticator& a;
  AuthProgress p;

  // Outcome of one method: a value ends the sign-in, nullopt means "method failed".
  using Step = std::optional<SshResult<AuthOutcome>>;

  asio::awaitable<Step> password() {
    for (;;) {
      // Checked again on each turn, because the last failure may have taken password off the
      // server's list.
      if (p.password_attempts >= kMaxPasswordAttempts || !p.server_allows(Method::password)) co_return std::nullopt;
      SecretString pw;
      // The stored password is spent on first use, even if the server refuses it. The next turn
      // then asks the user, with attempt number 2.
      if (params.password) {
        pw = std::move(*params.password);
        params.password.reset();
      } else if (non_interactive || !user.ask_password) {
        // Only noted, not returned as an error, since a later method may still succeed. walk
        // reports NeedsUser once nothing is left to try.
        p.needs_user = true;
        co_return std::nullopt;
      } else {
        auto ask = user.ask_password(target.host, target.user, std::uint8_t(p.password_attempts + 1));
        auto asked = co_await std::move(ask);
        // A failed question ends the whole sign-in, not just this method.
        if (!asked) co_return Step(std::unexpected(asked.error()));
        pw = std::move(*asked);
      }
      bump(p.password_attempts);
      auto op = a.password(target.user, pw);
      auto r = co_await limited(std::move(op), limits.request);
      if (!r) co_return Step(std::unexpected(r.error()));
      bump(p.attempts);
      if (r->success) {
        AuthOutcome out;
        if (params.keep_secrets) out.password = std::move(pw);
        co_return Step(std::move(out));
      }
      // A change request is a failed attempt: the server keeps its method list.
      if (!r->change_requested) take_failure(p, *r);
      else p.partial_success = false;
      // The server accepted the password but wants more. Leaving the loop lets walk record the
      // method as done instead of asking for the password again.
      if (p.partial_success) co_return std::nullopt;
    }
  }

  asio::awaitable<Step> keyboard_interactive() {
    for (;;) {
      if (p.kbi_rounds >= kMaxKbiRounds || !p.server_allows(Method::keyboard_interactive)) co_return std::nullopt;
      // Counted before the exchange starts, so the user's dialog shows rounds 1 to 3 of 3.
      bump(p.kbi_rounds);
      int requests = 0;
      // Gathers the answers to all requests of this round. Those of a refused round are dropped
      // with the loop body, so only the successful round reaches the outcome.
      std::vector<SecretString> kept;
      // The responder can return only answers or nullopt, so its reason for giving up travels
      // through this variable.
      std::optional<SshError> stop;
      proto::KbdResponder responder =
          [&](const proto::KbdRequest& req) -> asio::awaitable<std::optional<std::vector<SecretString>>> {
        if (requests >= kMaxInfoRequests) {
          // The unfinished exchange counts as one more attempt: 2 becomes 3. The cap of 254 before
          // adding keeps the sum within 8 bits.
          stop = SshError::auth_failed(std::uint8_t(std::min(254, int(p.attempts)) + 1));
          co_return std::nullopt;
        }
        ++requests;
        std::vector<SecretString> answers;
        // A request without prompts still needs a reply, so the empty list is sent and the user is
        // not asked.
        if (req.prompts.empty()) {
        } else if (req.prompts.size() == 1 && is_password_prompt(req.prompts[0].text, req.prompts[0].echo) &&
                   !p.kbi_password_used && params.password) {
          // Cloned, so the password method can still use the stored one later. The flag keeps a
          // refused password from being sent again in the next round.
          answers.push_back(params.password->clone());
          p.kbi_password_used = true;
        } else if (non_interactive || !user.keyboard_interactive) {
          stop = SshError::of(SshErrorKind::NeedsUser);
          co_return std::nullopt;
        } else {
          KeyboardRequest q{target.host, target.user, req.name, req.instruction, {}, p.kbi_rounds, kMaxKbiRounds};
          for (const auto& pr : req.prompts) q.prompts.push_back({pr.text, pr.echo});
          auto ask = user.keyboard_interactive(std::move(q));
          auto got = co_await std::move(ask);
          if (!got) {
            stop = got.error();
            co_return std::nullopt;
          }
          // The protocol wants exactly one answer per prompt, so a list of another length is not
          // sent and ends the sign-in as Cancelled.
          if (got->size() != req.prompts.size()) {
            stop = SshError::of(SshErrorKind::Cancelled);
            co_return std::nullopt;  // the answers are zeroed as they go
          }
          answers = std::move(*got);
        }
        if (params.keep_secrets)
          for (const auto& s : answers) kept.push_back(s.clone());
        co_return answers;
      };
      // The responder refers to locals of this loop body, so the exchange must finish before the
      // round does.
      auto op = a.keyboard_interactive(target.user, responder);
      // Each request and answer is bounded by the layer's own reads; the whole
      // exchange may wait on the person, so only the server's turns are timed.
      auto r = co_await std::move(op);
      // Looked at before r, because r only shows that the exchange broke off, while stop holds the
      // cause.
      if (stop) co_return Step(std::unexpected(*stop));
      if (!r) co_return Step(std::unexpected(from_protocol(r.error())));
      if (r->success) {
        AuthOutcome out;
        if (params.keep_secrets) out.kbi_answers = std::move(kept);
        co_return Step(std::move(out));
      }
      bump(p.attempts);
      take_failure(p, *r);
      if (p.partial_success) co_return std::nullopt;
    }
  }

  std::optional<agent::SessionBinding> binding() const {
    auto& t = *target.transport;
    // Both values come from the key exchange. Without either there is nothing to bind, and the
    // agent is contacted with no binding.
    if (t.session_id().empty() || t.exchange_signature().empty()) return std::nullopt;
    return agent::SessionBinding{Bytes(t.host_key().begin(), t.host_key().end()),
                                 Bytes(t.session_id().begin(), t.session_id().end()),
                                 Bytes(t.exchange_signature().begin(), t.exchange_signature().end()), false};
  }

  // Every failure here gives an empty list, so a missing or failing agent does not stop the
  // sign-in with the host's own credentials.
  asio::awaitable<std::vector<proto::agent::Identity>> agent_identities() {
    if (!target.use_agent) co_return std::vector<proto::agent::Identity>{};
    auto conn = agent::connect_local(binding(), target.agent_socket);
    auto agent = co_await std::move(conn);
    if (!agent) co_return std::vector<proto::agent::Identity>{};
    auto ids = co_await (*agent)->list_identities();
    if (!ids) co_return std::vector<proto::agent::Identity>{};
    if (target.agent_key)
      std::erase_if(*ids, [&](const proto::agent::Identity& id) { return id.key_blob != *target.agent_key; });
    co_return std::move(*ids);
  }

  asio::awaitable<Step> publickey() {
    auto& t = *target.transport;
    // The data signed for a public key login contains the session id, so no key is used before
    // there is one.
    if (t.session_id().empty()) co_return Step(fail(SshErrorKind::UnexpectedSignRequest));
    auto agent_ids = co_await agent_identities();
    auto candidates = identity_candidates(params.credentials, agent_ids);
    bool hostbound = t.extensions().publickey_hostbound;
    for (auto& c : candidates) {
      // Once the user has picked another key, the remaining security keys are skipped, while other
      // kinds of key are still tried.
      if (p.other_key_chosen && std::holds_alternative<SecurityKey>(c.source)) continue;
      std::string alg = signature_algorithm(c.key, c.certificate.has_value(), t.extensions());
      // Asks the server whether it would take this key before anything is signed, so a key it
      // refuses costs no PIN or touch. The refusal still counts as an attempt.
      if (c.query_first) {
        auto query = a.publickey_query(target.user, alg, c.blob);
        auto asked = co_await limited(std::move(query), limits.request);
        if (!asked) co_return Step(std::unexpected(asked.error()));
        if (!asked->pk_ok) {
          bump(p.attempts);
          take_failure(p, *asked);
          if (p.partial_success) co_return std::nullopt;
          continue;
        }
      }
      SignerParams sp;
      sp.public_key = c.key;
      sp.certificate = c.certificate;
      sp.offered_blob = c.blob;
      sp.algorithm = alg;
      sp.host = target.host;
      sp.port = target.port;
      sp.user = target.user;
      sp.session_id.assign(t.session_id().begin(), t.session_id().end());
      if (hostbound) sp.host_key.assign(t.host_key().begin(), t.host_key().end());
      sp.binding = binding();
      sp.agent_socket = target.agent_socket;
      sp.non_interactive = non_interactive;
      // Made anew for each candidate. The signer gets it along with the watchdog, which reads it
      // to leave out time spent waiting for a person.
      auto phase = std::make_shared<SignerPhaseCell>(SignerPhase::idle);
      Signer signer(std::move(sp), c.source, user.signer, phase);
      std::optional<SshError> sign_error;
      // The protocol layer sees only a general refusal; the precise reason goes to sign_error. The
      // lambda captures locals by reference, so they must live until op has ended.
      proto::Signer fn = [&](ByteView data) -> asio::awaitable<proto::Expected<Bytes>> {
        auto r = co_await signer.sign(c.blob, alg, data);
        if (!r) {
          sign_error = r.error();
          co_return proto::fail(proto::ErrorKind::AuthFailed, "signer refused");
        }
        co_return std::move(*r);
      };
      auto op = a.publickey(target.user, alg, c.blob, fn, hostbound);
      auto dog = signer_watchdog(phase, limits);
      auto raced = co_await async::on_a_strand(std::move(op) || std::move(dog));
      // Index 1 is the watchdog. Running out of time ends the whole sign-in rather than moving to
      // the next candidate, as the cancelled exchange may have been cut off half way.
      if (raced.index() == 1) co_return Step(fail(SshErrorKind::Timeout));
      auto& r = std::get<0>(raced);
      if (sign_error) {
        // Each continue moves on to the next candidate; the reason is kept in p for use if nothing
        // else succeeds. Kinds not listed, such as SignCancelled or DevicePinLocked, end the
        // sign-in at once. None of these paths raises attempts.
        switch (sign_error->kind) {
          case SshErrorKind::NeedsUser: p.needs_user = true; continue;
          case SshErrorKind::SignFailed:
            // An empty name must not wipe out a device noted for an earlier candidate.
            if (!sign_error->unavailable_device.empty()) p.unavailable_device = sign_error->unavailable_device;
            continue;
          case SshErrorKind::KeyInvalidated:
            if (c.key_id && user.key_invalidated) user.key_invalidated(*c.key_id);
            // Its device answered, but the key is gone there: the cause, not the server.
            if (p.unavailable_device.empty()) p.unavailable_device = "invalidated";
            continue;
          case SshErrorKind::SignerNotInteractive: p.signer_not_interactive = true; continue;
          case SshErrorKind::SecurityKeyMissing: p.security_key_missing = true; continue;
          case SshErrorKind::OtherKeyChosen: p.other_key_chosen = true; continue;
          default: co_return Step(std::unexpected(*sign_error));
        }
      }
      if (!r) co_return Step(std::unexpected(from_protocol(r.error())));
      if (r->success) {
        AuthOutcome out;
        out.public_key = PublicKeyOutcome{c.blob, alg, std::holds_alternative<AgentKey>(c.source), c.key_id};
        co_return Step(std::move(out));
      }
      bump(p.attempts);
      take_failure(p, *r);
      if (p.partial_success) co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  // Worked out afresh after each method, because the server's list and the done and tried lists
  // change in between. With key_only set, anything but publickey is passed over even if the server
  // offers it.
  std::optional<Method> next() const {
    for (Method m : params.auth_order) {
      if (std::ranges::find(p.done, m) != p.done.end()) continue;
      if (std::ranges::find(p.tried, m) != p.tried.end()) continue;
      if (!p.server_allows(m)) continue;
      if (m != Method::publickey && target.key_only) continue;
      return m;
    }
    return std::nullopt;
  }

  asio::awaitable<SshResult<AuthOutcome>> walk() {
    while (auto m = next()) {
      p.tried.push_back(*m);
      Step s;
      switch (*m) {
        case Method::none: break;
        case Method::password: s = co_await password(); break;
        case Method::keyboard_interactive: s = co_await keyboard_interactive(); break;
        case Method::publickey: s = co_await publickey(); break;
      }
      if (s) co_return std::move(*s);
      // Clearing tried gives refused methods a second chance. With the order publickey, password:
      // publickey is refused, password is partly accepted, done holds password, and publickey is
      // tried again.
      if (p.partial_success) {
        p.done.push_back(*m);
        p.tried.clear();
        p.partial_success = false;
      }
    }
    // The order decides which cause is reported when several are set: NeedsUser wins over
    // SecurityKeyMissing, for example. other_key_chosen has no error of its own here and ends as a
    // plain refusal.
    if (p.signer_not_interactive) co_return fail(SshErrorKind::SignerNotInteractive);
    if (p.needs_user) co_return fail(SshErrorKind::NeedsUser);
    if (p.security_key_missing) co_return fail(SshErrorKind::SecurityKeyMissing);
    auto refused = SshError::auth_failed(p.attempts);
    // The key the host signs in with never signed: its device, not the server, is the cause.
    refused.unavailable_device = p.unavailable_device;
    co_return fail(std::move(refused));
  }
};

}  // namespace

// Each closure holds its own copy of d, so the delegate lives as long as the callbacks. The
// security key backend and the delegated signer are fetched once, here, and not again for each
// signature.
SignInUser delegate_user(std::shared_ptr<ConnectDelegate> d) {
  SignInUser u;
  u.ask_password = [d](std::string host, std::string user, std::uint8_t attempt) {
    return d->ask_password(std::move(host), std::move(user), attempt);
  };
  u.keyboard_interactive = [d](KeyboardRequest r) { return d->keyboard_interactive(std::move(r)); };
  u.signer.approve_key_use = [d](KeyApprovalQuestion q) { return d->approve_key_use(std::move(q)); };
  u.signer.security_keys = d->security_key_backend();
  u.signer.delegated = d->delegated_signer();
  u.key_invalidated = [d](const KeyId& id) { d->key_invalidated(id); };
  return u;
}

// The names must match the protocol's spelling exactly, since server_allows compares them with the
// strings the server sent.
std::string_view method_kind(Method m) noexcept {
  switch (m) {
    case Method::none: return "none";
    case Method::password: return "password";
    case Method::keyboard_interactive: return "keyboard-interactive";
    case Method::publickey: return "publickey";
  }
  return "";
}

bool AuthProgress::server_allows(Method m) const {
  return std::ranges::find(server_methods, method_kind(m)) != server_methods.end();
}

// Decides whether the stored password may answer a prompt unasked. "Password for bob:" passes when
// echo is off, while "Passcode:" does not, and an echoed prompt is refused whatever its text.
bool is_password_prompt(std::string_view text, bool echo) {
  if (echo) return false;
  std::string lower(text);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return lower.find("password") != std::string::npos || lower.find("passwort") != std::string::npos;
}

std::vector<Candidate> identity_candidates(const std::vector<HostCredential>& host,
                                           const std::vector<proto::agent::Identity>& agent) {
  std::vector<Candidate> out;
  // The first entry with a given blob wins. Host credentials are added before the agent's, so a
  // key present in both keeps its own source, key_id and query_first.
  auto add = [&](Candidate c) {
    for (const auto& o : out)
      if (o.blob == c.blob) return;
    out.push_back(std::move(c));
  };
  for (const auto& h : host) {
    Bytes blob = h.certificate ? keys::encode_certificate(*h.certificate) : keys::encode_public_key(h.key);
    add(Candidate{h.key, h.certificate, std::move(blob), h.source, h.key_id, h.query_first});
  }
  for (const auto& id : agent) {
    Candidate c;
    c.blob = id.key_blob;
    c.source = AgentKey{id.key_blob};
    // A blob that is not a plain key is tried as a certificate. The candidate then takes its key
    // from inside the certificate but still offers the full blob.
    if (auto pk = keys::decode_public_key(id.key_blob)) {
      c.key = std::move(*pk);
    } else if (auto cert = keys::decode_certificate(id.key_blob)) {
      c.key = cert->key;
      c.certificate = std::move(*cert);
    } else {
      continue;  // a key type we cannot name: passed over
    }
    add(std::move(c));
  }
  return out;
}

std::string signature_algorithm(const keys::PublicKey& key, bool certificate, const proto::ServerExtensions& ext) {
  // An RSA key does not fix the hash, so the algorithm is chosen from the server's extensions. For
  // other key types the name follows from the type alone.
  if (key.type == keys::KeyType::rsa) {
    std::string base = proto::best_rsa_algorithm(ext);
    return certificate ? base + "-cert-v01@openssh.com" : base;
  }
  if (certificate) return std::string(keys::certificate_type_name(key.type));
  return std::string(key.algorithm());
}

// params is owned by this coroutine and used up as it runs. target and user are references that
// must stay valid until it completes; the banner callback uses user as well.
asio::awaitable<SshResult<AuthOutcome>> run(AuthParams params, const SignInTarget& target, const SignInUser& user,
                                            bool non_interactive, SignInLimits limits) {
  if (!target.transport) co_return fail(SshErrorKind::Transport);
  proto::Authenticator a(*target.transport);
  a.on_banner = [&user](std::string_view text, std::string_view) {
    if (user.banner) user.banner(text);
  };
  {
    // The service request has to be accepted before the server will handle any authentication
    // request, the none request included.
    auto op = a.request_service();
    auto r = co_await async::with_timeout(std::move(op), limits.request);
    if (!r) co_return fail(SshErrorKind::Timeout);
    if (!*r) co_return fail(from_protocol(r->error()));
  }
  auto op = a.none(target.user);
  CO_TRY(none, co_await limited(std::move(op), limits.request));
  if (none.success) {
    // Only keys may sign in here; a server that lets anyone in is no key login.
    if (target.key_only) co_return fail(SshErrorKind::KeyLoginUnavailable);
    co_return AuthOutcome{};
  }
  Run run{params, target, user, non_interactive, limits, a, {}};
  // The refused none request supplies the first method list. If that is empty, next finds nothing
  // and the walk ends without trying a method.
  run.p.server_methods = std::move(none.methods);
  co_return co_await run.walk();
}

}  // namespace korvane::ssh::auth
