#include "core/tunnel/status.h"

namespace korvane::core::tunnel {

StatusReceiver::Event StatusReceiver::event_of(const StatusCellValue& v) {
  return Event{v.status, v.closed || v.status.ended(), v.status.lost()};
}

StatusReceiver::Event StatusReceiver::current() const {
  if (!cell_) return Event{{}, true, false};
  return event_of(cell_->get().value);
}

asio::awaitable<StatusReceiver::Event> StatusReceiver::next() {
  if (!cell_) co_return Event{{}, true, false};
  auto snap = co_await cell_->changed(seen_);
  seen_ = snap.version;
  co_return event_of(snap.value);
}

}  // namespace korvane::core::tunnel
