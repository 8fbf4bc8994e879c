/*
 * Computes the connection summary of a draft host. The draft is resolved first, then takes one of
 * two paths: a proxy-command route has its config block and destination put together here, while
 * any other route copies them from the vault's connection description. The host book's entry point
 * runs the same computation on a draft it owns.
 */
#include "core/hostbook/host_preview.h"

#include "core/hostbook/host_book.h"
#include "vault/doc/records_access.h"
#include "vault/ops/config_export.h"
#include "vault/ops/host_routes.h"
#include "vault/ops/record_ops.h"
#include "vault/params/effective.h"

namespace korvane::core::hostbook {

using vault::VaultResult;

VaultResult<ConnectionPreview> compute_preview(const vault::storage::Storage& s, const vault::records::Host& draft) {
  using namespace vault;
  // Comes before the split, so a draft refused here gives its error on either route.
  auto params = TRY(params::hosts::resolve_checked(s, draft));
  ConnectionPreview p;
  p.start_mode = std::uint8_t(params.session_attach.value);
  if (const auto* proxy = std::get_if<records::ProxyCommand>(&params.jump.value)) {
    // Shown as typed; it runs only when connecting. The description refuses
    // it, so the block is written here with the aliases the export gives.
    auto aliases = TRY(ops::hosts::aliases_with(s, draft));
    ops::config_export::EffectiveHost eh{draft, params};
    TRY(ops::config_export::write_host_basics(p.ssh_config, eh, aliases));
    TRY(ops::config_export::write_directive(p.ssh_config, "ProxyCommand", proxy->command));
    p.target = params::hosts::format_destination(draft.address, params.user.value, params.port.value);
    p.proxy_command = proxy->command;
    for (records::AuthMethod m : params.auth_order.value) p.auth_methods.push_back(m);
    p.user_known = params.user.value.has_value();
    // With no jump chain on this route, readiness rests on the user alone. The jump fields and
    // ready_secondary keep their defaults.
    p.ready_primary = p.user_known;
    return p;
  }
  auto e = TRY(ops::hosts::connection_description(s, draft));
  p.target = e.destination;
  p.ssh_config = e.block;
  p.auth_methods = e.sign_in_methods;
  p.jump_hosts = e.jump_destinations;
  p.gateway_missing_user = e.first_jump_without_user;
  p.user_known = e.has_user;
  p.ready_primary = e.direct_without_agent;
  p.ready_secondary = e.jumps_without_agent;
  return p;
}

asio::awaitable<Result<ConnectionPreview>> preview_host(HostBook& book, vault::records::Host draft) {
  auto op = [draft = std::move(draft)](vault::storage::Storage& s) { return compute_preview(s, draft); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
