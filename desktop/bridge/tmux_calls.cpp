#include "desktop/bridge/tmux_calls.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "common/log.h"
#include "core/mux/agent_service.h"
#include "core/session/service.h"
#include "desktop/bridge/agent_calls.h"
#include "core/services/hub_attach.h"
#include "core/services/session_activate.h"
#include "common/async/runtime.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {
namespace {

// Whether one of the open tabs' current clients is `c` (on the same server).
bool held_by_a_tab(const std::vector<std::weak_ptr<core::session::TmuxSession>>& live, const mux::OwnClient& c) {
  for (const auto& weak : live) {
    auto t = weak.lock();
    if (!t) continue;
    auto client = t->control_handle();
    if (!client) continue;
    const auto info = (*client)->info();
    if (info.client_name == c.name && info.client_pid == c.pid && info.server_pid == c.server_pid) return true;
  }
  return false;
}

}  // namespace

namespace {

// What an attach of `open` needs of the core: the hub's parts, the request
// with the host's tmux program and the clients left behind, and where the
// panes' events are delivered.
struct Prepared {
  core::services::HubParts parts;
  core::services::TmuxAttachRequest request;
  term::Dispatcher events;
  std::shared_ptr<core::session::Session> session;  // the carrier
};

asio::awaitable<Result<Prepared>> prepare(std::shared_ptr<CoreState> core, TmuxOpen open) {
  using R = Result<Prepared>;
  if (!core || !core->sessions || !core->runtime) co_return R(std::unexpected(CodedError::core(ErrorCode::cancelled)));
  if (!open.key.empty() && !core::session::start_for_key(open.key)) co_return R(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  // The tab's own session of the host carries it; one that went meanwhile is not replaced by another.
  auto session = core->sessions->registry()->find(open.session);
  if (!session || session->closing() || session->host() != open.host)
    co_return R(std::unexpected(CodedError::core(ErrorCode::not_found)));
  const auto host = open.host.to_string();
  auto service = core->agents ? core->agents->get() : nullptr;
  Prepared p;
  auto& request = p.request;
  request.host = open.host;
  request.via = open.session;
  if (!open.key.empty()) request.key = open.key;
  request.socket = open.socket;
  request.cols = open.size.cols;
  request.rows = open.size.rows;
  auto& start = request.start;
  start.tmux_path = open.tmux_path ? *open.tmux_path : service ? service->tmux_path(host) : std::string("tmux");
  start.terminal.size = open.size;
  if (service) {
    start.own_clients = service->own_clients(host);
    // Only clients no open tab holds are left behind: a second session of the
    // host must not take the first tab's client away.
    std::erase_if(start.own_clients, [&](const mux::OwnClient& c) { return held_by_a_tab(open.live, c); });
    // Each client that comes up is this device's attach: the session is the
    // host's last choice and its client goes into "mux.json", the session's
    // record is stored; a failed save is logged, the tab goes on.
    auto ex = co_await asio::this_coro::executor;
    request.client_up = [ex, weak = std::weak_ptr(service), host](const std::string& key, mux::OwnClient client) {
      auto s = weak.lock();
      if (!s) return;
      asio::co_spawn(
          ex,
          [s, host, key, client = std::move(client)]() -> asio::awaitable<void> {
            auto marking = s->attached(host, key, client);
            if (auto r = co_await std::move(marking); !r)
              log::logger("korvane_desktop::tmux")->warn("a tmux client was not remembered: {}", code_text(r.error().code));
          },
          asio::detached);
    };
  }
  // The panes' events are delivered on the core runtime, as every terminal's; the tab hops to the UI itself.
  p.events = [ex = core->runtime->executor()](std::function<void()> fn) {
    asio::post(ex, std::move(fn));
    return true;
  };
  p.parts = core::services::HubParts{core->hub, core->sessions->registry(), service, core->runtime->executor()};
  if (!p.parts.hub) p.parts.hub = std::make_shared<core::multiplexer::MuxHub>();  // a core without the program's hub
  p.session = std::move(session);
  co_return p;
}

}  // namespace

asio::awaitable<Result<TmuxAttached>> attach_tmux(std::shared_ptr<CoreState> core, TmuxOpen open) {
  auto preparing = prepare(std::move(core), std::move(open));
  CO_TRY(p, co_await std::move(preparing));
  auto attaching = core::services::attach_tmux(std::move(p.parts), std::move(p.request), std::move(p.events));
  CO_TRY(attached, co_await std::move(attaching));
  co_return TmuxAttached{std::move(attached.tmux), std::move(attached.key), std::move(attached.hub_session)};
}

asio::awaitable<Result<TmuxActivated>> activate_tmux(std::shared_ptr<CoreState> core, TmuxOpen open, Cancel cancel) {
  std::optional<std::string> key;
  if (!open.key.empty()) key = open.key;
  auto preparing = prepare(std::move(core), std::move(open));
  CO_TRY(p, co_await std::move(preparing));
  auto activating = core::services::activate(std::move(p.parts), std::move(key), std::move(p.session),
                                             std::move(p.request), std::move(p.events), std::move(cancel));
  CO_TRY(a, co_await std::move(activating));
  TmuxActivated out{std::move(a.key), std::move(a.hub_session), std::nullopt};
  if (a.attached) out.attached = TmuxAttached{std::move(a.attached->tmux), out.key, out.hub_session};
  co_return out;
}

}  // namespace korvane::desktop::bridge
