/*
 * Exchanges JSON lines with a herdr server, either one request on its own stream or many requests
 * and events on one long-lived Shared connection. There, read_loop hands answers to the waiting
 * requests by id and puts events into a bounded channel, which pump_events empties into the
 * subscriber's sink. The two tasks and the requests are tied together by cancel_: whichever side
 * ends first calls fail_pending, the cancel closes the stream, the reader stops and closes the
 * channel, and the pump then reports the end. The reader has to be running before the first
 * request, since answers arrive only through it.
 */
#include "mux/herdr/link.h"

#include <algorithm>
#include <deque>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "common/result.h"

namespace korvane::mux::herdr::link {
namespace {

using Kind = MuxError::Kind;

MuxError closed() { return MuxError::of(Kind::transport, "link closed"); }

// One counter for all connections, so an Ended item names exactly one of them. It starts at 1,
// which leaves 0, the default in Ended, to no connection.
std::atomic<std::uint64_t> g_serial{1};

// Closes a stream that several tasks use, once.
struct StreamHolder {
  std::shared_ptr<ByteStream> stream;
  // A close before the stream is set would use up the flag and leave the later stream open; the
  // timeout path in request_once therefore tests the stream first.
  std::once_flag closed;
  void close() {
    std::call_once(closed, [&] {
      if (stream) stream->close();
    });
  }
};

// May outlive the caller that timed out, so it owns its arguments and shares the holder and the
// flag.
asio::awaitable<MuxResult<Json>> once_body(std::shared_ptr<Opener> opener, std::shared_ptr<StreamHolder> holder,
                                           std::string socket, std::string method, Json params,
                                           std::shared_ptr<std::atomic<bool>> expired) {
  auto opened = co_await opener->open(std::move(socket));
  holder->stream = std::shared_ptr<ByteStream>(CO_VALUE(opened));
  // The time ran out while the stream was opening.
  if (expired->load()) holder->close();
  auto& s = *holder->stream;
  const std::string line = protocol::request_line("a1", method, params);
  std::error_code ec;
  co_await s.write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, ec);
  if (ec) co_return std::unexpected(closed());
  LineReader reader(s);
  // Events and answers with other ids are skipped. The loop has no time limit of its own: the
  // caller's close makes the read fail.
  for (;;) {
    CO_TRY(got, co_await reader.next());
    auto env = protocol::parse_envelope(got);
    if (auto* r = std::get_if<protocol::Result>(&env)) {
      if (r->id == "a1") co_return std::move(r->result);
    } else if (auto* e = std::get_if<protocol::Error>(&env)) {
      if (e->id == "a1") co_return mux_fail(Kind::herdr_refused, std::move(e->message));
    } else if (std::holds_alternative<protocol::Invalid>(env)) {
      // A single unreadable line ends a one-shot request, while read_loop puts up with two in a
      // minute.
      co_return unexpected_output("invalid herdr answer");
    }
  }
}

}  // namespace

// Bytes after the line feed stay in buf_ for the next call, so one reader must serve a stream
// throughout; a second one would miss them.
asio::awaitable<MuxResult<std::string>> LineReader::next() {
  std::uint8_t chunk[8192];
  for (;;) {
    // Starts after the bytes already searched: if the first 8192 bytes held no line feed, the next
    // search begins at 8192.
    const auto nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      if (nl > protocol::kMaxLine) co_return std::unexpected(MuxError::of(Kind::transport, "line too long"));
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      co_return line;
    }
    scanned_ = buf_.size();
    // Checked for an unfinished line too, so buf_ never grows beyond kMaxLine plus one chunk, even
    // if no line feed ever comes.
    if (buf_.size() > protocol::kMaxLine) co_return std::unexpected(MuxError::of(Kind::transport, "line too long"));
    std::error_code ec;
    const std::size_t n = co_await s_.read_some(chunk, ec);
    // Covers both the end of the stream and a read error; a last line without its line feed is
    // dropped.
    if (n == 0) co_return std::unexpected(closed());
    buf_.append(reinterpret_cast<const char*>(chunk), n);
  }
}

asio::awaitable<MuxResult<Json>> request_once(std::shared_ptr<Opener> opener, std::string socket,
                                              Clock::duration limit, std::string method, Json params) {
  if (!opener) co_return std::unexpected(closed());
  // The request runs on the stream's executor on its own; the caller waits
  // for it with the time limit and closes the stream when the time is up,
  // which ends it.
  auto holder = std::make_shared<StreamHolder>();
  auto expired = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = async::make_oneshot<MuxResult<Json>>();
  auto body = once_body(opener, holder, std::move(socket), method, std::move(params), expired);
  asio::co_spawn(opener->executor(), std::move(body),
                 [tx = std::move(tx), holder](std::exception_ptr e, MuxResult<Json> r) mutable {
                   // The stream served its one request, so it is closed on success, failure and
                   // exception alike, before the caller gets the answer.
                   holder->close();
                   if (e) r = std::unexpected(closed());
                   tx.send(std::move(r));
                 });
  auto waited = rx.wait();
  auto got = co_await async::with_timeout(std::move(waited), limit);
  if (!got) {
    // Set before the stream is looked at: a stream still being opened is not in the holder yet,
    // and once_body closes it when it finds the flag after the open.
    expired->store(true);
    if (holder->stream) {
      auto h = holder;
      asio::post(opener->executor(), [h] { h->close(); });
    }
    co_return mux_fail(Kind::timed_out, method);
  }
  // Two layers: an empty outer value means the time ran out, an empty inner one that the channel
  // ended without an answer.
  if (!*got) co_return std::unexpected(closed());
  co_return std::move(**got);
}

// ---- one subscription connection ----

Shared::Shared(asio::any_io_executor ex, std::shared_ptr<ByteStream> stream)
    : ex_(std::move(ex)), stream_(std::move(stream)), serial_(g_serial.fetch_add(1)) {}

Shared::~Shared() { fail_pending(); }

// Cancels first, so ended() is already true when the waiters wake. The map is swapped out under
// the lock and answered outside it, since a woken request may need the lock again. A repeated call
// finds nothing left to answer.
void Shared::fail_pending() {
  cancel_.cancel();
  std::unordered_map<std::string, async::OneShotSender<Answer>> taken;
  {
    std::lock_guard l(pending_m_);
    taken.swap(pending_);
  }
  for (auto& [id, tx] : taken) tx.send(std::unexpected(closed()));
}

void Shared::complete(const std::string& id, Answer answer) {
  async::OneShotSender<Answer> tx;
  {
    std::lock_guard l(pending_m_);
    auto it = pending_.find(id);
    // No entry means the request timed out or was already failed; its late answer is dropped.
    if (it == pending_.end()) return;
    // Taken out under the lock, so complete and fail_pending cannot both answer the same request.
    tx = std::move(it->second);
    pending_.erase(it);
  }
  tx.send(std::move(answer));
}

asio::awaitable<Shared::Answer> Shared::request(std::string method, Json params, Clock::duration limit) {
  if (ended()) co_return std::unexpected(closed());
  const std::string id = "a" + std::to_string(next_id_.fetch_add(1));
  auto [tx, rx] = async::make_oneshot<Answer>();
  {
    std::lock_guard l(pending_m_);
    // Registered before the line is written, because the reader may see the answer before the
    // write returns here.
    pending_.emplace(id, std::move(tx));
  }
  const std::string line = protocol::request_line(id, method, params);
  // Captures nothing: the connection and the line are parameters, so they live in the coroutine's
  // own frame. The writer lock keeps the lines of concurrent requests from mixing.
  auto write = [](std::shared_ptr<Shared> self, std::string line) -> asio::awaitable<bool> {
    auto guard = co_await self->writer_.lock();
    std::error_code ec;
    co_await self->stream_->write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, ec);
    co_return !ec;
  };
  auto writing = asio::co_spawn(ex_, write(shared_from_this(), line), asio::use_awaitable);
  // A failed write may have left half a line on the stream, so the whole connection is given up
  // and the other waiting requests fail with it.
  if (!co_await std::move(writing)) {
    fail_pending();
    co_return std::unexpected(closed());
  }
  auto waited = rx.wait();
  // The limit counts from here, after the write, not from the start of the call.
  auto got = co_await async::with_timeout(std::move(waited), limit);
  if (!got) {
    // Only this request is forgotten; the connection stays open for the others.
    std::lock_guard l(pending_m_);
    pending_.erase(id);
    co_return mux_fail(Kind::timed_out, method);
  }
  if (!*got) co_return std::unexpected(closed());
  co_return std::move(**got);
}

// Holds the connection weakly and locks it only while handling a line, so a waiting reader does
// not keep it alive.
asio::awaitable<void> Shared::read_loop(std::weak_ptr<Shared> weak, std::shared_ptr<ByteStream> stream,
                                        std::shared_ptr<async::Channel<EventItem>> events, Cancel cancel,
                                        std::shared_ptr<std::atomic<bool>> overflow) {
  auto ex = co_await asio::this_coro::executor;
  // A cancel closes the stream (on its executor), which ends the read below.
  auto reg = cancel.on_cancel([ex, stream] { asio::post(ex, [stream] { stream->close(); }); });
  LineReader reader(*stream);
  std::deque<Clock::time_point> invalid;
  for (;;) {
    if (cancel.is_cancelled()) break;
    auto line = co_await reader.next();
    if (!line || cancel.is_cancelled()) break;
    auto self = weak.lock();
    if (!self) break;
    auto env = protocol::parse_envelope(*line);
    if (auto* r = std::get_if<protocol::Result>(&env)) {
      self->complete(r->id, std::move(r->result));
    } else if (auto* e = std::get_if<protocol::Error>(&env)) {
      self->complete(e->id, mux_fail(Kind::herdr_refused, std::move(e->message)));
    } else if (auto* ev = std::get_if<protocol::Event>(&env)) {
      EventItem item{std::move(ev->name), std::move(ev->data), std::nullopt};
      // Full: the event is dropped and a snapshot brings the records back.
      if (!events->try_send(item)) overflow->store(true);
    } else {
      // The third unreadable line within 60 s ends the connection. Lines at 0, 30 and 59 s end it;
      // with 0, 30 and 60 s the first has expired, two remain and reading goes on.
      const auto now = Clock::now();
      while (!invalid.empty() && now - invalid.front() >= std::chrono::seconds(60)) invalid.pop_front();
      invalid.push_back(now);
      if (invalid.size() >= 3) break;
    }
  }
  // Wakes pump_events, which may be waiting for an event that will no longer come.
  events->close();
  if (auto self = weak.lock()) self->fail_pending();
  stream->close();
}

// Holds the connection strongly, so it lives until the pump ends, even if nobody else keeps it.
asio::awaitable<void> Shared::pump_events(std::shared_ptr<Shared> self,
                                          std::shared_ptr<async::Channel<EventItem>> events,
                                          std::shared_ptr<EventSink> sink, std::shared_ptr<std::atomic<bool>> overflow) {
  const std::uint64_t serial = self->serial_;
  for (;;) {
    // Reads and clears in one step, so a drop marked by the reader at the same moment is not lost.
    if (overflow->exchange(false)) sink->overflowed.store(true);
    if (self->ended()) break;
    auto next = co_await events->receive();
    if (!next) break;
    if (next->name == "pane_agent_status_changed") next->pane = protocol::parse_pane(next->data);
    SinkItem item{std::move(*next)};
    if (!sink->channel.try_send(item)) {
      // A closed sink has no subscriber left, so the pump stops; a full one only loses this event.
      if (sink->channel.is_closed()) break;
      sink->overflowed.store(true);
    }
  }
  // Passes on a drop marked since the last turn, ahead of the end item.
  if (overflow->exchange(false)) sink->overflowed.store(true);
  self->fail_pending();
  SinkItem end{SinkItem::Ended{serial}};
  // The end must arrive even when events were dropped: it ends the loop.
  co_await sink->channel.send(std::move(end));
}

asio::awaitable<MuxResult<std::shared_ptr<Shared>>> Shared::open(std::shared_ptr<Opener> opener, std::string socket,
                                                                 std::vector<Json> subscriptions,
                                                                 std::shared_ptr<EventSink> sink) {
  if (!opener) co_return std::unexpected(closed());
  CO_TRY(opened, co_await opener->open(socket));
  auto ex = opener->executor();
  std::shared_ptr<ByteStream> stream(std::move(opened));
  std::shared_ptr<Shared> conn(new Shared(ex, stream));
  auto events = std::make_shared<async::Channel<EventItem>>(kEventCapacity);
  auto overflow = std::make_shared<std::atomic<bool>>(false);
  // Started before the subscribe request, whose answer it has to deliver.
  asio::co_spawn(ex, read_loop(conn, stream, events, conn->cancel_, overflow), asio::detached);
  Json params = Json::object();
  params["subscriptions"] = Json::array();
  for (auto& s : subscriptions) params["subscriptions"].push_back(std::move(s));
  auto answer = co_await conn->request("events.subscribe", std::move(params), std::chrono::seconds(10));
  if (!answer) {
    // Ends the reader started above, which otherwise would go on waiting on the stream.
    conn->fail_pending();
    co_return std::unexpected(answer.error());
  }
  // Looked up only after contains, as the subscript would insert a missing key; the string test
  // below keeps get from throwing.
  const Json* type = answer->is_object() && answer->contains("type") ? &(*answer)["type"] : nullptr;
  if (!type || !type->is_string() || type->get<std::string>() != "subscription_started") {
    conn->fail_pending();
    co_return unexpected_output("subscription not started");
  }
  // Started only once the subscription stands, so a failed open puts no Ended item into the sink.
  // Events that came earlier wait in the channel.
  asio::co_spawn(ex, pump_events(conn, events, std::move(sink), overflow), asio::detached);
  co_return conn;
}

std::vector<Json> pane_subscriptions(std::vector<std::string> panes) {
  std::sort(panes.begin(), panes.end());
  // unique removes only neighbouring duplicates, hence the sort: "b", "a", "b" become "a", "b".
  panes.erase(std::unique(panes.begin(), panes.end()), panes.end());
  std::vector<Json> out;
  out.reserve(panes.size());
  for (auto& p : panes) {
    Json o = Json::object();
    // The subscription type has a dot after "pane"; the event itself arrives with an underscore
    // there, as pump_events tests it.
    o["type"] = "pane.agent_status_changed";
    o["pane_id"] = std::move(p);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace korvane::mux::herdr::link
