#pragma once
// The link to one herdr server (one host, one socket path): one-shot requests
// on fresh streams, long-lived event subscriptions, the keep-alive loop and
// the run task that reconnects with back-off. The streams come from the
// host's transport through an Opener; the manager is reached through
// LinkHost, held weakly so a link never keeps it alive.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/async/channel.h"
#include "common/async/mutex.h"
#include "common/async/oneshot.h"
#include "common/cancel.h"
#include "mux/error.h"
#include "mux/herdr/protocol.h"
#include "common/byte_stream.h"

namespace korvane::mux::herdr::link {

using Json = protocol::Json;
using Stream = std::unique_ptr<ByteStream>;
using Clock = std::chrono::steady_clock;

// Opens a byte stream to a Unix socket on the server. Every use of the
// streams it gives runs on its executor (the connection's strand).
class Opener {
public:
  virtual ~Opener() = default;
  virtual asio::any_io_executor executor() = 0;
  // "socket forwarding refused" when the server will not forward the socket.
  virtual asio::awaitable<MuxResult<Stream>> open(std::string socket) = 0;
};

// Lines of at most kMaxLine bytes from a stream, read through 8 KiB.
class LineReader {
public:
  explicit LineReader(ByteStream& s) : s_(s) {}
  // The next line without its line feed; "transport failed" at the end, on
  // a read error or for an over-long line.
  asio::awaitable<MuxResult<std::string>> next();

private:
  ByteStream& s_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

// One-shot request with the id "a1" on a fresh stream, all within `limit`.
asio::awaitable<MuxResult<Json>> request_once(std::shared_ptr<Opener> opener, std::string socket,
                                              Clock::duration limit, std::string method, Json params);

// An event as the subscriber gets it.
struct EventItem {
  std::string name;
  Json data;
  std::optional<protocol::PaneEvent> pane;  // for "pane_agent_status_changed"
};

class Shared;
// What the subscriptions of one loop deliver: their events, and their ends.
struct SinkItem {
  struct Ended {
    std::uint64_t connection = 0;  // Shared::serial()
  };
  struct PanesChanged {};
  std::variant<EventItem, Ended, PanesChanged> what;
};
// Bounded: when full, events are dropped and `overflowed` asks for a snapshot.
struct EventSink {
  static constexpr std::size_t kCapacity = 1024;
  async::Channel<SinkItem> channel{kCapacity};
  std::atomic<bool> overflowed{false};
};

// One open subscription connection.
class Shared : public std::enable_shared_from_this<Shared> {
public:
  using Answer = MuxResult<Json>;
  static constexpr std::size_t kEventCapacity = 1024;

  // Opens a stream, subscribes it to `subscriptions` and starts its reader and pump.
  static asio::awaitable<MuxResult<std::shared_ptr<Shared>>> open(std::shared_ptr<Opener> opener,
                                                                  std::string socket, std::vector<Json> subscriptions,
                                                                  std::shared_ptr<EventSink> sink);
  ~Shared();

  // Sends one request on this connection and waits for its answer.
  asio::awaitable<Answer> request(std::string method, Json params, Clock::duration limit);
  // Cancels the connection and completes every waiting request with "transport failed".
  void fail_pending();
  bool ended() const { return cancel_.is_cancelled(); }
  std::uint64_t serial() const { return serial_; }
  const Cancel& cancel() const { return cancel_; }

private:
  Shared(asio::any_io_executor ex, std::shared_ptr<ByteStream> stream);
  static asio::awaitable<void> read_loop(std::weak_ptr<Shared> weak, std::shared_ptr<ByteStream> stream,
                                         std::shared_ptr<async::Channel<EventItem>> events, Cancel cancel,
                                         std::shared_ptr<std::atomic<bool>> overflow);
  static asio::awaitable<void> pump_events(std::shared_ptr<Shared> self,
                                           std::shared_ptr<async::Channel<EventItem>> events,
                                           std::shared_ptr<EventSink> sink,
                                           std::shared_ptr<std::atomic<bool>> overflow);
  void complete(const std::string& id, Answer answer);

  Cancel cancel_;
  asio::any_io_executor ex_;
  std::shared_ptr<ByteStream> stream_;
  async::AsyncMutex writer_;
  std::mutex pending_m_;
  std::unordered_map<std::string, async::OneShotSender<Answer>> pending_;
  std::atomic<std::uint64_t> next_id_{1};
  std::uint64_t serial_;
};

class Link;
// What a link's loop reaches of the manager.
class LinkHost {
public:
  virtual ~LinkHost() = default;
  // Brings the host's records of the link's socket in line with the server:
  // the pane ids of the snapshot.
  virtual asio::awaitable<MuxResult<std::vector<std::string>>> sync_snapshot(std::shared_ptr<Link> link) = 0;
  // A pane's agent status changed: the pane status step. False for a pane
  // the records do not hold yet (a new or renamed agent pane): the loop
  // takes a snapshot at once.
  virtual asio::awaitable<bool> pane_changed(std::shared_ptr<Link> link, protocol::PaneEvent pane) = 0;
  // The panes whose agent status the loop subscribes to.
  virtual std::vector<std::string> watched_panes(const Link& link) = 0;
  // The server refused to forward the socket: refresh by the command line.
  virtual void fall_back_to_cli(const Link& link) = 0;
  // The link reached herdr (its subscriptions open) or lost it (a connection
  // that ended, a ping unanswered, a socket that refused).
  virtual void link_state(const Link& link, bool up) {
    (void)link;
    (void)up;
  }
};

// Outcome of Link::call without an opener.
struct NotConnected {};
using CallResult = std::variant<Json, MuxError, NotConnected>;

struct Timing {
  Clock::duration first_ping = std::chrono::seconds(2);
  Clock::duration ping_limit = std::chrono::seconds(5);
  Clock::duration ping_interval = std::chrono::seconds(20);
  Clock::duration refresh_interval = std::chrono::seconds(60);
  Clock::duration refresh_delay = std::chrono::milliseconds(200);
  Clock::duration request_limit = std::chrono::seconds(10);
  std::vector<Clock::duration> backoff{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
                                       std::chrono::seconds(10), std::chrono::seconds(30)};
  // Refused forwards in a row, before any pong, that make the link give way
  // to herdr's command line.
  std::size_t refusals = 3;
  // A connection up at least this long that ends is made again at once.
  Clock::duration steady = std::chrono::seconds(2);
};

class Link : public std::enable_shared_from_this<Link> {
public:
  static std::shared_ptr<Link> new_shared(std::string host, std::string socket, Timing timing = {});

  const std::string& host() const { return host_; }
  const std::string& socket() const { return socket_; }
  const Cancel& cancel() const { return cancel_; }
  bool forwarding_refused() const { return refused_.load(); }
  const Timing& timing() const { return timing_; }

  // One request on a fresh stream, within 10 s; NotConnected before the first pong or after close_all.
  asio::awaitable<CallResult> call(std::string method, Json params);
  void track(const std::shared_ptr<Shared>& connection);
  void close_all();
  // The set of watched panes changed: the loop replaces its pane subscription.
  void panes_changed();

  // One connection, from the first ping to its end (nothing on a cancel).
  asio::awaitable<std::optional<MuxError>> run_once(std::shared_ptr<Opener> opener, std::weak_ptr<LinkHost> host);
  // Connections one after the other with back-off, until cancelled or
  // refused: `Timing::refusals` refused forwards in a row before the
  // server ever forwarded the socket to this link.
  asio::awaitable<void> run(std::shared_ptr<Opener> opener, std::weak_ptr<LinkHost> host);

  std::size_t tracked_count();
  bool has_opener();

private:
  Link(std::string host, std::string socket, Timing timing);
  asio::awaitable<MuxResult<std::shared_ptr<Shared>>> subscribe_panes(std::shared_ptr<Opener> opener,
                                                                      LinkHost& host,
                                                                      std::shared_ptr<EventSink> sink);

  std::string host_, socket_;
  Cancel cancel_;
  Timing timing_;
  std::mutex opener_m_;
  std::shared_ptr<Opener> opener_;
  std::mutex conns_m_;
  std::vector<std::weak_ptr<Shared>> conns_;
  std::mutex sink_m_;
  std::weak_ptr<EventSink> sink_;
  std::atomic<bool> refused_{false};
  // When the current connection's subscriptions opened; none before.
  std::mutex up_m_;
  std::optional<Clock::time_point> up_since_;
};

// The pane subscription list: one object per pane id, ascending.
std::vector<Json> pane_subscriptions(std::vector<std::string> panes);

}  // namespace korvane::mux::herdr::link
