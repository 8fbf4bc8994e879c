#include "core/services/session_activate.h"

#include <algorithm>

#include "common/async/cancel_wait.h"
#include "core/mux/agent_service.h"

namespace korvane::core::services {
namespace {

namespace mx = core::multiplexer;
using R = Result<Activation>;

R fail(ErrorCode code) { return R(std::unexpected(CodedError::core(code))); }

asio::awaitable<R> activation(HubParts parts, std::optional<std::string> key, std::shared_ptr<session::Session> session,
                              TmuxAttachRequest request, term::Dispatcher events) {
  if (key && (key->size() < 5 || key->compare(0, 5, "tmux:") != 0)) co_return fail(ErrorCode::invalid_input);
  if (!session->host()) co_return fail(ErrorCode::unsupported);
  auto manager = parts.hub->manager();
  if (!manager) co_return fail(ErrorCode::vault_locked);
  if (!parts.registry.lock()) co_return fail(ErrorCode::cancelled);

  // Fast path: an attach shows the session now; any failure here only means the slow path.
  if (key && parts.hub->find_tmux_target(*key))
    if (auto shown = parts.hub->resolve_target(*key, std::nullopt, {}); shown && *shown)
      co_return Activation{*key, (*shown)->id_text(), std::nullopt};

  // Slow path: the host's sessions as the manager lists them now, over this
  // session's connection when the manager holds none of the host.
  const auto host = session->host()->to_string();
  auto looking = manager->refresh_host(host, connection_of(*session), false);
  if (auto found = co_await std::move(looking); !found) co_return R(std::unexpected(CodedError::from_mux(found.error())));
  if (key) {
    const auto tracked = manager->state().tracked_sessions();
    const bool listed = std::any_of(tracked.begin(), tracked.end(), [&](const mux::RemoteSession& s) {
      return s.host_id == host && s.key == *key && s.state != mux::RemoteSessionState::ended;
    });
    if (!listed) co_return fail(ErrorCode::not_found);
  }
  // The attach remembers the host's choice and binds the session's pane in the hub.
  request.host = *session->host();
  request.via = session->id();
  request.key = std::move(key);
  auto attaching = attach_tmux(std::move(parts), std::move(request), std::move(events));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return R(std::unexpected(std::move(attached.error())));
  Activation out{attached->key, attached->hub_session, std::nullopt};
  out.attached = std::move(*attached);
  co_return out;
}

}  // namespace

asio::awaitable<Result<Activation>> activate(HubParts parts, std::optional<std::string> key,
                                             std::shared_ptr<session::Session> session, TmuxAttachRequest request,
                                             term::Dispatcher events, std::optional<Cancel> cancel) {
  if (!parts.hub || !session) co_return fail(ErrorCode::cancelled);
  Cancel token = cancel ? *cancel : Cancel();
  if (token.is_cancelled()) co_return fail(ErrorCode::cancelled);
  auto work = activation(std::move(parts), std::move(key), std::move(session), std::move(request), std::move(events));
  auto racing = async::unless_cancelled(std::move(work), std::move(token));
  auto raced = co_await std::move(racing);
  if (!raced) co_return fail(ErrorCode::cancelled);
  co_return std::move(*raced);
}

}  // namespace korvane::core::services
