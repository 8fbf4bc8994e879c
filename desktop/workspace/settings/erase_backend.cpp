/*
 * Turns the two erase requests into bridge tasks whose answers arrive on the UI executor. Both
 * closures share one store of running tasks, which a task joins before it is awaited and leaves
 * just before its answer is passed on. The handlers hold that store weakly, so once the closures
 * are gone a late answer is dropped.
 */
#include "desktop/workspace/settings/erase_backend.h"

#include <map>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::workspace::settings {

namespace erase = bridge::erase;

namespace {

// The calls in flight; dropping the last copy of the calls cancels them.
struct InFlight {
  std::map<std::uint64_t, std::shared_ptr<void>> tasks;
  std::uint64_t next = 0;
};

template <class R, class Work>
void start(const bridge::CoreBridge& bridge, const std::shared_ptr<InFlight>& in_flight, Work work,
           std::function<void(R)> done) {
  auto task = std::make_shared<bridge::CoreTask<R>>(bridge.call(std::move(work)));
  const auto id = in_flight->next++;
  in_flight->tasks.emplace(id, task);
  // The weak pointer keeps a handler from holding up the store, which would undo cancelling by
  // dropping the calls.
  task->async_result(asio::bind_executor(
      bridge::ui_executor(), [id, done = std::move(done), f = std::weak_ptr<InFlight>(in_flight)](R r) {
        auto held = f.lock();
        if (!held) return;
        // The entry goes before done runs, so done may start another call; held keeps the store
        // alive even if done drops the last copy of the calls.
        if (auto it = held->tasks.find(id); it != held->tasks.end()) {
          std::static_pointer_cast<bridge::CoreTask<R>>(it->second)->release_cancel();
          held->tasks.erase(it);
        }
        done(std::move(r));
      }));
}

}  // namespace

EraseCalls bridge_erase_calls(const bridge::CoreBridge& bridge,
                              std::function<erase::RuntimePaths()> desktop_paths) {
  EraseCalls c;
  auto in_flight = std::make_shared<InFlight>();
  // A copy: the calls outlive no bridge they were made with.
  const bridge::CoreBridge b = bridge;
  c.begin = [b, in_flight](EraseCalls::Begun done) {
    auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) { return erase::begin(std::move(core)); };
    start<Result<EraseSummary>>(b, in_flight, std::move(work), std::move(done));
  };
  c.erase = [b, in_flight, desktop_paths = std::move(desktop_paths)](std::uint64_t token, EraseCalls::Erased done) {
    // Asked here, on the caller's thread, rather than inside the work that goes to the bridge.
    auto paths = desktop_paths ? desktop_paths() : erase::RuntimePaths{};
    auto work = [token, paths = std::move(paths)](std::shared_ptr<bridge::CoreState> core, Cancel) mutable {
      return erase::erase_local_data(std::move(core), token, std::move(paths));
    };
    start<Result<EraseOutcome>>(b, in_flight, std::move(work), std::move(done));
  };
  c.now = [] { return erase::now_ms(); };
  return c;
}

}  // namespace korvane::desktop::workspace::settings
