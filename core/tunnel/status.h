#pragma once
// A running tunnel's state as the page follows it: one value behind the
// cell's lock; every change advances the version and wakes the readers; the
// runtime's end of it closes the cell.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/watch.h"

namespace korvane::core::tunnel {

// running and reconnecting are live; stopped, lost (the server no longer
// forwards) and failed have ended.
enum class TunnelState : std::uint8_t { running = 0, reconnecting = 1, stopped = 2, lost = 3, failed = 4 };

struct TunnelStatus {
  TunnelState state = TunnelState::running;
  std::int64_t started_at_ms = 0;  // wall clock, milliseconds since the epoch
  std::uint32_t open_connections = 0;
  std::optional<std::uint16_t> bound_port;  // the TCP port the listener has
  std::uint64_t admitted = 0, refused = 0, failed = 0;
  std::uint64_t bytes_out = 0, bytes_in = 0;
  bool operator==(const TunnelStatus&) const = default;

  bool reconnecting() const { return state == TunnelState::reconnecting; }
  bool ended() const {
    return state == TunnelState::stopped || state == TunnelState::lost || state == TunnelState::failed;
  }
  bool lost() const { return state == TunnelState::lost; }
};

struct StatusCellValue {
  TunnelStatus status;
  bool closed = false;  // the runtime let go of the tunnel: nothing more will come
};
using StatusCell = async::Watch<StatusCellValue>;

// One reader of the cell.
class StatusReceiver {
public:
  struct Event {
    TunnelStatus status;
    bool ended = false;  // the tunnel ended, or the cell closed: the reader stops
    bool lost = false;
  };
  StatusReceiver() = default;
  explicit StatusReceiver(std::shared_ptr<StatusCell> cell) : cell_(std::move(cell)) {}

  // The value now, without waiting.
  Event current() const;
  // The next change after the last one this reader saw. A closed cell reads
  // as ended, so no reader waits for a tunnel that is gone.
  asio::awaitable<Event> next();

private:
  static Event event_of(const StatusCellValue& v);
  std::shared_ptr<StatusCell> cell_;
  std::uint64_t seen_ = 0;
};

}  // namespace korvane::core::tunnel
