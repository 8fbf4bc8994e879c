// A tmux session ended from the Sessions page when no tab of this program is
// attached to it: its record names the server and the creation time, and
// the kill goes as one command over the host's transport.
#include <fmt/format.h>

#include "core/mux/agent_service.h"
#include "core/mux/targets.h"
#include "mux/herdr/cli.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/listing.h"

namespace korvane::core::multiplexer {

asio::awaitable<mux::MuxResult<void>> AgentService::close_session(std::string key) {
  using Kind = mux::MuxError::Kind;
  auto target = resolve_key(state_, key);
  if (!target || target->session.key != key) co_return mux::mux_fail(Kind::session_gone);
  if (target->session.backend != mux::MuxBackend::tmux) co_return mux::invalid_input();
  auto parts = mux::tmux::parse_session_key(key);
  if (!parts) co_return mux::invalid_input();
  const auto host_id = target->session.host_id;
  // The server the key names: its socket, with the host's tmux program.
  const auto prefix = mux::tmux::encode::tmux_invocation(tmux_prefix(host_id), parts->socket);
  if (!prefix) co_return mux::invalid_input();
  CO_TRY(id, mux::tmux::encode::target_of('$', fmt::format("${}", parts->id)));
  auto transport = transport_over(connection(host_id));
  if (!transport) co_return mux::mux_fail(Kind::transport, "not connected");

  // The id alone could name a session made since under a server started again.
  auto created = co_await mux::herdr::cli::run_command(
      transport, fmt::format("{} display-message -p -t {} '#{{session_created}}'", *prefix, id), 64);
  if (!created) {
    // tmux refuses an id it has no session for: that session is gone.
    if (created.error().kind == Kind::refused) co_return mux::mux_fail(Kind::session_gone);
    co_return std::unexpected(created.error());
  }
  std::string_view seen = *created;
  while (!seen.empty() && (seen.back() == '\n' || seen.back() == '\r' || seen.back() == ' ')) seen.remove_suffix(1);
  if (seen != std::to_string(parts->created)) co_return mux::mux_fail(Kind::session_gone);

  CO_CHECK(co_await mux::herdr::cli::run_command(transport, fmt::format("{} kill-session -t {}", *prefix, id), 4096));
  // The listing no longer shows it.
  auto looking = refresh_host(host_id);
  CO_CHECK(co_await std::move(looking));
  co_return mux::MuxResult<void>{};
}

}  // namespace korvane::core::multiplexer
