#include "ssh/proto/transport.h"

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

#include "ssh/proto/ident.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

// One largest packet plus a read's worth: a read never has to wait for room.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kInCapacity = kMaxPacketLength + 1024 + kReadChunk;

bool is_kex_message(std::uint8_t t) {
  return (t >= msg::kDisconnect && t <= msg::kDebug) || (t >= msg::kKexInit && t <= msg::kKexLast);
}

}  // namespace

Transport::Transport(std::unique_ptr<ByteStream> stream, TransportConfig cfg)
    : ex_(stream->executor()),
      stream_(std::move(stream)),
      cfg_(std::move(cfg)),
      verifier_(cfg_.verifier ? cfg_.verifier : std::shared_ptr<SignatureVerifier>(make_builtin_verifier())),
      rekey_timer_(ex_),
      ident_timer_(ex_) {
  in_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInCapacity);
  // Room for a full buffer and the packet that crosses the mark, so that
  // neither grows by doubling; pages untouched stay out of the resident set.
  out_.reserve(kMaxHighWater + 64 * 1024);
  spare_.reserve(kMaxHighWater + 64 * 1024);
}

Transport::~Transport() {
  life_.cancel();
  if (stream_) stream_->close();
}

Expected<void> Transport::check() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

Error Transport::take_disconnect(ByteView message) {
  Reader r(message);
  r.u8();
  std::uint32_t reason = r.u32();
  Error e{ErrorKind::Disconnected, reason, std::string(r.text())};
  set_error(e);
  return e;
}

void Transport::set_error(Error e) {
  if (error_) return;
  error_ = std::move(e);
  if (stream_) stream_->close();
  rekey_timer_.cancel();
  ident_timer_.cancel();
  out_ready_.notify_all();
  drained_.notify_all();
}

void Transport::close() {
  set_error(Error{ErrorKind::Closed, 0, "connection closed"});
}

// ---- sending -------------------------------------------------------------

Expected<void> Transport::send_now(ByteView payload) {
  TRY(check());
  enc_.encode(out_, payload);
  ++packets_sent_;
  out_ready_.notify_all();
  maybe_rekey();
  return {};
}

Expected<void> Transport::send(ByteView payload) {
  TRY(check());
  if (payload.empty()) return fail(ErrorKind::Other, "empty message");
  if (kex_active_ && !is_kex_message(payload[0])) {
    Writer w(deferred_);
    w.string(payload);
    return {};
  }
  return send_now(payload);
}

Writer Transport::begin(std::uint8_t type) {
  build_deferred_ = kex_active_ && !is_kex_message(type);
  if (build_deferred_) {
    build_mark_ = deferred_.size();
    Writer w(deferred_);
    w.u32(0);
    w.u8(type);
    return w;
  }
  build_mark_ = enc_.begin(out_);
  Writer w(out_);
  w.u8(type);
  return w;
}

Expected<void> Transport::commit() {
  if (build_deferred_) {
    store_be32(deferred_.data() + build_mark_, std::uint32_t(deferred_.size() - build_mark_ - 4));
    build_deferred_ = false;
    return check();
  }
  if (error_) {
    out_.resize(build_mark_);
    return std::unexpected(*error_);
  }
  enc_.finish(out_, build_mark_);
  ++packets_sent_;
  out_ready_.notify_all();
  maybe_rekey();
  return {};
}

asio::awaitable<void> Transport::writer_loop() {
  auto life = life_;
  while (!life.is_cancelled() && !error_) {
    if (before_write_) before_write_();
    if (out_.empty()) {
      co_await out_ready_.wait();
      if (life.is_cancelled()) co_return;
      continue;
    }
    std::swap(out_, spare_);
    writing_ = true;
    std::error_code ec;
    const auto started = std::chrono::steady_clock::now();
    co_await stream_->write_all(spare_, ec);
    if (life.is_cancelled()) co_return;
    writing_ = false;
    // Only a batch that filled the buffer tells the stream's pace: a smaller
    // one went out without waiting for room.
    if (!ec && spare_.size() >= high_water_)
      high_water_ = next_high_water(high_water_, spare_.size(), std::chrono::steady_clock::now() - started);
    spare_.clear();
    if (ec) {
      set_error(Error{ErrorKind::HangUp, 0, "write failed: " + ec.message()});
      co_return;
    }
    drained_.notify_all();
  }
}

std::size_t Transport::next_high_water(std::size_t mark, std::size_t bytes, std::chrono::steady_clock::duration took) {
  const auto us = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  const std::uint64_t fits = std::uint64_t(bytes) * std::uint64_t(kDrainBudget.count()) / std::uint64_t(us);
  const std::uint64_t target = std::clamp<std::uint64_t>(fits, kHighWater, kMaxHighWater);
  return std::size_t((std::uint64_t(mark) + target) / 2);
}

asio::awaitable<Expected<void>> Transport::wait_writable(Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  std::optional<async::Deadline> dl;  // only when there is something to wait for
  while (!error_ && (out_.size() >= high_water_ || kex_active_)) {
    if (!dl) dl.emplace(ex_, cancel, limit);
    Cancel token = dl->token();
    bool woke = co_await drained_.wait(token);
    if (life.is_cancelled()) co_return fail(ErrorKind::Closed, "transport gone");
    if (!woke) co_return std::unexpected(stopped(*dl, "waiting to send"));
  }
  co_return check();
}

asio::awaitable<Expected<void>> Transport::flush(Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  std::optional<async::Deadline> dl;
  while (!error_ && (!out_.empty() || writing_)) {
    if (!dl) dl.emplace(ex_, cancel, limit);
    Cancel token = dl->token();
    bool woke = co_await drained_.wait(token);
    if (life.is_cancelled()) co_return fail(ErrorKind::Closed, "transport gone");
    if (!woke) co_return std::unexpected(stopped(*dl, "flush"));
  }
  co_return check();
}

asio::awaitable<void> Transport::disconnect(std::uint32_t reason, std::string_view description,
                                            std::string_view language) {
  if (!error_) {
    Writer w = begin(msg::kDisconnect);
    w.u32(reason).string(description).string(language);
    bool queued = commit().has_value();
    // Write what is queued, but do not wait on a peer that stopped reading.
    if (queued && !writing_ && !out_.empty()) {
      std::swap(out_, spare_);
      writing_ = true;
      std::error_code ec;
      auto life = life_;
      co_await stream_->write_all(spare_, ec);
      if (life.is_cancelled()) co_return;
      writing_ = false;
      spare_.clear();
    }
  }
  set_error(Error{ErrorKind::Closed, reason, "disconnected by us"});
}

asio::awaitable<void> Transport::fail_connection(const Error& err) {
  Error e = err;
  auto life = life_;
  co_await disconnect(e.reason ? e.reason : kDisconnectProtocolError, e.message);
  if (!life.is_cancelled()) error_ = std::move(e);
}

// ---- receiving -----------------------------------------------------------

asio::awaitable<Expected<void>> Transport::fill(std::size_t need) {
  auto life = life_;
  while (in_end_ - in_pos_ < need) {
    // Back to the start once all is read, so that small messages keep using
    // the same few pages.
    if (in_pos_ == in_end_) in_pos_ = in_end_ = 0;
    if (in_pos_ > 0 && (kInCapacity - in_pos_ < need || kInCapacity - in_end_ < kReadChunk / 4)) {
      std::memmove(in_.get(), in_.get() + in_pos_, in_end_ - in_pos_);
      in_end_ -= in_pos_;
      in_pos_ = 0;
    }
    std::error_code ec;
    std::size_t n = co_await stream_->read_some(std::span(in_.get() + in_end_, kInCapacity - in_end_), ec);
    if (life.is_cancelled()) co_return fail(ErrorKind::Closed, "transport gone");
    if (error_) co_return std::unexpected(*error_);
    if (ec || n == 0) {
      Error e{ErrorKind::HangUp, 0, ec ? "connection lost: " + ec.message() : "connection closed by peer"};
      set_error(e);
      co_return std::unexpected(e);
    }
    in_end_ += n;
  }
  co_return Expected<void>{};
}

asio::awaitable<Expected<ByteView>> Transport::read_packet() {
  while (true) {
    CO_CHECK(check());
    std::size_t consumed = 0;
    ByteView payload;
    auto st = dec_.next(std::span(in_.get() + in_pos_, in_end_ - in_pos_), consumed, payload);
    if (st == PacketDecoder::Status::Packet) {
      in_pos_ += consumed;
      last_seq_ = dec_.seq() - 1;
      maybe_rekey();
      co_return payload;
    }
    if (st == PacketDecoder::Status::Error) {
      Error e = dec_.error();
      co_await disconnect(e.reason, e.message);
      error_ = e;
      co_return std::unexpected(e);
    }
    CO_CHECK(co_await fill(dec_.needed()));
  }
}

asio::awaitable<Expected<void>> Transport::handshake(Cancel cancel, async::TimeLimit limit) {
  async::Deadline dl(ex_, cancel, limit);
  handshaking_ = true;
  // A stopped handshake ends the transport, which fails the pending read;
  // the callback runs on the cancelling thread, so it hops to ours.
  auto stop_reg = dl.token().on_cancel([ex = ex_, life = life_, this] {
    asio::post(ex, [life, this] {
      if (!life.is_cancelled() && handshaking_) set_error(Error{ErrorKind::Closed, 0, "handshake stopped"});
    });
  });
  auto life = life_;
  auto r = co_await handshake_steps();
  if (life.is_cancelled()) co_return r;
  handshaking_ = false;
  if (!r && dl.stopped()) {
    Error e = stopped(dl, "handshake");
    error_ = e;
    co_return std::unexpected(e);
  }
  co_return r;
}

asio::awaitable<Expected<void>> Transport::handshake_steps() {
  std::string line = cfg_.client_ident + "\r\n";
  out_.insert(out_.end(), line.begin(), line.end());
  asio::co_spawn(ex_, writer_loop(), asio::detached);
  writer_started_ = true;
  out_ready_.notify_all();
  auto life = life_;
  // A peer that takes the connection and never names itself ends the
  // handshake here; a question about its key later on is not bounded by this.
  if (cfg_.ident_limit) {
    ident_timer_.expires_after(*cfg_.ident_limit);
    ident_timer_.async_wait([life, this](std::error_code ec) {
      if (ec || life.is_cancelled() || !server_ident_.empty()) return;
      set_error(Error{ErrorKind::Timeout, 0, "no identification from the server in time"});
    });
  }
  IdentParser ident;
  while (true) {
    std::size_t consumed = 0;
    auto st = ident.feed(ByteView(in_.get() + in_pos_, in_end_ - in_pos_), consumed);
    in_pos_ += consumed;
    if (st == IdentParser::State::Done) break;
    if (st == IdentParser::State::Failed) {
      Error e{ErrorKind::Protocol, kDisconnectProtocolError, ident.error()};
      set_error(e);
      co_return std::unexpected(e);
    }
    auto f = co_await fill(in_end_ - in_pos_ + 1);
    if (!f) {
      // The time limit ends the stream: its own error is what happened.
      if (error_ && error_->kind == ErrorKind::Timeout) co_return std::unexpected(*error_);
      Error e = f.error();
      if (e.kind == ErrorKind::HangUp) e = Error{ErrorKind::HangUp, 0, "connection closed before identification"};
      co_return std::unexpected(e);
    }
  }
  server_ident_ = ident.server_line();
  ident_timer_.cancel();
  CO_CHECK(send_kexinit());
  // The first packet must be the server's KEXINIT (ignore/debug allowed unless strict).
  while (true) {
    CO_TRY(p, co_await read_packet());
    std::uint8_t t = p.empty() ? 0 : p[0];
    if (t == msg::kKexInit) {
      Bytes theirs(p.begin(), p.end());
      auto k = co_await run_kex(std::move(theirs));
      if (!k) co_return k;
      break;
    }
    if (t == msg::kDisconnect) co_return std::unexpected(take_disconnect(p));
    if (t == msg::kIgnore || t == msg::kDebug) continue;
    Error e{ErrorKind::Protocol, kDisconnectProtocolError, "unexpected message before key exchange"};
    co_await disconnect(e.reason, e.message);
    error_ = e;
    co_return std::unexpected(e);
  }
  if (!life.is_cancelled()) asio::co_spawn(ex_, rekey_timer_loop(life_), asio::detached);
  co_return Expected<void>{};
}

asio::awaitable<Expected<ByteView>> Transport::next_message() {
  while (true) {
    auto p = co_await read_packet();
    if (!p) co_return p;
    ByteView m = *p;
    std::uint8_t t = m[0];
    switch (t) {
      case msg::kIgnore:
      case msg::kDebug:
        continue;
      case msg::kDisconnect:
        co_return std::unexpected(take_disconnect(m));
      case msg::kExtInfo:
        handle_ext_info(m);
        continue;
      case msg::kKexInit: {
        Bytes theirs(m.begin(), m.end());
        CO_CHECK(co_await run_kex(std::move(theirs)));
        continue;
      }
      default:
        break;
    }
    if (t == msg::kNewKeys || (t >= msg::kKexFirst && t <= msg::kKexLast)) {
      Error e{ErrorKind::Protocol, kDisconnectProtocolError, "key exchange message outside an exchange"};
      co_await disconnect(e.reason, e.message);
      error_ = e;
      co_return std::unexpected(e);
    }
    co_return m;
  }
}

void Transport::maybe_rekey() {
  // Between our NEWKEYS and the peer's the received bytes still count the old
  // keys: they must not start a second exchange.
  if (kex_active_ || exchanging_ || !kex_first_done_ || error_) return;
  if (enc_.bytes() >= cfg_.rekey_bytes || dec_.bytes() >= cfg_.rekey_bytes) rekey();
}

void Transport::rekey() {
  if (kex_active_ || exchanging_ || !kex_first_done_ || error_) return;
  // Sending fails only once the transport has ended, and then error_ holds
  // the reason every later call returns.
  if (auto s = send_kexinit(); !s) return;
}

asio::awaitable<void> Transport::rekey_timer_loop(Cancel life) {
  // The token comes in with the call: the loop may first run after the
  // transport is gone, and then it must not read a member to learn so.
  while (!life.is_cancelled() && !error_) {
    rekey_timer_.expires_at(last_kex_ + cfg_.rekey_time);
    std::error_code ec;
    co_await rekey_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (life.is_cancelled() || error_) co_return;
    if (std::chrono::steady_clock::now() >= last_kex_ + cfg_.rekey_time) {
      rekey();
      // Wait for the exchange to finish before arming again.
      while (!life.is_cancelled() && !error_ && kex_active_) co_await drained_.wait();
    }
  }
}

}  // namespace korvane::ssh::proto
