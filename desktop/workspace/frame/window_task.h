#pragma once
// One road for every action: the wait begins, the core work runs on the core
// runtime through the bridge, and the window task alone ends the wait, runs the
// continuation, hides the layer at zero, shows the next dialog and notifies.
#include <QPointer>

#include <memory>
#include <type_traits>
#include <utility>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

enum class TaskWait : std::uint8_t {
  counted,  // a user action under the wait layer
  none,     // a background task: no wait, no layer, no dialog choice
};

namespace detail {
template <class R, class C>
struct WindowTask final : Workspace::PendingTask {
  WindowTask(bridge::CoreTask<R> t, C c, TaskWait w) : task(std::move(t)), cont(std::move(c)), wait(w) {}
  bridge::CoreTask<R> task;
  C cont;
  TaskWait wait;

  void deliver(Workspace& ws, R r) {
    task.release_cancel();
    if (wait == TaskWait::counted) ws.end_wait();
    // A workspace in no window drops the result, but its wait still ends.
    if (ws.in_window()) std::move(cont)(ws, std::move(r));
    if (wait == TaskWait::counted) {
      ws.settle_wait();
      ws.show_dialog();
    }
    ws.notify();
  }
};
}  // namespace detail

// Starts `work(core, cancel) -> awaitable<Result<T>>` on the core runtime and
// runs `cont(ws, Result<T>)` on the UI thread once, unless the workspace goes
// first: then the call is cancelled and the continuation released unrun. The
// caller has begun the wait for a counted task.
template <class Work, class Cont>
void spawn_in_window(Workspace& ws, bridge::CoreBridge& bridge, Work work, Cont cont,
                     TaskWait wait = TaskWait::counted) {
  auto task = bridge.call(std::move(work));
  using R = typename decltype(task)::value_type;
  auto pending = std::make_unique<detail::WindowTask<R, Cont>>(std::move(task), std::move(cont), wait);
  auto* raw = pending.get();
  const auto id = ws.add_task(std::move(pending));
  ws.notify();
  raw->task.async_result(asio::bind_executor(bridge::ui_executor(), [ws = QPointer<Workspace>(&ws), id](R r) {
    if (!ws) return;
    auto owned = ws->take_task(id);
    if (!owned) return;
    static_cast<detail::WindowTask<R, Cont>*>(owned.get())->deliver(*ws, std::move(r));
  }));
}

// The action shape: begin the wait, clear the last error, the palette and the menu, notify,
// then spawn the window task.
template <class Work, class Cont>
void run_core_action(Workspace& ws, bridge::CoreBridge& bridge, Work work, Cont cont) {
  // The menu goes first, so the wait remembers the element focused before it.
  if (ws.menu_open()) ws.close_menu_bar();
  ws.begin_wait();
  ws.set_error_text(std::nullopt);
  if (ws.palette_open()) ws.set_palette_open(false);
  spawn_in_window(ws, bridge, std::move(work), std::move(cont), TaskWait::counted);
}

}  // namespace korvane::desktop::workspace
