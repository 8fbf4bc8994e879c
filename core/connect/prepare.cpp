#include "core/connect/prepare.h"

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "common/error_code.h"
#include "common/text.h"
#include "core/connect/key_file.h"
#include "core/connect/key_records.h"
#include "core/connect/prompt_delegate.h"
#include "core/connect/vault_keys.h"
#include "core/hostbook/agent/forwarding_keys.h"
#include "core/hostbook/agent/inventory.h"
#include "core/hostbook/signing_keys.h"
#include "core/session/connection_transport.h"
#include "keys/private_key.h"
#include "keys/text_util.h"
#include "ssh/agent/forwarded_agent.h"
#include "ssh/proto/channel_stream.h"
#include "keys/security_key.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/ops/host_routes.h"
#include "vault/records/decode_entry.h"
#include "vault/params/effective.h"
#include "vault/secrets/passwords.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::connect {
namespace {

namespace conn = ssh::connection;

// A setting of the host that cannot be dialled: the user's to mend in the
// host's editor, so the error names the field and offers it.
CodedError invalid(std::string_view field, const RecordId& host) {
  auto e = CodedError::core(ErrorCode::invalid_input)
               .with_detail("path", std::string(field))
               .with_detail("field", std::string(field))
               .with_host_id(host.to_string());
  if (field == "id") return e;  // no such host: nothing to edit
  return std::move(e).with_next_action(NextAction::edit_host(host.to_string()));
}

ssh::auth::Method method_of(vault::records::AuthMethod m) {
  switch (m) {
    case vault::records::AuthMethod::public_key: return ssh::auth::Method::publickey;
    case vault::records::AuthMethod::keyboard_interactive: return ssh::auth::Method::keyboard_interactive;
    case vault::records::AuthMethod::password: return ssh::auth::Method::password;
  }
  return ssh::auth::Method::password;
}

// The agent is asked only when the host signs in by key first and names no keys of its own.
bool uses_agent(const vault::params::EffectiveParams& e) {
  const auto& order = e.auth_order.value;
  if (order.empty() || order.front() != vault::records::AuthMethod::public_key) return false;
  const auto* list = std::get_if<std::vector<RecordId>>(&e.key_ids.value);
  return list && list->empty();
}


struct HostFacts {
  std::string name;
  bool keep_password = true;
  std::vector<std::string> key_files;
};

Result<HostFacts> host_facts(const vault::storage::Storage& s, const RecordId& id) {
  auto h = vault::doc::get<vault::records::Host>(s.vdoc(), id);
  if (!h) return fail(CodedError::from_vault(h.error()));
  if (!*h) return fail(invalid("id", id));
  HostFacts f{(*h)->name.empty() ? (*h)->address : (*h)->name, (*h)->keep_password_in_memory, {}};
  // "none" is ssh_config's way of naming no file.
  for (const auto& [keyword, value] : (*h)->ssh_config_extra)
    if (keys::ascii_iequal(keyword, "IdentityFile") && !text::trim(value).empty() && value != "none")
      f.key_files.push_back(value);
  return f;
}


Result<HopPlan> plan_hop(const vault::storage::Storage& s, const vault::params::EffectiveParams& e, const HostFacts& facts,
                         bool first, const std::vector<RecordId>& signing) {
  HopPlan h;
  h.host_id = e.host_id;
  h.name = facts.name;
  h.keep_password = facts.keep_password;
  if (!e.user.value || e.user.value->empty()) return fail(invalid("user", e.host_id));
  h.target.host = e.address;
  h.target.port = e.port.value;
  h.target.user = *e.user.value;
  h.target.given_name = facts.name;
  h.destination = vault::params::hosts::format_destination(e.address, e.user.value, e.port.value);

  // 0 is no limit; a value the dial cannot honour is the host's setting to edit.
  const std::uint32_t timeout = e.connect_timeout_s.value;
  if (e.connect_timeout_s.source.kind == vault::params::ParamSource::Kind::builtin)
    h.target.connect_timeout = kDefaultConnectTimeout;
  else if (timeout == 0)
    h.target.connect_timeout = std::nullopt;
  else if (timeout < kMinConnectTimeout || timeout > kMaxConnectTimeout)
    return fail(invalid("connect_timeout_s", e.host_id));
  else
    h.target.connect_timeout = std::chrono::seconds(timeout);
  // 0 is off, as for the time-out.
  const std::uint32_t keepalive = e.keepalive_interval_s.value;
  if (e.keepalive_interval_s.source.kind == vault::params::ParamSource::Kind::builtin)
    h.target.options.keepalive_interval = kDefaultKeepalive;
  else if (keepalive != 0 && (keepalive < kMinKeepalive || keepalive > kMaxKeepalive))
    return fail(invalid("keepalive_interval_s", e.host_id));
  else
    h.target.options.keepalive_interval = std::chrono::seconds(keepalive);

  if (const auto* proxy = std::get_if<vault::records::ProxyCommand>(&e.jump.value)) {
    // Behind a jump host the channel is the route: a proxy there would be ignored silently.
    if (!first) return fail(invalid("jump", e.host_id));
    h.target.proxy_command = proxy->command;
  }
  for (auto m : e.auth_order.value) h.auth_order.push_back(method_of(m));
  h.credentials = TRY(vault_keys(s, e, h.unavailable_keys));
  // A key file serves the key sign-in only: a host that signs in by password keeps to it.
  if (std::ranges::find(h.auth_order, ssh::auth::Method::publickey) != h.auth_order.end()) {
    h.key_files = facts.key_files;
    h.device_credentials = TRY(device_keys(s, signing, e.key_list()));
  }
  if (e.password_source) h.password_for = vault::params::hosts::destination_of(e);
  h.password_layer = e.password_source ? *e.password_source
                                       : vault::params::ParamLayer{vault::params::ParamLayer::Kind::host, e.host_id};
  h.use_agent = uses_agent(e);
  h.forward_agent = e.forward_agent.value;
  for (const auto& [name, value] : e.env) h.target.options.env.emplace_back(name, value.value);
  return h;
}

// What a hardware key's failure is to the sign-in. No signature reached the
// server: a PIN the TPM refused or locked ends the sign-in, as a security
// key's does, and so does the user's no; a TPM that cannot be reached leaves
// the other keys to try and is the reason given when none signs in.
ssh::SshError hardware_sign_error(const CodedError& e) {
  using K = ssh::SshErrorKind;
  switch (e.code) {
    case ErrorCode::device_pin_rejected: return ssh::SshError::of(K::DevicePinRejected);
    case ErrorCode::device_pin_locked: return ssh::SshError::of(K::DevicePinLocked);
    case ErrorCode::user_cancelled:
    case ErrorCode::cancelled: return ssh::SshError::of(K::SignCancelled);
    case ErrorCode::key_invalidated: return ssh::SshError::of(K::KeyInvalidated);
    default: break;
  }
  auto out = ssh::SshError::of(K::SignFailed);
  if (e.key == ssh::kTpmUnavailable) out.unavailable_device = "tpm";
  return out;
}

// The arguments are the coroutine's own: the caller's closure may be gone before it ends.
asio::awaitable<ssh::SshResult<Bytes>> hardware_sign(std::shared_ptr<hostbook::Signer> signer, keys::HardwareRef ref,
                                                     keys::PublicKey key, hostbook::HardwareUse use,
                                                     async::CoreRuntime* runtime, Bytes data) {
  // The hardware blocks (a TPM round trip): never on a runtime worker.
  auto work = [&] { return signer->sign_hardware(ref, key, data, use); };
  auto sig = co_await async::run_blocking(*runtime, std::move(work));
  if (!sig) co_return ssh::fail(hardware_sign_error(sig.error()));
  co_return std::move(*sig);
}

// Security keys sign through the context's devices, hardware keys through its
// key store, both on the blocking pool; without them they are left out. A
// hardware key's signer is told the hop's `destination` it signs in to.
std::vector<ssh::auth::HostCredential> with_devices(const std::vector<ssh::auth::HostCredential>& creds,
                                                    const ConnectContext& ctx, const std::string& destination) {
  auto rt = async::core_runtime();
  std::vector<ssh::auth::HostCredential> out;
  for (const auto& c : creds) {
    if (const auto* held = std::get_if<ssh::auth::HardwareKey>(&c.source)) {
      if (!ctx.hardware || !rt) continue;
      auto ref = keys::parse_hardware_ref(held->reference);
      if (!ref) continue;
      ssh::auth::HardwareKey bound = *held;
      // The guard holds the key's policy; the sign-in asks through it before
      // each use the policy wants confirmed, so the key's store asks only a PIN.
      using vault::records::ConfirmPolicy;
      hostbook::HardwareUse use{ConfirmPolicy::device_unlock(), destination, {}, false};
      if (held->guard) {
        const auto seconds = held->guard->approval_validity_s;
        use.policy = seconds ? ConfirmPolicy::timed(seconds) : ConfirmPolicy::every_use();
        use.key_name = held->guard->name;
        use.confirmed = true;
      }
      bound.sign = [signer = ctx.hardware, ref = *ref, key = c.key, use, runtime = *rt](Bytes data, keys::RsaHash) {
        return hardware_sign(signer, ref, key, use, runtime, std::move(data));
      };
      out.push_back(ssh::auth::HostCredential{c.key, c.certificate, std::move(bound), c.key_id, c.query_first});
      continue;
    }
    const auto* sk = std::get_if<ssh::auth::SecurityKey>(&c.source);
    if (!sk) {
      out.push_back(c);
      continue;
    }
    if (!ctx.security_keys || !rt) continue;
    auto rec = std::make_shared<ssh::auth::SecurityKeyRecord>(*sk->record);
    rec->driver = ctx.security_keys;
    rec->blocking = (*rt)->pool_executor();
    out.push_back(
        ssh::auth::HostCredential{c.key, c.certificate, ssh::auth::SecurityKey{std::move(rec)}, c.key_id, c.query_first});
  }
  return out;
}

// Who is told when a save fails: the hop's questions go to the same place.
struct SaveReport {
  std::shared_ptr<prompt::Prompter> prompter;
  prompt::Route route;
};

// The arguments are the coroutine's own: the caller is gone before it ends.
asio::awaitable<void> write_password(std::shared_ptr<hostbook::HostBook> book, vault::params::ParamLayer layer,
                                     SecretString password, SaveReport report) {
  auto job = book->with_vault([layer, pw = std::move(password)](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::secrets::set_password(s, layer, pw.bytes());
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  });
  auto r = co_await std::move(job);
  if (r) co_return;
  warn_code(r.error().code);
  // The user asked for it: unsaved, the next connect would ask again unexplained.
  if (report.prompter && report.prompter->sink()) {
    prompt::NoticePrompt n{prompt::prompt_header(*report.prompter, &report.route, std::nullopt), {},
                           prompt::NoticeKind::password_not_saved, std::move(r.error())};
    report.prompter->sink()->notice(std::move(n));
  }
}

// A typed password the user asked to save, written once its hop signed in
// with it. The dial does not wait for the write; a failure is logged by code
// and told to the user.
void save_password(std::shared_ptr<hostbook::HostBook> book, vault::params::ParamLayer layer, SecretString password,
                   SaveReport report) {
  auto rt = async::core_runtime();
  if (!book || !rt) return;
  asio::co_spawn((*rt)->executor(), write_password(std::move(book), layer, std::move(password), std::move(report)),
                 asio::detached);
}

// A hop's key files as one dial read them; kept for the next dial when the
// host keeps secrets for its reconnects, so a recovery asks no passphrase.
struct KeyFileSlot {
  std::mutex m;
  std::optional<std::vector<std::shared_ptr<const keys::PrivateKey>>> keys;
};

// What every dial of a hop starts its sign-in from.
struct HopSignIn {
  std::vector<ssh::auth::Method> order;
  std::vector<ssh::auth::HostCredential> credentials;
  // The host book the hop's saved password and key choice are asked of at each dial.
  std::weak_ptr<hostbook::HostBook> book;
  RecordId host;
  std::optional<vault::params::hosts::Destination> password_for;
  std::shared_ptr<session::KeptPasswords> kept;
  std::size_t index = 0;
  std::vector<std::string> key_files;
  std::shared_ptr<KeyFileSlot> slot;  // none: read at every dial
  std::shared_ptr<PromptDelegate> delegate;
  // The device's keys the host does not name, and the offers the agent takes.
  std::vector<ssh::auth::HostCredential> device;
  std::size_t agent_offers = 0;
};

bool same_offer(const ssh::auth::HostCredential& a, const ssh::auth::HostCredential& b) {
  return keys::encode_public_key(a.key) == keys::encode_public_key(b.key) && a.certificate.has_value() == b.certificate.has_value() &&
         (!a.certificate || keys::encode_certificate(*a.certificate) == keys::encode_certificate(*b.certificate));
}

asio::awaitable<ssh::SshResult<std::vector<std::shared_ptr<const keys::PrivateKey>>>> read_key_files(
    const HopSignIn& in, Cancel cancel) {
  if (in.slot) {
    std::lock_guard l(in.slot->m);
    if (in.slot->keys) co_return *in.slot->keys;
  }
  std::vector<std::shared_ptr<const keys::PrivateKey>> out;
  for (const auto& file : in.key_files) {
    PassphraseAsk ask = [d = in.delegate](std::string name) { return d->ask_passphrase(std::move(name)); };
    auto loading = load_key_file(file, std::move(ask), cancel);
    auto key = co_await std::move(loading);
    // A key file that is not there is passed over, as ssh does (an imported
    // config names files of other computers too); the other ways still sign in.
    std::error_code gone;
    if (!key && key.error().code == ErrorCode::key_unavailable && !std::filesystem::exists(file, gone) && !gone)
      continue;
    if (!key) {
      warn_code(key.error().code);
      co_return ssh::fail(sign_in_error(key.error()));
    }
    out.push_back(std::make_shared<const keys::PrivateKey>(std::move(*key)));
  }
  if (in.slot) {
    std::lock_guard l(in.slot->m);
    in.slot->keys = out;
  }
  co_return out;
}

// The arguments are the coroutine's own: the dial may outlive the closure that started it.
asio::awaitable<ssh::SshResult<ssh::auth::AuthParams>> gather_params(HopSignIn in, Cancel cancel) {
  // A save asked during an earlier dial that never signed in is not carried over.
  (void)in.delegate->take_save_request();
  (void)in.delegate->take_keyboard_save();
  ssh::auth::AuthParams p;
  p.auth_order = in.order;
  // The key files the host names go first: the user picked them for this host.
  auto reading = read_key_files(in, cancel);
  auto files = co_await std::move(reading);
  if (!files) co_return ssh::fail(std::move(files.error()));
  for (auto& k : *files) p.credentials.push_back(ssh::auth::HostCredential{k->public_key, std::nullopt,
                                                                           ssh::auth::InMemoryKey{k}, std::nullopt});
  p.credentials.insert(p.credentials.end(), in.credentials.begin(), in.credentials.end());
  auto book = in.book.lock();
  // Then the device's other keys, while the server's limit of refused tries
  // leaves room: the host's own are never cut. A host whose key choice is
  // "none" takes none of them; one that cannot be asked is offered none.
  bool device_keys = false;
  if (!in.device.empty() && book) {
    auto probing = book->key_list_probe(in.host);
    auto probe = co_await std::move(probing);
    device_keys = probe && *probe;
  }
  std::size_t offers = p.credentials.size() + in.agent_offers;
  for (const auto& c : in.device) {
    if (!device_keys || offers >= kMaxKeyOffers) break;
    if (std::ranges::any_of(p.credentials, [&](const auto& o) { return same_offer(o, c); })) continue;
    p.credentials.push_back(c);
    ++offers;
  }
  // The password that last signed in comes first: a saved one may be out of date.
  if (in.kept) p.password = in.kept->get(in.index);
  // The saved one as it stands now: saved, changed or cleared since the last dial.
  if (!p.password && in.password_for && book) {
    auto opening = book->saved_password(in.host, *in.password_for);
    auto saved = co_await std::move(opening);
    // A host deleted since has none; one the vault could not give (damaged,
    // not readable now) is the store's failure, not a refusal.
    if (!saved && saved.error().code == ErrorCode::invalid_input) saved = std::optional<SecretString>{};
    if (!saved) {
      warn_code(saved.error().code);
      co_return ssh::fail(ssh::SshError::of(ssh::SshErrorKind::HostStore));
    }
    if (*saved) p.password = std::move(**saved);
  }
  // The password that signed in comes back: to keep, or to save when asked.
  p.keep_secrets = true;
  co_return p;
}

// Agent channels served at once on one connection: a further one is refused
// as a resource shortage, so a server cannot make us serve without end.
constexpr int kMaxAgentChannels = 4;

// The executor of the hop's live connection, recorded when it signs in: the
// forwarded agent's channels are served there.
struct AgentChannels {
  std::mutex m;
  std::optional<asio::any_io_executor> executor;
  std::atomic<int> serving{0};
  // Counts one more channel unless the limit is reached.
  bool take() {
    int n = serving.load();
    do {
      if (n >= kMaxAgentChannels) return false;
    } while (!serving.compare_exchange_weak(n, n + 1));
    return true;
  }
};

// The arguments are the coroutine's own: the channel outlives the handler that accepted it.
asio::awaitable<void> serve_agent(std::shared_ptr<ssh::proto::ByteStream> stream,
                                  std::shared_ptr<ssh::AgentKeySource> source, ssh::agent::AgentPeer peer,
                                  std::shared_ptr<AgentChannels> channels) {
  auto serving = ssh::agent::serve(*stream, std::move(source), std::move(peer));
  (void)co_await std::move(serving);
  stream->close();
  --channels->serving;
}

// The arguments are the coroutine's own: the closure that starts it may be replaced meanwhile.
asio::awaitable<ssh::SshResult<void>> naming_unavailable(std::shared_ptr<const conn::SignIn> inner,
                                                         ssh::proto::Transport& t, const conn::SignInContext& c,
                                                         std::string key) {
  auto signing = (*inner)(t, c);
  auto r = co_await std::move(signing);
  // Nothing was offered and the host's key is not here: the server refused
  // nothing, the missing key is why the sign-in could not happen.
  if (!r && r.error().kind == ssh::SshErrorKind::AuthFailed && r.error().attempts == 0)
    r.error().unavailable_key = std::move(key);
  co_return r;
}

// The vault's keys chosen for the agent, offered to the server of a host that forwards it.
void forward_agent(session::DialHop& d, const HopPlan& h, const ConnectContext& ctx,
                   std::shared_ptr<PromptDelegate> delegate) {
  auto store = ctx.agent_keys ? ctx.agent_keys : std::make_shared<hostbook::AgentKeyStore>(ctx.hardware);
  // Security keys are listed only where something can have them sign.
  auto config = std::make_shared<hostbook::agent::KeySourceConfig>(
      hostbook::agent::KeySourceConfig{true, store->signer() != nullptr});
  // Remembered only where the user ticked "don't ask again".
  hostbook::agent::UseQuestion ask = [delegate](hostbook::agent::UseAsk use) -> asio::awaitable<hostbook::agent::UseAnswer> {
    auto asking = delegate->ask_agent_use(std::move(use), false);
    co_return co_await std::move(asking);
  };
  std::shared_ptr<ssh::AgentKeySource> source = std::make_shared<hostbook::agent::ForwardingKeySource>(
      hostbook::agent::KeyBook{ctx.book->cell(), std::move(store), std::move(config)}, h.name, std::move(ask));
  auto channels = std::make_shared<AgentChannels>();
  d.services.sign_in = [inner = std::move(d.services.sign_in), channels](ssh::proto::Transport& t,
                                                                        const conn::SignInContext& c) {
    std::lock_guard l(channels->m);
    channels->executor = t.executor();
    return inner(t, c);
  };
  ssh::agent::AgentPeer peer{h.target.host, h.target.port, h.name};
  d.services.on_agent_channel = [channels, source, peer](ssh::proto::PendingOpen open) {
    std::optional<asio::any_io_executor> ex;
    {
      std::lock_guard l(channels->m);
      ex = channels->executor;
    }
    if (!ex) return open.refuse(ssh::proto::kOpenAdministrativelyProhibited);
    if (!channels->take()) return open.refuse(ssh::proto::kOpenResourceShortage);
    auto stream = std::shared_ptr<ssh::proto::ByteStream>(ssh::proto::channel_stream(open.accept(), *ex));
    asio::co_spawn(*ex, serve_agent(std::move(stream), source, peer, channels), asio::detached);
  };
  d.services.agent = std::move(source);
}

}  // namespace

Result<DialPlan> plan_dial(const vault::storage::Storage& s, const RecordId& host_id) {
  if (s.closed()) return fail(CodedError::core(ErrorCode::local_io));
  auto target = vault::params::hosts::effective_params_for(s.vdoc(), host_id);
  if (!target) return fail(CodedError::from_vault(target.error()).with_host_id(host_id.to_string()));
  // A host or jump host this version could not read cleanly is never dialled.
  auto route = vault::ops::hosts::resolve_route(s, *target);
  if (!route) return fail(CodedError::from_vault(route.error()).with_host_id(host_id.to_string()));
  std::vector<vault::params::EffectiveParams> jumps = std::move(*route);
  if (jumps.size() > conn::kMaxJumps) return fail(invalid("jump", host_id));
  DialPlan plan;
  plan.device_id = s.header().device_id;
  auto recovery = vault::credentials::recovery_status(s);
  if (!recovery) return fail(CodedError::from_vault(recovery.error()));
  if (recovery->state == vault::credentials::RecoveryState::pending) plan.save_option = 2;
  const auto signing = TRY(hostbook::signing_key_ids(s));
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    auto facts = TRY(host_facts(s, jumps[i].host_id));
    plan.hops.push_back(TRY(plan_hop(s, jumps[i], facts, i == 0, signing)));
  }
  auto facts = TRY(host_facts(s, host_id));
  plan.hops.push_back(TRY(plan_hop(s, *target, facts, jumps.empty(), signing)));
  return plan;
}

namespace {

// What the dialers of one session share: the target's first accepted key and
// each hop's keys read from their files.
struct DialSlots {
  std::shared_ptr<conn::AcceptedKeySlot> target = std::make_shared<conn::AcceptedKeySlot>();
  std::vector<std::shared_ptr<KeyFileSlot>> key_files;
};

std::vector<session::DialHop> hops_with(const DialPlan& plan, const ConnectContext& ctx,
                                        std::shared_ptr<session::KeptPasswords> kept, DialSlots& slots) {
  prompt::Route route;
  for (const auto& h : plan.hops) {
    route.names.push_back(h.name);  // the questions' route line names the hosts as the user named them
    route.hops.push_back(prompt::Hop{h.name, h.host_id});
  }
  std::shared_ptr<prompt::Prompter> prompter;
  if (ctx.prompts)
    prompter = std::make_shared<prompt::Prompter>(plan.hops.back().name, plan.hops.back().host_id.to_string(),
                                                  ctx.prompts);
  // The target's first accepted key holds for all its reconnects.
  auto slot = slots.target;
  slots.key_files.resize(plan.hops.size());
  std::vector<session::DialHop> hops;
  for (std::size_t i = 0; i < plan.hops.size(); ++i) {
    const HopPlan& h = plan.hops[i];
    route.index = i;
    session::DialHop d;
    d.target = h.target;
    d.station = h.host_id.to_string();
    d.services.store = std::make_shared<PromptedHostKeys>(ctx.book->cell(), ctx.book->matcher(), plan.device_id,
                                                          prompter, route, ctx.question_limit);
    auto delegate = std::make_shared<PromptDelegate>(prompter, route, h.destination, ctx.question_limit);
    delegate->offer_saving(plan.save_option);
    delegate->on_key_invalidated([book = ctx.book](const ssh::KeyId& id) {
      record_invalidated_key(book, RecordId::from_bytes(id));
    });
    d.services.delegate = delegate;
    if (i + 1 == plan.hops.size()) d.services.session_slot = slot;
    auto keep = h.keep_password ? kept : nullptr;
    if (h.keep_password && !slots.key_files[i]) slots.key_files[i] = std::make_shared<KeyFileSlot>();
    HopSignIn in{h.auth_order, with_devices(h.credentials, ctx, h.destination), ctx.book, h.host_id, h.password_for, keep, i, h.key_files,
                 h.keep_password ? slots.key_files[i] : nullptr, delegate,
                 ctx.host_keys_only ? std::vector<ssh::auth::HostCredential>{}
                                    : with_devices(h.device_credentials, ctx, h.destination),
                 h.use_agent ? 1u : 0u};
    auto gather = [in = std::move(in)](const conn::SignInContext& c) { return gather_params(in, c.cancel); };
    SaveReport report{prompter, route};
    auto signed_in = [keep, i, delegate, book = ctx.book, layer = h.password_layer, host = h.host_id,
                      report = std::move(report)](ssh::auth::AuthOutcome& o) {
      if (o.public_key && o.public_key->key_id) record_signed_in_key(book, RecordId::from_bytes(*o.public_key->key_id), host);
      if (o.password && delegate->take_save_request()) save_password(book, layer, o.password->clone(), report);
      // A keyboard-interactive password is saved only when the round that signed in sent it.
      if (auto typed = delegate->take_keyboard_save(); typed && o.kbi_answers &&
                                                        std::ranges::any_of(*o.kbi_answers, [&](const auto& a) {
                                                          return a.view() == typed->view();
                                                        }))
        save_password(book, layer, std::move(*typed), report);
      if (keep && o.password) keep->keep(i, std::move(*o.password));
      if (o.password) o.password->clear();
      if (o.kbi_answers)
        for (auto& a : *o.kbi_answers) a.clear();
    };
    session::AgentUse agent;
    agent.use_agent = h.use_agent;
    if (i + 1 == plan.hops.size()) agent.only_key = ctx.agent_key;
    const bool forwards = i + 1 == plan.hops.size() && h.forward_agent && ctx.book;
    agent.forwarding = forwards;
    d.services.sign_in = session::gathered_sign_in(std::move(gather), ssh::auth::delegate_user(delegate), !ctx.prompts,
                                                   std::move(agent), std::move(signed_in));
    if (!h.unavailable_keys.empty() &&
        std::ranges::find(h.auth_order, ssh::auth::Method::publickey) != h.auth_order.end()) {
      auto inner = std::make_shared<const conn::SignIn>(std::move(d.services.sign_in));
      d.services.sign_in = [inner, key = h.unavailable_keys.front().to_string()](ssh::proto::Transport& t,
                                                                               const conn::SignInContext& c) {
        return naming_unavailable(inner, t, c, key);
      };
    }
    if (forwards) forward_agent(d, h, ctx, delegate);
    hops.push_back(std::move(d));
  }
  return hops;
}

}  // namespace

std::vector<session::DialHop> plan_hops(const DialPlan& plan, const ConnectContext& ctx,
                                        std::shared_ptr<session::KeptPasswords> kept) {
  DialSlots slots;
  return hops_with(plan, ctx, std::move(kept), slots);
}

namespace {

// The vault's setting; a locked vault or an unreadable one counts as off.
asio::awaitable<bool> reopen_shell(std::weak_ptr<hostbook::HostBook> weak) {
  auto book = weak.lock();
  if (!book) co_return false;
  auto reading = book->reopen_shell();
  auto on = co_await std::move(reading);
  co_return on && *on;
}

}  // namespace

session::Dialer plan_dialer(const DialPlan& plan, const ConnectContext& ctx,
                            std::shared_ptr<session::KeptPasswords> kept) {
  return session::connection_dialer(plan_hops(plan, ctx, std::move(kept)));
}

asio::awaitable<Result<session::RemoteRequest>> prepare_remote(ConnectContext ctx, RecordId host,
                                                               session::TerminalSettings terminal) {
  if (!ctx.book) co_return fail(CodedError::core(ErrorCode::vault_locked));
  auto job = ctx.book->with_vault([host](const vault::storage::Storage& s) { return plan_dial(s, host); });
  auto plan = co_await std::move(job);
  CO_CHECK(plan);
  session::RemoteRequest r;
  r.host = host;
  r.terminal = terminal;
  // The vault's scrollback, or the host's own, and the vault's cursor; the caller's when they cannot be read.
  auto options = co_await ctx.book->terminal_options(host, terminal.scrollback_lines);
  if (options) {
    r.terminal.scrollback_lines = options->scrollback_lines;
    r.terminal.cursor_style = static_cast<std::uint8_t>(options->cursor_style);
  }
  r.title = plan->hops.back().name;
  // The session's own probe follows the host's keep-alive; 0 leaves it off.
  r.options.keepalive_interval = plan->hops.back().target.options.keepalive_interval;
  if (std::ranges::any_of(plan->hops, &HopPlan::keep_password))
    r.options.kept_passwords = std::make_shared<session::KeptPasswords>(plan->hops.size());
  DialSlots slots;
  r.dial = session::connection_dialer(hops_with(*plan, ctx, r.options.kept_passwords, slots));
  // The same route with nobody to ask: what it would have asked, it needs the user for.
  ConnectContext unattended = ctx;
  unattended.prompts = nullptr;
  r.options.unattended_dial = session::connection_dialer(hops_with(*plan, unattended, r.options.kept_passwords, slots));
  r.options.forget_accepted_key = [slot = slots.target] {
    std::lock_guard l(slot->m);
    slot->key.reset();
  };
  // The user's setting, read again at each recovery; a locked vault reads as off.
  r.options.reopen_shell = [book = std::weak_ptr<hostbook::HostBook>(ctx.book)] {
    return reopen_shell(book);
  };
  co_return r;
}

}  // namespace korvane::core::connect
