#pragma once
// Admission of the connections a tunnel's listener accepts: a bounded number
// of relays per tunnel, each holding one slot until its connection is closed,
// and the tunnel's counters.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/async/wait_queue.h"

namespace korvane::core::tunnel {

inline constexpr std::size_t kConnectionSlots = 256;
inline constexpr std::size_t kHandshakeSlots = 64;

// Shared by the listener, its relays and the tunnel's status; atomic only.
struct TunnelStats {
  std::atomic<std::uint64_t> admitted{0};  // connections that got a relay
  std::atomic<std::uint64_t> refused{0};   // dropped for want of a slot
  std::atomic<std::uint64_t> failed{0};    // ended without a relay (handshake, open)
  std::atomic<std::uint64_t> bytes_out{0};  // local side to remote side, relays that ended cleanly
  std::atomic<std::uint64_t> bytes_in{0};   // remote side to local side
  std::atomic<std::uint32_t> active{0};     // open connections
};

// A counting semaphore, taken without waiting or (by a listener that stops
// accepting while all are taken) waited for. A closed one admits nothing.
class Slots : public std::enable_shared_from_this<Slots> {
public:
  class Permit {
  public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Slots> pool) : slots_(std::move(pool)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        slots_ = std::move(o.slots_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto s = std::move(slots_)) s->give_back();
    }
    explicit operator bool() const { return slots_ != nullptr; }

  private:
    std::shared_ptr<Slots> slots_;
  };

  static std::shared_ptr<Slots> make(std::size_t count) { return std::shared_ptr<Slots>(new Slots(count)); }
  std::optional<Permit> try_take();
  // Waits for a free permit; none once the slots are closed.
  asio::awaitable<std::optional<Permit>> take();
  void close();
  bool closed() const { return closed_.load(); }
  std::size_t available() const { return std::size_t(std::max<std::int64_t>(0, free_.load())); }

private:
  explicit Slots(std::size_t count) : free_(std::int64_t(count)) {}
  void give_back();
  std::atomic<std::int64_t> free_;
  std::atomic<bool> closed_{false};
  std::mutex m_;  // the waiters only; taking without waiting locks nothing
  async::detail::WaitQueue waiters_;
};

// What the relays of one listener share.
struct ListenerShare {
  std::shared_ptr<TunnelStats> stats;
  std::shared_ptr<Slots> connections;  // the connection slots of the tunnel
  asio::any_io_executor executor;  // where the relays run
  std::shared_ptr<void> keep;      // the tunnel's connection handle, alive while a relay runs
  std::function<void()> on_change;  // after `active` moved (the status shows it); may be empty
};

// Called by a relay once its connection is closed: the slot and the count
// of open connections are given back then, not when the rest of its ending
// is done. Any thread, any number of times; the first call counts.
using ConnectionDone = std::function<void()>;

// The body of one relay; owns the accepted connection.
using RelayWork = std::move_only_function<asio::awaitable<void>(ConnectionDone)>;

// With a free slot: counts the connection as admitted and active and runs
// `work` in a task of its own that holds the slot, the peer text and the
// shared parts until it ends or calls its ConnectionDone, when `active`
// drops again and the slot is given back. Without one: counts it as refused
// and drops `work` (which closes the connection) at once. A listener that
// waited for its slot before accepting hands it in as `taken`.
void admit_connection(RelayWork work, std::string peer, const ListenerShare& listener,
                      std::optional<Slots::Permit> taken = std::nullopt);

}  // namespace korvane::core::tunnel
