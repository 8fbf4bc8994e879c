// The system's signs the window follows: the screen lock and the machine's sleep.
#include <atomic>
#include <memory>

#include <asio/post.hpp>

#include <QPointer>

#include "core/session/reconnect_policy.h"
#include "core/session/service.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/lock/vault_lock.h"

namespace korvane::desktop::ui {

void Startup::watch_screen_lock() {
  // The watchers' threads only post; the UI side takes a burst of lock signs
  // (one locking may show on several sources) as one change.
  auto posted = std::make_shared<std::atomic<bool>>(false);
  auto events = std::make_shared<platform::screen_lock::LockEvents>(
      [posted, lock = QPointer<workspace::VaultLock>(vault_lock_.get())] {
        if (posted->exchange(true)) return;
        asio::post(bridge::ui_executor(), [posted, lock] {
          posted->store(false);
          if (lock) lock->screen_locked();
        });
      });
  screen_lock_ = platform::screen_lock::Watchers::spawn(std::move(events));
  watch_sleep();
}

void Startup::watch_sleep() {
  // Through the UI thread, so the reports keep their order; handing one to the
  // sessions only posts to each session's strand.
  sleep_watch_ = platform::SleepWatch::spawn([](bool asleep) {
    asio::post(bridge::ui_executor(), [asleep] {
      if (!bridge::CoreBridge::installed()) return;
      const auto& state = bridge::CoreBridge::global().core();
      namespace cs = korvane::core::session;
      if (state && state->sessions) state->sessions->report_suspend(asleep ? cs::kSuspended : cs::kResumed);
    });
  });
}

}  // namespace korvane::desktop::ui
