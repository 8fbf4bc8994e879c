// Channel message stream and flow control (windows both ways).
#include "ssh/proto/channel.h"

#include <algorithm>
#include <cstring>

#include "common/async/timeout.h"
#include "common/secret.h"
#include "ssh/proto/connection.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {
// Incoming data is coalesced into chunks of this size (one allocation each).
constexpr std::size_t kChunk = 128 * 1024;
}  // namespace

Channel::Channel(Client& client, std::uint32_t local_id, std::uint32_t window)
    : client_(&client),
      local_id_(local_id),
      window_max_(window),
      give_back_at_(std::max<std::uint32_t>(1, window / 2)),
      local_window_(window),
      life_(client.life_token()) {}

Channel::~Channel() = default;

void Channel::push(ChannelMessage m) {
  queue_.push_back(std::move(m));
  incoming_.notify_all();
}

void Channel::on_confirm(std::uint32_t remote_id, std::uint32_t window, std::uint32_t max_packet, bool announce) {
  remote_id_ = remote_id;
  remote_window_ = window;
  remote_window_peak_ = window;
  remote_max_packet_ = max_packet;
  state_ = ChannelState::Open;
  if (announce) push({ChannelMessage::Kind::OpenConfirmation, {}});
  if (abandoned_) (void)close();
}

void Channel::on_open_failure(std::uint32_t reason, std::string description) {
  state_ = ChannelState::Failed;
  ChannelMessage m{ChannelMessage::Kind::OpenFailure, {}};
  m.code = reason;
  m.text = std::move(description);
  push(std::move(m));
}

Expected<void> Channel::on_data(ByteView data, std::optional<std::uint32_t> ext_type) {
  if (data.size() > local_window_) return fail(ErrorKind::Protocol, "channel window exceeded");
  if (eof_received_ || close_received_) return fail(ErrorKind::Protocol, "channel data after end of file");
  // Empty data is legal and carries nothing: queued, it would wake a reader
  // with nothing to copy.
  if (data.empty()) return {};
  local_window_ -= std::uint32_t(data.size());
  auto kind = ext_type ? ChannelMessage::Kind::ExtendedData : ChannelMessage::Kind::Data;
  std::uint32_t code = ext_type.value_or(0);
  // Coalesce into the last queued chunk of the same stream to keep the queue
  // short, so a relay writes whole chunks. One lent out may grow only within
  // its room: its bytes must stay where they are.
  const bool lent_back = lent_ && queue_.size() == 1;
  if (!queue_.empty() && queue_.back().kind == kind && queue_.back().code == code &&
      queue_.back().data.size() + data.size() <= kChunk &&
      (!lent_back || queue_.back().data.size() + data.size() <= queue_.back().data.capacity())) {
    auto& d = queue_.back().data;
    d.insert(d.end(), data.begin(), data.end());
    incoming_.notify_all();
  } else {
    ChannelMessage m{kind, {}};
    if (data.size() >= 16 * 1024) {
      // The chunk a reader emptied last, if any: a steady stream then
      // allocates nothing, and the heap is not trimmed and faulted in again.
      if (spare_chunk_.capacity() >= kChunk) m.data.swap(spare_chunk_);
      else m.data.reserve(kChunk);
    }
    m.data.assign(data.begin(), data.end());
    m.code = code;
    push(std::move(m));
  }
  return {};
}

void Channel::on_window_adjust(std::uint32_t add) {
  std::uint64_t w = std::uint64_t(remote_window_) + add;
  remote_window_ = w > 0xffffffffu ? 0xffffffffu : std::uint32_t(w);
  remote_window_peak_ = std::max(remote_window_peak_, remote_window_);
  edge_waited_ = false;
  ChannelMessage m{ChannelMessage::Kind::WindowAdjusted, {}};
  m.code = add;
  push(std::move(m));
  window_.notify_all();
}

void Channel::on_eof() {
  eof_received_ = true;
  push({ChannelMessage::Kind::Eof, {}});
}

void Channel::on_close() {
  close_received_ = true;
  (void)seal();  // the peer is done with the channel: what is gathered is dropped
  state_ = ChannelState::Closed;
  if (!close_sent_) (void)close();
  push({ChannelMessage::Kind::Close, {}});
  window_.notify_all();
}

void Channel::on_reply(bool success) {
  push({success ? ChannelMessage::Kind::RequestSuccess : ChannelMessage::Kind::RequestFailure, {}});
}

void Channel::on_request(std::string_view name, bool want_reply, Reader& r) {
  if (name == "exit-status") {
    std::uint32_t status = r.u32();
    if (r.ok()) {
      exit_status_ = status;
      ChannelMessage m{ChannelMessage::Kind::ExitStatus, {}};
      m.code = status;
      push(std::move(m));
    }
  } else if (name == "exit-signal") {
    ChannelMessage m{ChannelMessage::Kind::ExitSignal, {}};
    m.text = r.text();
    m.core_dumped = r.boolean();
    m.message = r.text();
    r.text();
    if (r.ok()) push(std::move(m));
  }
  if (want_reply && !life_.is_cancelled() && !close_sent_) {
    // Nothing else the server may ask of a client channel is supported.
    Writer w = client_->tx().begin(msg::kChannelFailure);
    w.u32(remote_id_);
    (void)client_->tx().commit();
  }
}

void Channel::on_connection_end() {
  gone_ = true;
  (void)seal();
  if (state_ == ChannelState::Opening) state_ = ChannelState::Failed;
  incoming_.notify_all();
  window_.notify_all();
}

asio::awaitable<std::optional<ChannelMessage>> Channel::next_message(Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  auto self = shared_from_this();
  std::optional<async::Deadline> dl;  // only when there is something to wait for
  while (queue_.empty()) {
    if (gone_ || life.is_cancelled() || (close_received_ && queue_.empty())) co_return std::nullopt;
    if (!dl) dl.emplace(client_->tx().executor(), cancel, limit);
    Cancel token = dl->token();
    if (!co_await incoming_.wait(token)) co_return std::nullopt;
  }
  ChannelMessage m = std::move(queue_.front());
  queue_.pop_front();
  if (front_offset_ && (m.kind == ChannelMessage::Kind::Data || m.kind == ChannelMessage::Kind::ExtendedData)) {
    m.data.erase(m.data.begin(), m.data.begin() + std::ptrdiff_t(front_offset_));
  }
  front_offset_ = 0;
  if (m.kind == ChannelMessage::Kind::Data || m.kind == ChannelMessage::Kind::ExtendedData) consumed(m.data.size());
  co_return m;
}

asio::awaitable<Expected<bool>> Channel::wait_reply(Cancel cancel, async::TimeLimit limit) {
  auto self = shared_from_this();
  async::Deadline dl(client_->tx().executor(), cancel, limit);
  while (true) {
    Cancel token = dl.token();
    auto m = co_await next_message(token);
    if (!m && dl.stopped()) co_return std::unexpected(stopped(dl, "channel request"));
    if (!m) co_return fail(ErrorKind::HangUp, "channel ended while waiting for a reply");
    if (m->kind == ChannelMessage::Kind::WindowAdjusted) continue;
    if (m->kind == ChannelMessage::Kind::RequestSuccess) co_return true;
    if (m->kind == ChannelMessage::Kind::RequestFailure) co_return false;
    co_return fail(ErrorKind::Protocol, "unexpected channel message while waiting for a reply");
  }
}

asio::awaitable<std::size_t> Channel::read_some(std::span<std::uint8_t> buf, Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  auto self = shared_from_this();
  std::optional<async::Deadline> dl;
  using K = ChannelMessage::Kind;
  while (true) {
    // A byte-stream reader is the channel's only consumer: what it passes
    // over is consumed too. Standard error left queued would hold its share
    // of the window for ever (the server stops sending once it is spent),
    // and skipped messages would pile up in front of the data.
    std::size_t got = 0;
    while (!queue_.empty()) {
      auto& m = queue_.front();
      if (m.kind == K::Data) {
        // Every queued message that fits goes in this one call: a reader of
        // large replies (SFTP data) resumes once per buffer, not per packet.
        std::size_t n = std::min(buf.size() - got, m.data.size() - front_offset_);
        if (n) std::memcpy(buf.data() + got, m.data.data() + front_offset_, n);
        front_offset_ += n;
        got += n;
        if (front_offset_ == m.data.size()) {
          front_offset_ = 0;
          pop_front();
        }
        if (got == buf.size()) break;
        continue;
      }
      if (m.kind == K::Eof || m.kind == K::Close) break;
      if (m.kind == K::ExtendedData) pass_over_error(m);
      front_offset_ = 0;
      pop_front();
    }
    if (got) {
      consumed(got);
      co_return got;
    }
    if (!queue_.empty()) co_return 0;  // at the end or the close
    if (gone_ || life.is_cancelled() || close_received_ || eof_received_) co_return 0;
    if (!dl) dl.emplace(client_->tx().executor(), cancel, limit);
    Cancel token = dl->token();
    if (!co_await incoming_.wait(token)) co_return 0;
  }
}

void Channel::pass_over_error(const ChannelMessage& m) {
  const std::size_t n = m.data.size() - front_offset_;
  if (m.code == 1 && error_kept_.size() < error_keep_) {
    const std::size_t take = std::min(n, error_keep_ - error_kept_.size());
    error_kept_.append(reinterpret_cast<const char*>(m.data.data() + front_offset_), take);
  }
  consumed(n);
}

asio::awaitable<ByteView> Channel::borrow(Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  auto self = shared_from_this();
  std::optional<async::Deadline> dl;
  using K = ChannelMessage::Kind;
  while (true) {
    // What passes over is consumed, as read_some does.
    while (!queue_.empty()) {
      auto& m = queue_.front();
      if (m.kind == K::Data && front_offset_ < m.data.size()) {
        lent_ = true;
        co_return ByteView(m.data).subspan(front_offset_);
      }
      if (m.kind == K::Eof || m.kind == K::Close) co_return ByteView{};
      if (m.kind == K::ExtendedData) pass_over_error(m);
      front_offset_ = 0;
      pop_front();
    }
    if (gone_ || life.is_cancelled() || close_received_ || eof_received_) co_return ByteView{};
    if (!dl) dl.emplace(client_->tx().executor(), cancel, limit);
    Cancel token = dl->token();
    if (!co_await incoming_.wait(token)) co_return ByteView{};
  }
}

void Channel::give_back(std::size_t n) {
  if (!lent_) return;
  lent_ = false;
  if (queue_.empty() || queue_.front().kind != ChannelMessage::Kind::Data) return;
  auto& m = queue_.front();
  n = std::min(n, m.data.size() - front_offset_);
  front_offset_ += n;
  if (front_offset_ == m.data.size()) {
    front_offset_ = 0;
    pop_front();
  }
  consumed(n);
}

void Channel::recycle(Bytes&& chunk) {
  if (chunk.capacity() < kChunk || spare_chunk_.capacity() != 0) return;
  chunk.clear();
  spare_chunk_.swap(chunk);
}

void Channel::pop_front() {
  auto& d = queue_.front().data;
  if (d.capacity() >= kChunk && spare_chunk_.capacity() == 0) {
    d.clear();
    spare_chunk_.swap(d);
  }
  queue_.pop_front();
}

void Channel::consumed(std::size_t n) {
  if (life_.is_cancelled() || close_sent_) return;
  unacked_ += std::uint32_t(n);
  // Give the window back in steps: one adjust per half window unless the
  // reader asked for smaller ones.
  if (unacked_ >= give_back_at_) {
    Writer w = client_->tx().begin(msg::kChannelWindowAdjust);
    w.u32(remote_id_).u32(unacked_);
    (void)client_->tx().commit();
    local_window_ += unacked_;
    unacked_ = 0;
  }
}

asio::awaitable<Expected<void>> Channel::write(ByteView data, Cancel cancel, async::TimeLimit limit) {
  auto life = life_;
  auto self = shared_from_this();
  std::optional<async::Deadline> dl;
  while (!data.empty()) {
    if (life.is_cancelled() || gone_) co_return fail(ErrorKind::HangUp, "connection ended");
    if (close_sent_ || close_received_ || eof_sent_) co_return fail(ErrorKind::Closed, "channel closed");
    if (remote_window_ == 0 || !client_->tx().writable()) {
      if (!dl) dl.emplace(client_->tx().executor(), cancel, limit);
      if (dl->stopped()) co_return std::unexpected(stopped(*dl, "channel write"));
    }
    if (remote_window_ == 0) {
      Cancel token = dl->token();
      if (!co_await window_.wait(token) && !life.is_cancelled()) co_return std::unexpected(stopped(*dl, "channel write"));
      continue;
    }
    if (!client_->tx().writable()) {
      Cancel token = dl->token();
      auto w = co_await client_->tx().wait_writable(token);
      if (life.is_cancelled()) co_return fail(ErrorKind::HangUp, "connection ended");
      if (!w) co_return w;
      continue;
    }
    std::size_t max_chunk = std::min<std::size_t>(remote_max_packet_ ? remote_max_packet_ : kLocalMaxPacket, 32768);
    // At the window's edge with much of it in flight, the peer gives it back
    // in steps as it consumes: waiting a moment for room for a whole packet
    // spares it a packet's work for a part of one. A peer that gives nothing
    // back before the window is spent gets the part after kEdgeWait.
    const std::uint32_t in_flight = remote_window_peak_ - remote_window_;
    if (remote_window_ < max_chunk && data.size() > remote_window_ && gathered_.empty() && !edge_waited_ &&
        remote_window_peak_ >= 4 * max_chunk && in_flight >= remote_window_peak_ / 2) {
      if (!dl) dl.emplace(client_->tx().executor(), cancel, limit);
      Cancel token = dl->token();
      edge_waited_ = true;
      auto woke = co_await async::with_timeout(window_.wait(token), kEdgeWait);
      if (life.is_cancelled()) co_return fail(ErrorKind::HangUp, "connection ended");
      if (woke && !*woke) co_return std::unexpected(stopped(*dl, "channel write"));
      continue;
    }
    // Whole packets straight into the send buffer until it is full.
    while (!data.empty() && remote_window_ > 0 && client_->tx().writable()) {
      const std::size_t room = std::min(std::size_t(remote_window_), max_chunk);
      // The writer is busy, so nothing sealed now leaves before its next
      // batch: a write smaller than a packet waits there as plain data and
      // the next ones join it, which spares the peer a packet per write.
      if (client_->tx().writer_busy() && (!gathered_.empty() || data.size() < room)) {
        std::size_t n = std::min({data.size(), std::size_t(remote_window_), max_chunk - gathered_.size()});
        if (gathered_.empty()) {
          client_->gather(shared_from_this());
          gathered_.reserve(max_chunk);
        }
        gathered_.insert(gathered_.end(), data.begin(), data.begin() + std::ptrdiff_t(n));
        remote_window_ -= std::uint32_t(n);
        data = data.subspan(n);
        if (gathered_.size() >= max_chunk) CO_CHECK(seal());
        continue;
      }
      CO_CHECK(seal());
      std::size_t n = std::min(data.size(), room);
      Writer wr = client_->tx().begin(msg::kChannelData);
      wr.u32(remote_id_).string(data.first(n));
      CO_CHECK(client_->tx().commit());
      remote_window_ -= std::uint32_t(n);
      data = data.subspan(n);
    }
  }
  co_return Expected<void>{};
}

Expected<void> Channel::seal() {
  if (gathered_.empty()) return {};
  if (life_.is_cancelled() || gone_ || close_sent_ || close_received_) {
    secure_zero(gathered_.data(), gathered_.size());
    Bytes().swap(gathered_);
    return {};
  }
  Writer wr = client_->tx().begin(msg::kChannelData);
  wr.u32(remote_id_).string(gathered_);
  // Typed text passes through here too: nothing of it stays behind. The
  // room goes too, so an idle channel holds none.
  secure_zero(gathered_.data(), gathered_.size());
  Bytes().swap(gathered_);
  return client_->tx().commit();
}

Expected<void> Channel::send_eof() {
  if (life_.is_cancelled()) return fail(ErrorKind::HangUp, "connection ended");
  if (eof_sent_ || close_sent_) return {};
  TRY(seal());
  eof_sent_ = true;
  Writer w = client_->tx().begin(msg::kChannelEof);
  w.u32(remote_id_);
  return client_->tx().commit();
}

Expected<void> Channel::close() {
  if (life_.is_cancelled()) return fail(ErrorKind::HangUp, "connection ended");
  if (close_sent_ || state_ == ChannelState::Opening || state_ == ChannelState::Failed) return {};
  (void)seal();  // the data written before the close goes first
  close_sent_ = true;
  Writer w = client_->tx().begin(msg::kChannelClose);
  w.u32(remote_id_);
  auto r = client_->tx().commit();
  if (close_received_) client_->release(local_id_);
  window_.notify_all();
  return r;
}

}  // namespace korvane::ssh::proto
