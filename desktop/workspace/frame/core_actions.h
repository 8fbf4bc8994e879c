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
#include <vector>

#include "desktop/workspace/frame/window_base.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace {

enum class TaskWait : std::uint8_t {
  counted,  // a user action under the wait layer
  none,     // a background task: no wait, no layer, no dialog choice
};

// What the window's going does to a task's call.
enum class TaskCall : std::uint8_t {
  cancelled,   // cancelled with the task: its result would reach nobody
  to_its_end,  // never cut short (the far side would be left half done); only its result is dropped
};

class TaskScope;

class CoreActions : public virtual WindowBase {
public:
  // What the window holds of one outstanding task; dropping it (the window
  // goes, or the page that started it is left) cancels what the task owns of
  // its call.
  struct PendingTask {
    virtual ~PendingTask() = default;
    TaskWait wait = TaskWait::counted;
  };

  // A page's action, whose backend makes the core call: `start(answer)` starts
  // it, and the backend hands its result to `answer` on the UI thread (at once,
  // too, when it refuses before any work). `cont(result)` then runs in the window.
  // Begins the wait, clears the last error, closes the menu and the palette.
  // A start that returns the backend's handle of its call (a shared pointer)
  // leaves it with the task: the call lives as long as the task waits for it.
  // With a scope, the task is also the page's, which drops it when it is left.
  template <class R, class Start, class Cont>
  std::uint64_t run_core_action(Start start, Cont cont, TaskScope* scope = nullptr) {
    begin_action();
    return spawn_in_window<R>(std::move(start), std::move(cont), TaskWait::counted, scope);
  }

  // The same without the start's steps: the caller began the wait (begin_action,
  // then its own page state reset) or, for a background task, takes none.
  template <class R, class Start, class Cont>
  std::uint64_t spawn_in_window(Start start, Cont cont, TaskWait wait = TaskWait::counted, TaskScope* scope = nullptr);

  // An outstanding task given up unanswered: a counted one's wait ends as an
  // answer would end it, its continuation is released unrun and what it holds
  // of its call goes with it. A task answered already is left alone.
  void drop_task(std::uint64_t id) {
    auto t = take_task(id);
    if (!t) return;
    const auto wait = t->wait;
    t.reset();
    if (wait == TaskWait::counted) {
      end_task_wait();
      finish_task();
    }
    notify();
  }

  // The window's side, one step each (workspace.h).
  virtual std::uint64_t add_task(std::unique_ptr<PendingTask> t) = 0;
  virtual std::unique_ptr<PendingTask> take_task(std::uint64_t id) = 0;
  virtual bool has_task(std::uint64_t id) const = 0;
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

// The tasks of a page that stays alive while another page is shown: leaving
// it (or its end) drops the ones still waiting, their waits ending with them.
class TaskScope {
public:
  explicit TaskScope(CoreActions& actions) : actions_(actions) {}
  ~TaskScope() { drop(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  void add(std::uint64_t id) {
    std::erase_if(ids_, [&](std::uint64_t t) { return !actions_.has_task(t); });
    ids_.push_back(id);
  }
  void drop() {
    for (auto id : std::exchange(ids_, {})) actions_.drop_task(id);
  }

private:
  CoreActions& actions_;
  std::vector<std::uint64_t> ids_;
};

namespace detail {
template <class Cont>
struct AnswerTask final : CoreActions::PendingTask {
  AnswerTask(Cont c, TaskWait w) : cont(std::move(c)) { wait = w; }
  Cont cont;
  std::shared_ptr<void> call;  // the backend's handle, when it gives one
};
}  // namespace detail

template <class R, class Start, class Cont>
std::uint64_t CoreActions::spawn_in_window(Start start, Cont cont, TaskWait wait, TaskScope* scope) {
  auto pending = std::make_unique<detail::AnswerTask<Cont>>(std::move(cont), wait);
  auto* raw = pending.get();
  const auto id = add_task(std::move(pending));
  if (scope) scope->add(id);
  notify();
  auto answer = [window = QPointer<WindowEvents>(&events()), self = this, id, wait](R r) {
    if (!window) return;
    auto owned = self->take_task(id);
    if (!owned) return;
    self->deliver<R>(static_cast<detail::AnswerTask<Cont>*>(owned.get())->cont, std::move(r), wait);
  };
  using Handle = std::invoke_result_t<Start, decltype(answer)>;
  if constexpr (std::is_void_v<Handle>) {
    std::move(start)(std::move(answer));
  } else {
    static_assert(std::is_convertible_v<Handle, std::shared_ptr<void>>, "a start hands back its call's handle or nothing");
    std::shared_ptr<void> call = std::move(start)(std::move(answer));
    // Answered at once (or refused): nothing is left to hold.
    if (has_task(id)) raw->call = std::move(call);
  }
  return id;
}

}  // namespace korvane::desktop::workspace
