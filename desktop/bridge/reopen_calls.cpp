/*
 * Reopens a terminal on a session's connection from two sides. reopen_last sends the request
 * through the bridge to the core's sessions and brings the answer back to the UI thread.
 * hub_reattach gives those sessions a callable that runs reattach_herdr: it checks the target,
 * waits for the session's connection, looks the pane up over it and attaches to the terminal
 * found. That callable holds the core weakly, so keeping it around does not keep the core alive.
 */
#include "desktop/bridge/reopen_calls.h"

#include <asio/bind_executor.hpp>

#include "core/mux/agent_service.h"
#include "core/mux/herdr_links.h"
#include "core/services/herdr_attach.h"
#include "core/session/connection_transport.h"
#include "core/session/remote_session.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/core_state.h"
#include "desktop/bridge/ui_executor.h"

#include <chrono>

#include "common/async/timeout.h"

namespace korvane::desktop::bridge {

namespace {

// The session's connection, waited for while a dial just made has yet to put
// it in place; none when the session ends first or after 30 s.
asio::awaitable<std::shared_ptr<ssh::connection::Connection>> connection_once_up(const std::shared_ptr<CoreState>& core,
                                                                              const RecordId& session) {
  if (!core || !core->sessions) co_return nullptr;
  auto s = core->sessions->registry()->find(session);
  auto remote = s ? std::dynamic_pointer_cast<core::session::RemoteSession>(s->backend()) : nullptr;
  if (!remote) co_return nullptr;
  auto watch = remote->transports();
  auto snap = watch->get();
  // Ends on whichever comes first: a connection, a transport that has ended, or a closing session.
  // With a connection already in place nothing is awaited.
  while (!core::session::connection_of(snap.value.transport) && !snap.value.ended && !s->closing()) {
    // The 30 s start over with each change: if changes at 20 s and 45 s bring no connection, the
    // wait can last until 75 s.
    auto next = co_await async::with_timeout(watch->changed(snap.version), std::chrono::seconds(30));
    if (!next) co_return nullptr;
    snap = std::move(*next);
  }
  // Closing is tested again because the session may have begun to close while this coroutine was
  // suspended. A transport that ended without a connection gives null here too.
  co_return s->closing() ? nullptr : core::session::connection_of(snap.value.transport);
}

asio::awaitable<Result<core::session::OpenedTerminal>> reattach_herdr(std::weak_ptr<CoreState> weak, RecordId session,
                                                                     core::session::ReopenTarget target,
                                                                     std::uint8_t mode,
                                                                     core::session::TerminalSettings settings) {
  using core::services::HerdrControlMode;
  // Locked when the coroutine first runs, not when the callable was made; from here on the frame
  // keeps the core alive until the attach has answered.
  auto core = weak.lock();
  if (!core || !core->sessions) co_return fail(CodedError::core(ErrorCode::cancelled));
  // Modes 0, 1 and 2 pass; 3 and above are refused here, before the cast to HerdrControlMode
  // below.
  if (target.kind != core::session::ReopenTarget::Kind::MuxSecond || !target.text || mode > 2)
    co_return fail(CodedError::core(ErrorCode::unsupported));
  auto service = core->agents ? core->agents->get() : nullptr;
  if (!service) co_return fail(CodedError::core(ErrorCode::vault_locked));
  auto s = core->sessions->registry()->find(session);
  // The pane lookup and the attach are both keyed by host, so a session without one cannot go
  // further.
  if (!s || !s->host()) co_return fail(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::unsupported_host)));
  const RecordId host = *s->host();
  // The pane is looked up over the connection the attach runs on: right after
  // a dial the host's herdr link may still sit on the connection that went.
  auto connection = co_await connection_once_up(core, session);
  // A null connection is passed on as it is; a wait that ran out is not made an error of its own
  // here.
  auto looking = service->links()->pane_terminal(host.to_string(), *target.text, target.pane, std::move(connection));
  auto found = co_await std::move(looking);
  if (!found) co_return fail(CodedError::from_mux(found.error()));
  std::optional<HerdrControlMode> control;
  // Mode 0 leaves `control` empty, so the attach is asked for no control mode; mode 2 becomes
  // HerdrControlMode(2).
  if (mode) control = HerdrControlMode(mode);
  core::services::HerdrPane herdr{found->binary, found->socket, found->terminal_id};
  auto opening = core::services::attach_herdr(*core->sessions, {host, session, herdr, control, settings.size.cols,
                                                                settings.size.rows});
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened.error()));
  co_return std::move(opened->terminal);
}

}  // namespace

core::session::Reattach hub_reattach(std::weak_ptr<CoreState> core) {
  return [core](RecordId session, core::session::ReopenTarget target, std::uint8_t mode,
                core::session::TerminalSettings settings, Cancel) {
    return reattach_herdr(core, session, std::move(target), mode, settings);
  };
}

void reopen_last(const RecordId& session, core::session::ReopenTarget target, core::session::TerminalSettings settings,
                 std::function<void(Result<core::session::OpenedTerminal>)> done) {
  using R = Result<core::session::OpenedTerminal>;
  // The coroutine body reads `session`, `target` and `settings` from the closure, so the closure
  // has to outlive the coroutine; that is why it is moved into the call and not kept on this
  // stack.
  auto work = [session, target = std::move(target), settings](std::shared_ptr<CoreState> core,
                                                              Cancel) -> asio::awaitable<R> {
    if (!core->sessions) co_return R(std::unexpected(CodedError::core(ErrorCode::cancelled)));
    auto reopening = core->sessions->reopen_last(session, target, 0, settings);
    co_return co_await std::move(reopening);
  };
  auto task = CoreBridge::global().call(std::move(work));
  task.release_cancel();  // runs to its end; the answer comes back to the UI thread
  task.async_result(asio::bind_executor(ui_executor(), [done = std::move(done)](R r) { done(std::move(r)); }));
}

}  // namespace korvane::desktop::bridge
