#pragma once
// The window task of a core call a page hands to the bridge itself: the work
// runs on the core runtime, and the task (core_actions.h) ends the wait, runs
// the continuation, hides the layer at zero, shows the next dialog and
// notifies. Pages use it; the frame's own continuations are window_task.h's.
#include <QPointer>

#include <memory>
#include <utility>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/frame/core_actions.h"

namespace korvane::desktop::workspace {

namespace detail {
template <class R, class C>
struct WindowTask final : CoreActions::PendingTask {
  WindowTask(bridge::CoreTask<R> t, C c, TaskWait w) : task(std::move(t)), cont(std::move(c)) { wait = w; }
  bridge::CoreTask<R> task;
  C cont;
};

}  // namespace detail

// Starts `work(core, cancel) -> awaitable<Result<T>>` on the core runtime and
// runs `cont(Result<T>)` (or `cont(actions, Result<T>)`) on the UI thread once,
// unless the window goes first: then the call is cancelled (a call run to its
// end goes on, its result unseen) and the continuation released unrun. The
// caller has begun the wait for a counted task.
template <class Work, class Cont>
void spawn_in_window(CoreActions& actions, bridge::CoreBridge& bridge, Work work, Cont cont,
                     TaskWait wait = TaskWait::counted, TaskCall call = TaskCall::cancelled) {
  auto task = bridge.call(std::move(work));
  if (call == TaskCall::to_its_end) task.release_cancel();
  using R = typename decltype(task)::value_type;
  auto pending = std::make_unique<detail::WindowTask<R, Cont>>(std::move(task), std::move(cont), wait);
  auto* raw = pending.get();
  const auto id = actions.add_task(std::move(pending));
  actions.notify();
  raw->task.async_result(asio::bind_executor(
      bridge::ui_executor(), [window = QPointer<WindowEvents>(&actions.events()), a = &actions, id, wait](R r) {
        if (!window) return;
        auto owned = a->take_task(id);
        if (!owned) return;
        auto* t = static_cast<detail::WindowTask<R, Cont>*>(owned.get());
        t->task.release_cancel();
        a->deliver<R>(t->cont, std::move(r), wait);
      }));
}

// The action shape: begin the wait, clear the last error, the palette and the
// menu, notify, then spawn the window task.
template <class Work, class Cont>
void run_core_action(CoreActions& actions, bridge::CoreBridge& bridge, Work work, Cont cont,
                     TaskCall call = TaskCall::cancelled) {
  actions.begin_action();
  spawn_in_window(actions, bridge, std::move(work), std::move(cont), TaskWait::counted, call);
}

}  // namespace korvane::desktop::workspace
