#pragma once
// The one window task of every action that waits for the core. The action's
// wait begins here; the task alone ends it: in the window the wait ends, the
// continuation runs, the layer goes at zero, a dialog held back meanwhile gets
// the slot and the window is redrawn. A window gone first drops the result
// unseen, and its continuation is released unrun.
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "desktop/workspace/frame/window_base.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace {

enum class TaskWait : std::uint8_t {
  counted,  // a user action under the wait layer
  none,     // a background task: no wait, no layer, no dialog choice
};

class CoreActions : public virtual WindowBase {
public:
  // What the window holds of one outstanding task; dropping it (the window
  // goes) cancels what the task owns of its call.
  struct PendingTask {
    virtual ~PendingTask() = default;
  };

  // A page's action, whose backend makes the core call: `start(answer)` starts
  // it, and the backend hands its result to `answer` on the UI thread (at once,
  // too, when it refuses before any work). `cont(result)` then runs in the window.
  // Begins the wait, clears the last error, closes the menu and the palette.
  template <class R, class Start, class Cont>
  void run_core_action(Start start, Cont cont) {
    begin_action();
    spawn_in_window<R>(std::move(start), std::move(cont));
  }

  // The same without the start's steps: the caller began the wait (begin_action,
  // then its own page state reset) or, for a background task, takes none.
  template <class R, class Start, class Cont>
  void spawn_in_window(Start start, Cont cont, TaskWait wait = TaskWait::counted);

  // The window's side, one step each (workspace.h).
  virtual std::uint64_t add_task(std::unique_ptr<PendingTask> t) = 0;
  virtual std::unique_ptr<PendingTask> take_task(std::uint64_t id) = 0;
  // Whether the window shows the workspace; results are applied only then.
  virtual bool in_window() const = 0;
  // The menu goes first (the wait remembers the element focused before it),
  // then the wait begins, the last error and the palette go.
  virtual void begin_action() = 0;
  // Lowers the wait; the held-back dialogs wait for finish_task.
  virtual void end_task_wait() = 0;
  // After the continuation: the layer goes at zero and a held-back dialog gets the slot.
  virtual void finish_task() = 0;

  // Runs a task's continuation in the window, in the order above.
  template <class R, class Cont>
  void deliver(Cont& cont, R r, TaskWait wait) {
    if (wait == TaskWait::counted) end_task_wait();
    // A workspace in no window drops the result, but its wait still ends.
    if (in_window()) {
      if constexpr (std::is_invocable_v<Cont&, CoreActions&, R>) cont(*this, std::move(r));
      else std::move(cont)(std::move(r));
    }
    if (wait == TaskWait::counted) finish_task();
    notify();
  }

protected:
  ~CoreActions() = default;
};

namespace detail {
template <class Cont>
struct AnswerTask final : CoreActions::PendingTask {
  explicit AnswerTask(Cont c) : cont(std::move(c)) {}
  Cont cont;
};
}  // namespace detail

template <class R, class Start, class Cont>
void CoreActions::spawn_in_window(Start start, Cont cont, TaskWait wait) {
  const auto id = add_task(std::make_unique<detail::AnswerTask<Cont>>(std::move(cont)));
  notify();
  std::move(start)([window = QPointer<WindowEvents>(&events()), self = this, id, wait](R r) {
    if (!window) return;
    auto owned = self->take_task(id);
    if (!owned) return;
    self->deliver<R>(static_cast<detail::AnswerTask<Cont>*>(owned.get())->cont, std::move(r), wait);
  });
}

}  // namespace korvane::desktop::workspace
