#include "core/connect/prepare.h"

#include <algorithm>
#include <variant>

#include "common/text.h"
#include "core/connect/prompt_delegate.h"
#include "core/session/connection_transport.h"
#include "keys/private_key.h"
#include "vault/doc/records_access.h"
#include "vault/params/effective.h"
#include "vault/secrets/passwords.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::connect {
namespace {

namespace conn = ssh::connection;

CodedError invalid(std::string_view field, const RecordId& host) {
  return CodedError::core(ErrorCode::invalid_input).with_detail("path", std::string(field)).with_host_id(host.to_string());
}

ssh::auth::Method method_of(vault::AuthMethod m) {
  switch (m) {
    case vault::AuthMethod::public_key: return ssh::auth::Method::publickey;
    case vault::AuthMethod::keyboard_interactive: return ssh::auth::Method::keyboard_interactive;
    case vault::AuthMethod::password: return ssh::auth::Method::password;
  }
  return ssh::auth::Method::password;
}

// The agent is asked only when the host signs in by key first and names no keys of its own.
bool uses_agent(const vault::EffectiveParams& e) {
  const auto& order = e.auth_order.value;
  if (order.empty() || order.front() != vault::AuthMethod::public_key) return false;
  const auto* list = std::get_if<std::vector<RecordId>>(&e.key_ids.value);
  return list && list->empty();
}

Result<std::vector<ssh::auth::HostCredential>> vault_keys(const vault::Storage& s, const vault::EffectiveParams& e) {
  std::vector<ssh::auth::HostCredential> out;
  for (const auto& id : e.key_list()) {
    auto rec = vault::doc::get<vault::SoftwareKey>(s.vdoc(), id);
    if (!rec) return fail(CodedError::from_vault(rec.error()));
    // Public-only keys and keys of other kinds sign nowhere here.
    if (!*rec || (*rec)->kind != vault::SoftwareKeyKind::software) continue;
    auto plain = vault::software_keys::open_private_key(s, id);
    if (!plain) return fail(CodedError::from_vault(plain.error()));
    auto key = keys::decode_private_key(plain->span());
    plain->clear();
    if (!key) return fail(CodedError::core(ErrorCode::key_unavailable).with_detail("key", id.to_string()));
    auto pk = std::make_shared<const keys::PrivateKey>(std::move(*key));
    if (keys::encode_public_key(pk->public_key) != (*rec)->public_key)
      return fail(CodedError::core(ErrorCode::vault_corrupt));
    out.push_back(ssh::auth::HostCredential{pk->public_key, std::nullopt, ssh::auth::InMemoryKey{pk}, id.bytes()});
  }
  return out;
}

Result<std::shared_ptr<const SecretString>> saved_password(const vault::Storage& s, const vault::EffectiveParams& e) {
  if (!e.password_source) return nullptr;
  auto pw = vault::secrets::saved_password(s, e.host_id, vault::hosts::destination_of(e));
  if (!pw) return fail(CodedError::from_vault(pw.error()));
  if (!*pw) return nullptr;
  std::string_view text(reinterpret_cast<const char*>((*pw)->data()), (*pw)->size());
  if (!text::is_valid_utf8(text)) {
    (*pw)->clear();
    return fail(CodedError::core(ErrorCode::vault_corrupt));
  }
  auto out = std::make_shared<const SecretString>(text);
  (*pw)->clear();
  return out;
}

Result<HopPlan> plan_hop(const vault::Storage& s, const vault::EffectiveParams& e, const std::string& name,
                         bool first) {
  HopPlan h;
  h.host_id = e.host_id;
  h.name = name;
  if (!e.user.value || e.user.value->empty()) return fail(invalid("user", e.host_id));
  h.target.host = e.address;
  h.target.port = e.port.value;
  h.target.user = *e.user.value;
  h.target.given_name = name;
  h.destination = vault::hosts::format_destination(e.address, e.user.value, e.port.value);

  // 0 is no limit; a value the dial cannot honour is the host's setting to edit.
  const std::uint32_t timeout = e.connect_timeout_s.value;
  if (e.connect_timeout_s.source.kind == vault::ParamSource::Kind::builtin)
    h.target.connect_timeout = kDefaultConnectTimeout;
  else if (timeout == 0)
    h.target.connect_timeout = std::nullopt;
  else if (timeout < kMinConnectTimeout || timeout > kMaxConnectTimeout)
    return fail(invalid("connect_timeout_s", e.host_id));
  else
    h.target.connect_timeout = std::chrono::seconds(timeout);
  const std::uint32_t keepalive = e.keepalive_interval_s.value;
  if (keepalive != 0 && (keepalive < kMinKeepalive || keepalive > kMaxKeepalive))
    return fail(invalid("keepalive_interval_s", e.host_id));
  h.target.options.keepalive_interval = std::chrono::seconds(keepalive);

  if (const auto* proxy = std::get_if<vault::ProxyCommand>(&e.jump.value)) {
    // Behind a jump host the channel is the route: a proxy there would be ignored silently.
    if (!first) return fail(invalid("jump", e.host_id));
    h.target.proxy_command = proxy->command;
  }
  for (auto m : e.auth_order.value) h.auth_order.push_back(method_of(m));
  h.credentials = TRY(vault_keys(s, e));
  h.password = TRY(saved_password(s, e));
  h.use_agent = uses_agent(e);
  h.forward_agent = e.forward_agent.value;
  return h;
}

Result<std::string> host_name(const vault::Storage& s, const RecordId& id) {
  auto h = vault::doc::get<vault::Host>(s.vdoc(), id);
  if (!h) return fail(CodedError::from_vault(h.error()));
  if (!*h) return fail(invalid("id", id));
  return (*h)->name.empty() ? (*h)->address : (*h)->name;
}

}  // namespace

Result<DialPlan> plan_dial(const vault::Storage& s, const RecordId& host_id) {
  if (s.closed()) return fail(CodedError::core(ErrorCode::local_io));
  auto target = vault::hosts::effective_params_for(s.vdoc(), host_id);
  if (!target) return fail(CodedError::from_vault(target.error()).with_host_id(host_id.to_string()));
  std::vector<vault::EffectiveParams> jumps;
  if (std::holds_alternative<vault::JumpChain>(target->jump.value)) {
    std::vector<RecordId> path{host_id};
    if (auto r = vault::hosts::resolve_jump_chain(s.vdoc(), *target, path, jumps); !r)
      return fail(CodedError::from_vault(r.error()).with_host_id(host_id.to_string()));
  }
  if (jumps.size() > conn::kMaxJumps) return fail(invalid("jump", host_id));
  DialPlan plan;
  plan.device_id = s.header().device_id;
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    auto name = TRY(host_name(s, jumps[i].host_id));
    plan.hops.push_back(TRY(plan_hop(s, jumps[i], name, i == 0)));
  }
  auto name = TRY(host_name(s, host_id));
  plan.hops.push_back(TRY(plan_hop(s, *target, name, jumps.empty())));
  return plan;
}

session::Dialer plan_dialer(const DialPlan& plan, const ConnectContext& ctx) {
  prompt::Route route;
  for (const auto& h : plan.hops) {
    route.names.push_back(h.destination);
    route.hops.push_back(prompt::Hop{h.name, h.host_id});
  }
  std::shared_ptr<prompt::Prompt> prompter;
  if (ctx.prompts) prompter = std::make_shared<prompt::Prompter>(plan.hops.back().name, std::nullopt, ctx.prompts);
  // The target's first accepted key holds for all its reconnects.
  auto slot = std::make_shared<conn::AcceptedKeySlot>();
  std::vector<session::DialHop> hops;
  for (std::size_t i = 0; i < plan.hops.size(); ++i) {
    const HopPlan& h = plan.hops[i];
    route.index = i;
    session::DialHop d;
    d.target = h.target;
    d.services.store = std::make_shared<PromptedHostKeys>(ctx.book->cell(), ctx.book->matcher(), plan.device_id,
                                                          prompter, route, ctx.host_key_limit);
    auto delegate = std::make_shared<PromptDelegate>(prompter, route, h.destination);
    d.services.delegate = delegate;
    if (i + 1 == plan.hops.size()) d.services.session_slot = slot;
    auto params = [order = h.auth_order, creds = h.credentials, pw = h.password] {
      ssh::auth::AuthParams p;
      p.auth_order = order;
      p.credentials = creds;
      if (pw) p.password = pw->clone();
      return p;
    };
    session::AgentUse agent;
    agent.use_agent = h.use_agent;
    d.services.sign_in = session::auth_sign_in(std::move(params), ssh::auth::delegate_user(delegate), !ctx.prompts,
                                               std::move(agent));
    hops.push_back(std::move(d));
  }
  return session::connection_dialer(std::move(hops));
}

asio::awaitable<Result<session::RemoteRequest>> prepare_remote(ConnectContext ctx, RecordId host,
                                                               session::TerminalSettings terminal) {
  if (!ctx.book) co_return fail(CodedError::core(ErrorCode::vault_locked));
  auto job = ctx.book->with_vault([host](const vault::Storage& s) { return plan_dial(s, host); });
  auto plan = co_await std::move(job);
  if (!plan) co_return fail(std::move(plan.error()));
  session::RemoteRequest r;
  r.host = host;
  r.terminal = terminal;
  r.title = plan->hops.back().name;
  r.dial = plan_dialer(*plan, ctx);
  co_return r;
}

}  // namespace korvane::core::connect
