#pragma once
// The desktop's way to run one piece of core work: the bridge global holds the
// core runtime and the core state, and call() runs the work there. Sessions are
// reached through their service (desktop/workspace/core_sessions.h), which runs
// on the same runtime.
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>

#include "common/async/strand.h"

#include "desktop/bridge/core_state.h"
#include "desktop/bridge/core_task.h"

namespace korvane::desktop::bridge {

class CoreBridge {
public:
  CoreBridge(async::CoreRuntime* runtime, std::shared_ptr<CoreState> core)
      : runtime_(runtime), core_(std::move(core)) {}

  // The installed bridge. Before installation the program stops with
  // "no state of type korvane_desktop::bridge::CoreBridge exists". UI thread only.
  static CoreBridge& global();
  static bool installed();
  // Stores the bridge, replacing (and releasing) an earlier one. UI thread only.
  static void install(CoreBridge bridge);
  // Drops the global (at the end of the application).
  static void uninstall();

  async::CoreRuntime* runtime() const { return runtime_; }
  const std::shared_ptr<CoreState>& core() const { return core_; }

  // Runs f(core, token) -> asio::awaitable<Result<T>> on the core runtime.
  // A core task that throws yields core.internal; one dropped by the runtime or
  // ended by cancellation of the runtime's operations yields core.cancelled.
  template <class F>
  auto call(F f) const {
    using Awaitable = std::invoke_result_t<F&, std::shared_ptr<CoreState>, Cancel>;
    using R = typename Awaitable::value_type;
    return spawn_call<R>(runtime_, core_, std::move(f));
  }

  template <class R, class F>
  static CoreTask<R> spawn_call(async::CoreRuntime* runtime, std::shared_ptr<CoreState> core, F f) {
    auto state = std::make_shared<detail::TaskState<R>>();
    Cancel token;
    auto work = [f = std::move(f), core = std::move(core), token]() mutable -> asio::awaitable<R> {
      // The closure gets its own references; what it does not keep is released here.
      auto run = std::move(f)(std::move(core), std::move(token));
      co_return co_await std::move(run);
    };
    // Each call on a strand of its own: the branches of an `a || b` inside it
    // would otherwise run on two workers at once, and one branch's end
    // cancels the other's wait while that wait is letting go of its slot.
    asio::co_spawn(async::make_strand(runtime->executor()), std::move(work),
                   [guard = detail::CompletionGuard<R>(state)](std::exception_ptr e, R r) mutable {
                     if (e) guard.complete(R(fail(detail::error_of(e))));
                     else guard.complete(std::move(r));
                   });
    return CoreTask<R>(std::move(state), std::move(token), runtime);
  }

private:
  async::CoreRuntime* runtime_;
  std::shared_ptr<CoreState> core_;
};

}  // namespace korvane::desktop::bridge
