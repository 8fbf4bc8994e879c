/*
 * Supplies the lock with three asynchronous calls: locking the core, and reading and saving the
 * lock settings. The lock runs as a coroutine over the global core bridge and answers on the UI
 * executor; the two settings calls hand their coroutines to the host book backend, which they hold
 * by reference.
 */
#include "desktop/workspace/lock/lock_calls.h"

#include <cstddef>  // before asio

#include "core/boot/host_book_open.h"
#include "core/hostbook/lock_settings.h"
#include "desktop/bridge/core_task.h"
#include "desktop/bridge/hub_links.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace {
namespace {
LockSettings from_core(const core::hostbook::StoredLockSettings& s) { return {s.auto_lock_minutes, s.lock_with_screen}; }
}  // namespace

VaultLock::Calls core_lock_calls(HostBookBackend& book) {
  VaultLock::Calls calls;
  calls.lock_core = [](std::function<void(Result<void>)> done) {
    auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<Result<void>> {
      auto context = core->core_context;
      // From now on until the next open no agent is told on the desktop.
      bridge::hold_hub_notices(core, true);
      auto locking = core::boot::lock_task(std::move(context));
      co_return co_await std::move(locking);
    };
    // The handler below holds this shared pointer too, which keeps the task alive after lock_core
    // has returned and until the result is in.
    auto task = std::make_shared<bridge::CoreTask<Result<void>>>(bridge::CoreBridge::global().call(std::move(work)));
    task->async_result(asio::bind_executor(bridge::ui_executor(), [task, done = std::move(done)](Result<void> r) {
      task->release_cancel();
      done(std::move(r));
    }));
  };
  calls.read_settings = [&book](std::function<void(Result<LockSettings>)> done) {
    auto op = [](core::hostbook::HostBook& b) -> asio::awaitable<Result<LockSettings>> {
      auto reading = core::hostbook::lock_settings(b);
      auto r = co_await std::move(reading);
      co_return from_core(CO_VALUE(r));
    };
    book.run<Result<LockSettings>>(std::move(op), std::move(done));
  };
  // The answer carries the settings the core returns from the save, not the ones passed in, so the
  // caller should take over the result.
  calls.save_settings = [&book](LockSettings s, std::function<void(Result<LockSettings>)> done) {
    auto op = [s](core::hostbook::HostBook& b) -> asio::awaitable<Result<LockSettings>> {
      auto saving = core::hostbook::set_lock_settings(b, {s.auto_lock_minutes, s.lock_with_screen});
      auto r = co_await std::move(saving);
      co_return from_core(CO_VALUE(r));
    };
    book.run<Result<LockSettings>>(std::move(op), std::move(done));
  };
  return calls;
}

}  // namespace korvane::desktop::workspace
