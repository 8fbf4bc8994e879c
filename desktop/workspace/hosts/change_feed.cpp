#include "desktop/workspace/hosts/change_feed.h"

#include <QMetaObject>
#include <QTimer>

#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::workspace {

ChangeListener::ChangeListener(std::shared_ptr<detail::FeedShared> s) : s_(std::move(s)) {
  std::lock_guard l(s_->m);
  ++s_->senders;
}

ChangeListener::~ChangeListener() {
  {
    std::lock_guard l(s_->m);
    --s_->senders;
  }
  if (s_->wake) s_->wake();  // the loop may now end
}

void ChangeListener::tick() {
  if (s_->overflow.load()) return;
  {
    std::lock_guard l(s_->m);
    if (!s_->receiver) return;
    if (s_->ticks >= kFeedCapacity) s_->overflow.store(true);
    else ++s_->ticks;
  }
  if (s_->wake) s_->wake();
}

ChangeFeed::ChangeFeed(Handler handler, QObject* parent)
    : QObject(parent), s_(std::make_shared<detail::FeedShared>()), handler_(std::move(handler)) {
  // The wake may run on any thread and after this object is gone: it holds the
  // shared record and a guarded pointer, and posts at most one drain at a time.
  QPointer<ChangeFeed> self(this);
  std::weak_ptr<detail::FeedShared> weak = s_;
  s_->wake = [self, weak] {
    auto s = weak.lock();
    if (!s || s->wake_posted.exchange(true)) return;
    s->wakeups.fetch_add(1);
    bridge::ui_executor().execute([self] {
      if (self) self->drain();
    });
  };
}

ChangeFeed::~ChangeFeed() {
  std::lock_guard l(s_->m);
  s_->receiver = false;
}

std::shared_ptr<ChangeListener> ChangeFeed::listener() { return std::make_shared<ChangeListener>(s_); }

FeedItem ChangeFeed::next() {
  std::lock_guard l(s_->m);
  if (s_->ticks > 0) {
    --s_->ticks;
    return FeedItem::Tick;
  }
  if (s_->overflow.exchange(false)) return FeedItem::Overflow;
  if (s_->senders == 0) return FeedItem::End;
  return FeedItem::Pending;
}

void ChangeFeed::drain() {
  s_->wake_posted.store(false);
  for (int run = 0; run < kFeedBatch; ++run) {
    auto item = next();
    if (item == FeedItem::Pending) return;
    if (item == FeedItem::End) {
      ended_ = true;
      return;
    }
    ++handled_;
    if (handler_) handler_();
  }
  // 256 in a row: let other UI work run, then go on.
  if (!s_->wake_posted.exchange(true))
    QTimer::singleShot(0, this, [this] { drain(); });
}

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
  shared_->posted.store(false);
  if (ended_) return;
  if (shared_->changed.exchange(false) && handler_) handler_(false);
  if (shared_->closed.load()) {
    ended_ = true;
    if (handler_) handler_(true);
  }
}

}  // namespace korvane::desktop::workspace
