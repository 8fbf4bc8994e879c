/*
 * Builds a host book backend on the global core whose unlock gate hands the resume callback to the
 * lock screen, or answers it with false at once when the lock screen is gone.
 */
#include "desktop/ui/gated_book.h"

#include <QPointer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/lock/lock_screen.h"

namespace korvane::desktop::ui {

std::unique_ptr<workspace::HostBookBackend> gated_host_book(workspace::LockScreen* lock) {
  auto book = std::make_unique<workspace::HostBookBackend>(bridge::CoreBridge::global());
  book->set_unlock_gate([lock = QPointer<workspace::LockScreen>(lock)](std::function<void(bool)> resume) {
    if (lock) lock->when_unlocked(std::move(resume));
    else resume(false);
  });
  return book;
}

}  // namespace korvane::desktop::ui
