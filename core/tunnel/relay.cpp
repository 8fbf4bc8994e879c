#include "core/tunnel/relay.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <span>
#include <utility>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "core/tunnel/socks.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::core::tunnel {
namespace {

// Buffers read in one turn at most (128 KiB, four largest packets): fewer
// turns per byte, while other channels of the connection wait no longer
// than one such turn.
constexpr std::size_t kReadAhead = 4;

// The ends of the two directions: the second closes both sides, so a
// connection counts as gone as soon as its copying is over.
struct Ends {
  ByteStream& a;
  ByteStream& b;
  PipeOutcome& out;
  const std::function<void(const PipeOutcome&)>& closed;
  int ended = 0;  // both directions run on one strand
  bool failed = false;
  void one(bool ok) {
    failed = failed || !ok;
    if (++ended < 2) return;
    a.close();
    b.close();
    out.end = failed ? PipeEnd::Failed : PipeEnd::Completed;
    if (closed) closed(out);
  }
  // A direction whose source ended: the other side hears it.
  bool source_ended(ByteStream& to) {
    to.shutdown_send();
    one(true);
    return true;
  }
  // A direction that failed closes both sides, so the other one ends too.
  bool broke(ByteStream& from, ByteStream& to) {
    from.close();
    to.close();
    one(false);
    return false;
  }
};

// One direction from a stream that lends its own buffers (a channel): what
// it received goes out as it arrived, a whole packet in one write, and
// counts as read once written, so the peer's window still waits on us.
asio::awaitable<bool> copy_lent(ByteStream& from, ByteStream& to, std::uint64_t& count, Ends& ends) {
  for (;;) {
    std::error_code ec;
    auto view = co_await from.borrow(ec);
    if (view.empty()) {
      if (ec == asio::error::eof) co_return ends.source_ended(to);
      break;
    }
    // What the socket takes at once goes without a posted completion.
    const std::size_t now = to.write_ready(view);
    if (now < view.size()) co_await to.write_all(view.subspan(now), ec);
    from.give_back(ec ? 0 : view.size());
    if (ec) break;
    count += view.size();
  }
  co_return ends.broke(from, to);
}

// One direction: false when it ended on an error.
asio::awaitable<bool> copy(ByteStream& from, ByteStream& to, std::span<std::uint8_t> buf, std::uint64_t& count,
                           Ends& ends) {
  if (from.lends()) co_return co_await copy_lent(from, to, count, ends);
  // What already waits at the start (a new connection's first bytes, often
  // its end too) is taken at once: an awaited read completes a turn of the
  // queue later, behind every other connection's work. Later turns look
  // after each write already (below).
  bool first = true;
  for (;;) {
    std::error_code ec;
    std::size_t n = std::exchange(first, false) ? from.read_ready(buf) : 0;
    if (n == 0) n = co_await from.read_some(buf, ec);
    if (n == 0) {
      if (ec == asio::error::eof) co_return ends.source_ended(to);
      break;
    }
    // What already waits is taken in the same turn, up to kReadAhead buffers:
    // a channel then sends it in packets of its largest size, not one per buffer.
    for (std::size_t turn = 1; n > 0; ++turn) {
      co_await to.write_all(buf.first(n), ec);
      if (ec) break;
      count += n;
      n = turn < kReadAhead ? from.read_ready(buf) : 0;
    }
    if (ec) break;
  }
  co_return ends.broke(from, to);
}

asio::awaitable<bool> both_ways(ByteStream& a, ByteStream& b, std::span<std::uint8_t> buffers, PipeOutcome& out,
                                const std::function<void(const PipeOutcome&)>& closed) {
  using namespace asio::experimental::awaitable_operators;
  Ends ends{a, b, out, closed};
  // Only a side that does not lend its own buffers reads into one of ours.
  auto for_a = a.lends() ? std::span<std::uint8_t>{} : buffers.first(kRelayBuffer);
  auto for_b = b.lends() ? std::span<std::uint8_t>{} : buffers.subspan(for_a.size(), kRelayBuffer);
  auto ab = copy(a, b, for_a, out.a_to_b, ends);
  auto ba = copy(b, a, for_b, out.b_to_a, ends);
  auto [ok_ab, ok_ba] = co_await (std::move(ab) && std::move(ba));
  co_return ok_ab && ok_ba;
}

}  // namespace

asio::awaitable<PipeOutcome> pipe(ByteStream& a, ByteStream& b, Cancel cancel,
                                  std::function<void(const PipeOutcome&)> closed) {
  auto ex = co_await asio::this_coro::executor;
  // The stop's signal, its slot and both directions share one strand.
  if (!async::is_strand(ex)) {
    auto on_strand = asio::co_spawn(async::make_strand(ex), pipe(a, b, std::move(cancel), std::move(closed)),
                                    asio::use_awaitable);
    co_return co_await std::move(on_strand);
  }
  PipeOutcome out;
  // Allocated once per relay; nothing is allocated per chunk. Not zeroed:
  // only bytes a read has put there are ever sent (zeroing 64 KiB was a
  // fifth of a short connection's CPU). One per side that reads into ours:
  // a socket against a channel needs one, and freeing 64 KiB at once made
  // malloc sweep its whole cache of small blocks at every connection's end.
  const std::size_t size = ((a.lends() ? 0 : 1) + (b.lends() ? 0 : 1)) * kRelayBuffer;
  auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  // The stop reaches the copy's waits through the task's own cancellation,
  // not a race beside it: a second task per connection cost more than the
  // copy of a short one.
  out.end = PipeEnd::Cancelled;
  if (!cancel.is_cancelled()) {
    auto stop = std::make_shared<asio::cancellation_signal>();
    std::weak_ptr<asio::cancellation_signal> weak = stop;
    auto reg = cancel.on_cancel([weak, ex] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->emit(asio::cancellation_type::terminal);
      });
    });
    auto copying = asio::co_spawn(ex, both_ways(a, b, std::span(buffers.get(), size), out, closed),
                                  asio::bind_cancellation_slot(stop->slot(), asio::use_awaitable));
    try {
      const bool ok = co_await std::move(copying);
      out.end = ok ? PipeEnd::Completed : cancel.is_cancelled() ? PipeEnd::Cancelled : PipeEnd::Failed;
    } catch (...) {
      // The stop unwinds the copy's waits (one or both directions).
      if (!cancel.is_cancelled()) throw;
      out.end = PipeEnd::Cancelled;
    }
  }
  a.close();
  b.close();
  co_return out;
}

asio::awaitable<PipeEnd> pipe(ByteStream& local, ByteStream& remote, TunnelStats& stats, Cancel cancel,
                              std::function<void()> closed) {
  // Counted as the sides close: a status that shows the connection gone shows its bytes.
  auto count = [&stats, closed = std::move(closed)](const PipeOutcome& o) {
    if (o.end == PipeEnd::Completed) {
      stats.bytes_out.fetch_add(o.a_to_b);
      stats.bytes_in.fetch_add(o.b_to_a);
    }
    if (closed) closed();
  };
  auto copied = co_await pipe(local, remote, std::move(cancel), std::move(count));
  co_return copied.end;
}

asio::awaitable<Expected<std::unique_ptr<ByteStream>, ssh::OpenError>> open_target(ssh::TunnelTransport& transport,
                                                                                  const Endpoint& target) {
  if (const auto* u = std::get_if<vault::records::UnixEndpoint>(&target.where))
    co_return co_await transport.open_streamlocal(u->path);
  const auto& t = std::get<vault::records::TcpEndpoint>(target.where);
  co_return co_await transport.open_tcpip(t.host, t.port);
}

asio::awaitable<void> serve(ServeInputs in) {
  ByteStream& local = *in.local;
  const bool dynamic = !in.target;
  std::optional<Endpoint> target = std::move(in.target);
  if (dynamic) {
    auto permit = in.handshakes ? in.handshakes->try_take() : std::nullopt;
    if (!permit) {
      in.stats->failed.fetch_add(1);
      co_return;
    }
    auto shake = socks::handshake(local);
    auto timed = async::with_timeout(std::move(shake), kHandshakeLimit);
    auto done = co_await async::unless_cancelled(std::move(timed), in.cancel);
    permit->release();
    if (!done) co_return;  // the tunnel stopped: no reply, not counted
    if (!*done || !**done) {
      in.stats->failed.fetch_add(1);
      co_return;
    }
    target = Endpoint{vault::records::TcpEndpoint{(**done)->host, (**done)->port}};
  }
  // The transport's opens end with the tunnel's stop themselves: a race
  // beside each one cost two tasks per connection.
  auto opened = co_await open_target(*in.transport, *target);
  if (in.cancel.is_cancelled()) co_return;  // the tunnel stopped: not counted
  if (!opened) {
    in.stats->failed.fetch_add(1);
    const auto why = opened.error();
    if (dynamic) (void)co_await socks::reply(local, socks::reply_code(why));
    else if (why == ssh::OpenError::Denied && in.on_denied) in.on_denied();
    co_return;
  }
  auto remote = std::move(*opened);
  if (dynamic && co_await socks::reply(local, socks::kSucceeded)) co_return;
  // The channel belongs to its connection's strand: the relay runs there,
  // in this task when it already does (the tunnel lives there), else as a
  // task of its own (a hop would not keep later waits on that strand).
  if (co_await asio::this_coro::executor == remote->executor()) {
    (void)co_await pipe(local, *remote, *in.stats, in.cancel, std::move(in.done));
    co_return;
  }
  auto relay = asio::co_spawn(remote->executor(), pipe(local, *remote, *in.stats, in.cancel, std::move(in.done)),
                              asio::use_awaitable);
  (void)co_await std::move(relay);
}

asio::awaitable<std::unique_ptr<ByteStream>> connect_local(asio::any_io_executor ex, Endpoint target) {
  std::error_code ec;
  std::unique_ptr<ByteStream> s;
  if (const auto* u = std::get_if<vault::records::UnixEndpoint>(&target.where)) {
    s = co_await ssh::proto::connect_unix(ex, u->path, ec);
  } else {
    const auto& t = std::get<vault::records::TcpEndpoint>(target.where);
    s = co_await ssh::proto::connect_tcp(ex, t.host, t.port, ec);
  }
  if (ec) s.reset();
  co_return s;
}

// The local target within kLocalConnectLimit; nullopt when the tunnel
// stopped first. A TCP target's limit and stop end the socket's own wait,
// with no race of tasks: a burst of short connections pays for every task.
asio::awaitable<std::optional<std::unique_ptr<ByteStream>>> connect_target(Endpoint target, const Cancel& cancel) {
  if (const auto* t = std::get_if<vault::records::TcpEndpoint>(&target.where)) {
    std::error_code ec;
    auto s = co_await ssh::proto::connect_tcp_within(t->host, t->port, kLocalConnectLimit, cancel, ec);
    if (cancel.is_cancelled()) co_return std::nullopt;
    co_return std::move(s);
  }
  auto ex = co_await asio::this_coro::executor;
  auto connecting = connect_local(ex, std::move(target));
  auto timed = async::with_timeout(std::move(connecting), kLocalConnectLimit);
  auto connected = co_await async::unless_cancelled(std::move(timed), cancel);
  if (!connected) co_return std::nullopt;
  if (!*connected) co_return std::unique_ptr<ByteStream>{};
  co_return std::move(**connected);
}

asio::awaitable<void> serve_forwarded(ssh::proto::PendingOpen open, Endpoint target, std::shared_ptr<TunnelStats> stats,
                                      Cancel cancel, ConnectionDone done) {
  auto ex = co_await asio::this_coro::executor;
  auto connecting = connect_target(std::move(target), cancel);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return;  // the tunnel stopped: not counted
  if (!*connected) {
    stats->failed.fetch_add(1);
    open.refuse(ssh::proto::kOpenConnectFailed, "connect failed");
    co_return;
  }
  auto local = std::move(*connected);
  auto ch = open.accept();
  if (!ch) {
    stats->failed.fetch_add(1);
    co_return;
  }
  auto remote = ssh::proto::channel_stream(std::move(ch), ex);
  (void)co_await pipe(*local, *remote, *stats, cancel, std::move(done));
}

}  // namespace korvane::core::tunnel
