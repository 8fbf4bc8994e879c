/*
 * Serves the SSH agent protocol on one channel: serve() reads length-prefixed frames, hands each
 * body to Server::dispatch and writes the reply before it reads the next frame. Extension requests
 * may add verified session bindings, which later sign requests use to name the server a sign-in
 * goes to. A sign request passes a key lookup, a flag check, classification of its data and,
 * unless a recent approval covers it, a question to the key source, which also makes the
 * signature.
 */
#include "ssh/agent/forwarded_agent.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/async/timeout.h"
#include "common/text.h"
#include "keys/certificate.h"
#include "keys/public_key.h"
#include "keys/signature.h"

namespace korvane::ssh::agent {
namespace {

namespace pa = proto::agent;
constexpr std::uint32_t kMaxFrame = 256 * 1024;
constexpr std::uint8_t kExtensionResponse = 29;

// A whole frame, not just a body: the length 1 in four big-endian bytes, then the message number.
Bytes one_byte(std::uint8_t b) { return Bytes{0, 0, 0, 1, b}; }

// Reads exactly n bytes; returns how many arrived before the stream ended.
asio::awaitable<std::size_t> read_exact(proto::ByteStream& s, std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::error_code ec;
    std::size_t k = co_await s.read_some({p + got, n - got}, ec);
    if (k == 0) break;
    got += k;
  }
  co_return got;
}

std::optional<keys::PublicKey> key_of_blob(ByteView blob) {
  if (auto k = keys::decode_public_key(blob)) return std::move(*k);
  if (auto c = keys::decode_certificate(blob)) return std::move(c->key);
  return std::nullopt;
}

// RSA needs exactly one of the two SHA-2 flags: 0 would ask for the old SHA-1 signature, and both
// together match neither comparison.
bool flags_allowed(const keys::PublicKey& key, std::uint32_t flags) {
  if (key.type == keys::KeyType::rsa) return flags == pa::kFlagRsaSha256 || flags == pa::kFlagRsaSha512;
  return flags == 0;
}

// Second half of the ApprovalMemory key. The user is part of it, so a yes for "login:alice" does
// not cover "login:bob".
std::string purpose_text(const SignPurpose& p) {
  switch (p.kind) {
    case SignPurposeKind::file_signature: return "file";
    case SignPurposeKind::user_authentication: return "login:" + p.user;
    default: return "other";
  }
}

struct Server {
  std::shared_ptr<AgentKeySource> source;
  AgentPeer peer;
  ServeOptions opts;
  std::vector<SessionBinding> bindings;

  // Only what this agent can sign with is listed: a sign request is looked
  // up among the keys, so an extra identity (a certificate of the host book)
  // would count only when it is one of them, and each key is listed once.
  // The extra list therefore adds nothing here.
  asio::awaitable<Bytes> identities() {
    auto first = co_await source->list_keys();
    std::vector<AgentIdentity> all = first ? std::move(*first) : std::vector<AgentIdentity>{};
    pa::IdentitiesAnswer a;
    for (auto& i : all) a.identities.push_back(pa::Identity{std::move(i.key_blob), std::move(i.comment)});
    co_return pa::encode(pa::Response{std::move(a)});
  }

  // The server a sign-in goes to: the one the asking program is connected
  // to, when it tells; else the binding of the same session, its host key
  // looked up among the trusted ones.
  asio::awaitable<std::string> destination(ByteView data) {
    if (peer.server)
      if (auto dialled = peer.server(); !dialled.empty()) co_return dialled;
    // Sign-in data starts with the session id, the same id a binding carries. Every miss below
    // gives an empty string, meaning not known.
    wire::Reader r(data);
    ByteView session = r.string();
    if (!r.ok()) co_return std::string();
    auto b = std::ranges::find_if(bindings, [&](const SessionBinding& x) {
      return std::ranges::equal(x.session_id, session);
    });
    if (b == bindings.end()) co_return std::string();
    auto names = co_await source->trusted_host_names(b->host_key);
    if (!names || names->empty()) co_return std::string();
    co_return names->front();
  }

  asio::awaitable<Bytes> sign(pa::SignRequest& req) {
    auto listed = co_await source->list_keys();
    if (!listed) co_return one_byte(pa::kFailure);
    auto id = std::ranges::find_if(*listed, [&](const AgentIdentity& i) { return i.key_blob == req.key_blob; });
    if (id == listed->end()) co_return one_byte(pa::kFailure);
    auto key = key_of_blob(req.key_blob);
    if (!key || !flags_allowed(*key, req.flags)) co_return one_byte(pa::kFailure);
    SignPurpose purpose = classify_sign_data(req.data);
    std::string ptext = purpose_text(purpose);
    // Looked up before the destination, which is resolved even for an approved sign-in because the
    // credential call below also takes it.
    bool approved = opts.approvals && opts.approvals->fresh(req.key_blob, ptext);
    const bool sign_in = purpose.kind == SignPurposeKind::user_authentication;
    std::string dest;  // g++ 12 mis-destroys a co_await inside ?:, so a plain if
    if (sign_in) dest = co_await destination(req.data);
    if (!approved) {
      AgentUseRequest use{id->comment, keys::fingerprint(*key), purpose.user, peer.label()};
      use.target = sign_in                                            ? AgentUseTarget::sign_in
                   : purpose.kind == SignPurposeKind::file_signature ? AgentUseTarget::file
                                                                     : AgentUseTarget::unknown;
      use.destination = dest;
      auto ask = source->approve_use(std::move(use));
      auto answer = co_await async::with_timeout(std::move(ask), opts.approval_limit);
      // Three ways to no: the time limit passed, the source reported an error, or the answer was
      // false. None of them is remembered, so the next request asks again.
      if (!answer || !*answer || !**answer) co_return one_byte(pa::kFailure);
      if (opts.approvals) opts.approvals->remember(req.key_blob, ptext);
    }
    AgentSignRequest sreq{req.key_blob, req.data, req.flags, std::move(dest)};
    auto op = source->credential(std::move(sreq));
    auto signed_ = co_await std::move(op);
    if (!signed_ || !*signed_) co_return one_byte(pa::kFailure);
    co_return pa::encode(pa::Response{pa::SignResponse{std::move(**signed_)}});
  }

  asio::awaitable<Bytes> dispatch(ByteView body) {
    // body[0] exists because serve() ends on a frame of length 0.
    if (body[0] == pa::kExtension) co_return handle_extension(body.subspan(1), bindings);
    auto req = pa::parse_request(body);
    if (!req) co_return one_byte(pa::kFailure);
    if (std::holds_alternative<pa::RequestIdentities>(*req)) co_return co_await identities();
    if (auto* s = std::get_if<pa::SignRequest>(&*req)) co_return co_await sign(*s);
    co_return one_byte(pa::kFailure);  // add, remove, lock and unlock stay with the user's own agent
  }
};

}  // namespace

std::string AgentPeer::label() const {
  if (display && !display->empty()) return *display;
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

bool ApprovalMemory::fresh(const Bytes& key_blob, const std::string& purpose) {
  std::lock_guard l(m_);
  auto it = approved_.find({key_blob, purpose});
  // The steady clock ignores changes of the system time. With 60 s validity, an approval 59 s old
  // counts and one of exactly 60 s does not; a hit does not renew it.
  return it != approved_.end() && std::chrono::steady_clock::now() - it->second < validity_;
}

void ApprovalMemory::remember(const Bytes& key_blob, const std::string& purpose) {
  std::lock_guard l(m_);
  approved_[{key_blob, purpose}] = std::chrono::steady_clock::now();
}

SignPurpose classify_sign_data(ByteView data) {
  static constexpr std::string_view kSshsig = "SSHSIG";
  // Sign-in data within kMaxFrame cannot start like this: its first four bytes are a string
  // length, and "SSHS" read as one gives about 1.4 billion.
  if (data.size() >= 6 && std::equal(kSshsig.begin(), kSshsig.end(), data.begin()))
    return {SignPurposeKind::file_signature, {}};
  wire::Reader r(data);
  r.string();
  // The reads follow wire order: session id, message number, user, service. ok() is asked once
  // after them, so data cut short becomes other.
  bool auth = r.u8() == 50;
  std::string_view user = r.text();
  std::string_view service = r.text();
  if (r.ok() && auth && service == "ssh-connection") {
    if (text::is_valid_utf8(user)) return {SignPurposeKind::user_authentication, std::string(user)};
  }
  return {SignPurposeKind::other, {}};
}

std::optional<SessionBinding> parse_session_bind(ByteView rest) {
  pa::Extension e{std::string(pa::kSessionBind), Bytes(rest.begin(), rest.end())};
  auto b = pa::parse_session_bind(e);
  // An empty session id would match any sign data whose first string is empty, so it makes no
  // binding.
  if (!b || b->session_id.empty()) return std::nullopt;
  auto key = keys::decode_public_key(b->host_key);
  if (!key) return std::nullopt;
  // The host key's signature over the session id ties the two together; destination() relies on
  // that when it turns the host key into a name.
  if (!keys::verify_signature(*key, b->session_id, b->signature)) return std::nullopt;
  return std::move(*b);
}

Bytes handle_extension(ByteView body, std::vector<SessionBinding>& bindings) {
  wire::Reader r(body);
  std::string_view name = r.text();
  if (!r.ok()) return one_byte(pa::kFailure);
  if (name == "query") {
    if (!r.done()) return one_byte(pa::kFailure);
    Bytes out;
    wire::Writer w(out);
    // The outer string's length prefix serves as the frame length, so out is a complete frame like
    // those of one_byte().
    auto mark = w.begin_string();
    w.u8(kExtensionResponse).string("query").string(pa::kSessionBind);
    w.end_string(mark);
    return out;
  }
  if (name == pa::kSessionBind) {
    auto b = parse_session_bind(r.rest());
    // A known extension that fails gets kExtensionFailure, an unknown name kFailure. With 16
    // bindings held, the 17th is refused and the old ones stay.
    if (!b || bindings.size() >= kMaxBindings) return one_byte(pa::kExtensionFailure);
    bindings.push_back(std::move(*b));
    return one_byte(pa::kSuccess);
  }
  return one_byte(pa::kFailure);
}

asio::awaitable<SshResult<void>> serve(proto::ByteStream& ch, std::shared_ptr<AgentKeySource> source, AgentPeer peer,
                                       ServeOptions options) {
  Server server{std::move(source), std::move(peer), std::move(options), {}};
  for (;;) {
    std::uint8_t len[4];
    if (co_await read_exact(ch, len, 4) < 4) co_return SshResult<void>{};  // ended between messages
    std::uint32_t n = wire::load_be32(len);
    if (n == 0 || n > kMaxFrame) co_return fail(SshErrorKind::Transport);
    Bytes body(n);
    if (co_await read_exact(ch, body.data(), n) < n) co_return fail(SshErrorKind::Transport);
    Bytes reply = co_await server.dispatch(body);
    // dispatch() works on a view of body, so the wipe has to wait until the reply is built.
    secure_zero(body.data(), body.size());
    std::error_code ec;
    co_await ch.write_all(reply, ec);
    // A peer that goes away while a reply is written counts as a normal end, not as a Transport
    // error.
    if (ec) co_return SshResult<void>{};
  }
}

}  // namespace korvane::ssh::agent
