/*
 * Folds signals from any thread into one queued UI task: signal and close set atomic flags, post
 * queues a drain unless one is waiting, and drain turns the flags into handler calls.
 */
#include "desktop/workspace/hosts/change_feed.h"

#include <QMetaObject>

#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::workspace {

ChangePump::ChangePump(Handler handler, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), handler_(std::move(handler)) {}

ChangePump::~ChangePump() = default;

void ChangePump::signal() {
  if (shared_->changed.exchange(true)) return;  // already pending: folded
  post();
}

void ChangePump::close() {
  shared_->closed.store(true);
  post();
}

void ChangePump::post() {
  if (shared_->posted.exchange(true)) return;
  shared_->wakeups.fetch_add(1);
  bridge::ui_executor().execute([self = QPointer<ChangePump>(this)] {
    if (self) self->drain();
  });
}

void ChangePump::drain() {
  // Cleared before the flags are read, so a signal that lands during the drain queues another one
  // and is not lost.
  shared_->posted.store(false);
  if (ended_) return;
  if (shared_->changed.exchange(false) && handler_) handler_(false);
  if (shared_->closed.load()) {
    ended_ = true;
    if (handler_) handler_(true);
  }
}

}  // namespace korvane::desktop::workspace
