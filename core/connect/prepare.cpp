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
    auto rec = vault::doc::get<vault::SoftwareKey>(s.vdoc, id);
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
  auto pw = vault::hosts::saved_password(s, e.host_id, vault::hosts::destination_of(e));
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

struct HostFacts {
  std::string name;
  bool keep_password = true;
};

Result<HostFacts> host_facts(const vault::Storage& s, const RecordId& id) {
  auto h = vault::doc::get<vault::Host>(s.vdoc, id);
  if (!h) return fail(CodedError::from_vault(h.error()));
  if (!*h) return fail(invalid("id", id));
  return HostFacts{(*h)->name.empty() ? (*h)->address : (*h)->name, (*h)->keep_password_in_memory};
}

Result<HopPlan> plan_hop(const vault::Storage& s, const vault::EffectiveParams& e, const HostFacts& facts,
                         bool first) {
  HopPlan h;
  h.host_id = e.host_id;
  h.name = facts.name;
  h.keep_password = facts.keep_password;
  if (!e.user.value || e.user.value->empty()) return fail(invalid("user", e.host_id));
  h.target.host = e.address;
  h.target.port = e.port.value;
  h.target.user = *e.user.value;
  h.target.given_name = facts.name;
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
  // 0 is off, as for the time-out.
  const std::uint32_t keepalive = e.keepalive_interval_s.value;
  if (e.keepalive_interval_s.source.kind == vault::ParamSource::Kind::builtin)
    h.target.options.keepalive_interval = kDefaultKeepalive;
  else if (keepalive != 0 && (keepalive < kMinKeepalive || keepalive > kMaxKeepalive))
    return fail(invalid("keepalive_interval_s", e.host_id));
  else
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

}  // namespace

Result<DialPlan> plan_dial(const vault::Storage& s, const RecordId& host_id) {
  if (s.closed) return fail(CodedError::core(ErrorCode::local_io));
  auto target = vault::hosts::effective_params_for(s.vdoc, host_id);
  if (!target) return fail(CodedError::from_vault(target.error()).with_host_id(host_id.to_string()));
  std::vector<vault::EffectiveParams> jumps;
  if (std::holds_alternative<vault::JumpChain>(target->jump.value)) {
    std::vector<RecordId> path{host_id};
    if (auto r = vault::hosts::resolve_jump_chain(s.vdoc, *target, path, jumps); !r)
      return fail(CodedError::from_vault(r.error()).with_host_id(host_id.to_string()));
  }
  if (jumps.size() > conn::kMaxJumps) return fail(invalid("jump", host_id));
  DialPlan plan;
  plan.device_id = s.header.device_id;
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    auto facts = TRY(host_facts(s, jumps[i].host_id));
    plan.hops.push_back(TRY(plan_hop(s, jumps[i], facts, i == 0)));
  }
  auto facts = TRY(host_facts(s, host_id));
  plan.hops.push_back(TRY(plan_hop(s, *target, facts, jumps.empty())));
  return plan;
}

std::vector<session::DialHop> plan_hops(const DialPlan& plan, const ConnectContext& ctx,
                                        std::shared_ptr<session::KeptPasswords> kept) {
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
                                                          prompter, route, ctx.question_limit);
    auto delegate = std::make_shared<PromptDelegate>(prompter, route, h.destination, ctx.question_limit);
    d.services.delegate = delegate;
    if (i + 1 == plan.hops.size()) d.services.session_slot = slot;
    auto keep = h.keep_password ? kept : nullptr;
    // The password that last signed in comes first: a saved one may be out of date.
    auto params = [order = h.auth_order, creds = h.credentials, pw = h.password, keep, i] {
      ssh::auth::AuthParams p;
      p.auth_order = order;
      p.credentials = creds;
      if (keep) p.password = keep->get(i);
      if (!p.password && pw) p.password = pw->clone();
      p.keep_secrets = keep != nullptr;
      return p;
    };
    auto signed_in = [keep, i](ssh::auth::AuthOutcome& o) {
      if (keep && o.password) keep->keep(i, std::move(*o.password));
    };
    session::AgentUse agent;
    agent.use_agent = h.use_agent;
    d.services.sign_in = session::auth_sign_in(std::move(params), ssh::auth::delegate_user(delegate), !ctx.prompts,
                                               std::move(agent), std::move(signed_in));
    hops.push_back(std::move(d));
  }
  return hops;
}

session::Dialer plan_dialer(const DialPlan& plan, const ConnectContext& ctx,
                            std::shared_ptr<session::KeptPasswords> kept) {
  return session::connection_dialer(plan_hops(plan, ctx, std::move(kept)));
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
  // The session's own probe follows the host's keep-alive; 0 leaves it off.
  r.options.keepalive_interval = plan->hops.back().target.options.keepalive_interval;
  if (std::ranges::any_of(plan->hops, &HopPlan::keep_password))
    r.options.kept_passwords = std::make_shared<session::KeptPasswords>(plan->hops.size());
  r.dial = plan_dialer(*plan, ctx, r.options.kept_passwords);
  co_return r;
}

}  // namespace korvane::core::connect
