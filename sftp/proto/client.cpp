#include "sftp/proto/client.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/event.h"
#include "common/async/strand.h"
#include "common/async/wait_queue.h"

namespace korvane::sftp::proto {
namespace {

constexpr std::size_t kHeader = 9;  // length, type, request id
// DATA frames from this size on are read into their own buffer.
constexpr std::uint32_t kDirectData = 16 * 1024;
// Requests below this size are joined with their neighbours into one write.
constexpr std::size_t kJoinBelow = 16 * 1024;
// A WRITE is built only while less than this waits for the stream: the
// channel's window lets the rest out later, and until then it would be held
// here a second time beside the file's own read-ahead.
constexpr std::size_t kUnwrittenBound = 128 * 1024;
using Clock = std::chrono::steady_clock;

bool is_open_type(Type t) { return t == Type::open || t == Type::opendir; }

}  // namespace

std::optional<std::string_view> Version::extension(std::string_view name) const {
  for (const auto& [n, v] : extensions)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

Packet::Packet(Type type, std::size_t reserve) : type_(type) {
  bytes_.reserve(kHeader + reserve);
  bytes_.resize(kHeader);
}

// One request in the reply table. Its waiter and the side that completes it
// meet through `state`: whoever comes second after an abandoned open closes
// the handle it got.
struct Client::Slot {
  enum State : std::uint8_t { waiting, completed, abandoned, taken };
  std::uint32_t id = 0;
  Type type = Type::init;
  std::optional<Clock::time_point> deadline;  // set when sent, under the core's lock
  std::shared_ptr<async::Event> ready = async::Event::make();
  ClientResult<Reply> result = client_fail(ClientError::Kind::io);
  std::atomic<std::uint8_t> state{waiting};
  std::weak_ptr<Core> core;
};

struct Client::Core : std::enable_shared_from_this<Core> {
  Core(std::unique_ptr<ssh::proto::ByteStream> s, ClientOptions o)
      : stream(std::move(s)), strand(async::strand_of(stream->executor())), options(o) {}

  std::unique_ptr<ssh::proto::ByteStream> stream;
  async::Strand strand;
  ClientOptions options;

  mutable std::mutex m;
  bool ended = false;
  std::size_t depth = 1;  // requests in flight at most (under m)
  std::unordered_map<std::uint32_t, std::shared_ptr<Slot>> table;
  std::uint32_t next_id = 1;
  async::detail::WaitQueue place_waiters;
  std::deque<std::pair<std::shared_ptr<Slot>, Bytes>> outgoing;
  std::size_t unwritten = 0;  // bytes queued and not yet written to the stream
  async::detail::WaitQueue room_waiters;
  std::shared_ptr<async::Event> writer_wake, sweeper_wake;
  std::optional<Limits> limits;
  std::size_t handles = 0;
  // Open requests that timed out: a HANDLE that still comes for one is closed.
  std::unordered_set<std::uint32_t> expired_opens;
  async::Watch<bool> ended_cell{false};
  asio::steady_timer sweep_timer{strand};  // used on the strand only

  std::uint32_t fresh_id() {
    for (;;) {
      std::uint32_t id = next_id++;
      if (id != 0 && !table.contains(id)) return id;
    }
  }

  void wake(std::shared_ptr<async::Event>& ev) {
    if (auto e = std::move(ev)) e->set();
  }

  // Queues a slot's packet; the caller holds the lock.
  void enqueue(std::shared_ptr<Slot> slot, Bytes bytes) {
    table[slot->id] = slot;
    if (is_open_type(slot->type)) ++handles;  // until answered without a handle
    unwritten += bytes.size();
    outgoing.emplace_back(std::move(slot), std::move(bytes));
    wake(writer_wake);
  }

  // `n` queued bytes reached the stream.
  void written(std::size_t n) {
    std::lock_guard l(m);
    unwritten -= std::min(n, unwritten);
    if (unwritten < kUnwrittenBound) room_waiters.wake_all();
  }

  // A CLOSE that nobody waits for (a handle whose opener went away); past the
  // pipeline limit, since it only ever frees the server.
  // `counted`: the handle is still in `handles` (its open was answered).
  void close_orphan(std::string_view handle, bool counted) {
    Packet p(Type::close, handle.size() + 4);
    p.writer().string(handle);
    std::lock_guard l(m);
    if (ended) return;
    auto slot = std::make_shared<Slot>();
    slot->id = fresh_id();
    slot->type = Type::close;
    slot->state = Slot::abandoned;
    auto& b = p.bytes();
    wire::store_be32(b.data(), std::uint32_t(b.size() - 4));
    b[4] = std::uint8_t(Type::close);
    wire::store_be32(b.data() + 5, slot->id);
    if (!counted) ++handles;  // the CLOSE's answer takes it off
    enqueue(std::move(slot), std::move(b));
  }

  // Takes a slot out of the table (the lock is held); nullptr when it is gone.
  // `handle_reply`: the answer carries a handle (an open's stays counted).
  std::shared_ptr<Slot> take(std::uint32_t id, bool handle_reply) {
    auto it = table.find(id);
    if (it == table.end()) return nullptr;
    auto slot = std::move(it->second);
    table.erase(it);
    if ((is_open_type(slot->type) && !handle_reply) || slot->type == Type::close) --handles;
    place_waiters.wake_one();
    return slot;
  }

  // Completes a slot taken out of the table.
  void complete(const std::shared_ptr<Slot>& slot, ClientResult<Reply> result) {
    const bool handle_reply = result && result->type == Type::handle && is_open_type(slot->type);
    std::optional<std::string> orphan;
    if (handle_reply) {
      wire::Reader r(result->body);
      orphan = std::string(r.text());
    }
    slot->result = std::move(result);
    std::uint8_t expect = Slot::waiting;
    if (!slot->state.compare_exchange_strong(expect, Slot::completed)) {
      // Abandoned: nobody will read this reply.
      if (orphan) close_orphan(*orphan, true);
      slot->result = client_fail(ClientError::Kind::io);
    }
    slot->ready->set();
  }

  void end() {
    std::unordered_map<std::uint32_t, std::shared_ptr<Slot>> failed;
    {
      std::lock_guard l(m);
      if (ended) return;
      ended = true;
      failed.swap(table);
      outgoing.clear();
      unwritten = 0;
      handles = 0;
      place_waiters.wake_all();
      room_waiters.wake_all();
      wake(writer_wake);
      wake(sweeper_wake);
    }
    sweep_timer.cancel();  // every caller of end() runs on the strand
    for (auto& [id, slot] : failed) complete(slot, client_fail(ClientError::Kind::io, "session ended"));
    ended_cell.set(true);
  }

  void handle_frame(ByteView frame) {
    const auto type = Type(frame[0]);
    std::uint32_t id = 0;
    ByteView body;
    if (type == Type::version) {
      body = frame.subspan(1);
    } else {
      if (frame.size() < 5) {
        end();
        return;
      }
      id = wire::load_be32(frame.data() + 1);
      body = frame.subspan(5);
    }
    std::shared_ptr<Slot> slot;
    bool orphan_open = false;
    {
      std::lock_guard l(m);
      slot = take(id, type == Type::handle);
      if (!slot) orphan_open = expired_opens.erase(id) && type == Type::handle;
    }
    if (!slot) {
      // A late reply: dropped, but a handle it brings is closed.
      if (orphan_open) {
        wire::Reader r(body);
        close_orphan(r.text(), false);
      }
      return;
    }
    if (type == Type::data) {
      // A DATA reply keeps the data alone: the length field goes here.
      wire::Reader rd(body);
      const std::uint32_t n = rd.u32();
      if (!rd.ok() || rd.remaining() < n) {
        complete(slot, client_fail(ClientError::Kind::unexpected, "bad data reply"));
        return;
      }
      body = body.subspan(4, n);
    }
    complete(slot, Reply{type, Bytes(body.begin(), body.end())});
  }

  // A DATA reply read straight into its own buffer.
  void deliver_data(std::uint32_t id, Bytes data) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard l(m);
      slot = take(id, false);
    }
    if (slot) complete(slot, Reply{Type::data, std::move(data)});
  }

  // When `partial` (the unread bytes) begins a large DATA frame whose data
  // ends it: the data's length. Such data is read from the stream into its
  // own buffer, not through the frame buffer and two more copies.
  std::optional<std::uint32_t> direct_data(ByteView partial) const {
    constexpr std::size_t kHead = 4 + 1 + 4 + 4;
    if (partial.size() < kHead || Type(partial[4]) != Type::data) return std::nullopt;
    const std::uint32_t len = wire::load_be32(partial.data());
    const std::uint32_t n = wire::load_be32(partial.data() + 9);
    if (len < kDirectData || std::uint64_t(n) + 9 != len) return std::nullopt;
    return n;
  }

  asio::awaitable<void> reader() {
    auto self = shared_from_this();
    // Left uninitialised: replies are mostly small, and only the pages they
    // reach become resident.
    const std::size_t cap = std::max<std::size_t>(options.max_incoming + 4, 2 * options.read_size);
    auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
    std::size_t have = 0;
    try {
      for (;;) {
        std::error_code ec;
        std::span<std::uint8_t> room(buf.get() + have, cap - have);
        std::size_t n = co_await stream->read_some(room, ec);
        if (n == 0) break;
        have += n;
        std::size_t pos = 0;
        bool broken = false;
        while (have - pos >= 4) {
          const std::uint32_t len = wire::load_be32(buf.get() + pos);
          if (len == 0 || len > options.max_incoming) {
            broken = true;
            break;
          }
          if (have - pos - 4 < len) break;
          handle_frame(ByteView(buf.get() + pos + 4, len));
          pos += 4 + len;
        }
        if (broken) break;
        if (auto data_len = direct_data(ByteView(buf.get() + pos, have - pos))) {
          const std::uint32_t id = wire::load_be32(buf.get() + pos + 5);
          Bytes data(*data_len);
          std::size_t got = have - pos - 13;  // less than n: the frame is not all here
          std::memcpy(data.data(), buf.get() + pos + 13, got);
          have = pos;
          while (got < data.size()) {
            std::size_t k = co_await stream->read_some(std::span(data.data() + got, data.size() - got), ec);
            if (k == 0) break;
            got += k;
          }
          if (got < data.size()) break;
          deliver_data(id, std::move(data));
        }
        if (pos) {
          std::memmove(buf.get(), buf.get() + pos, have - pos);
          have -= pos;
        }
      }
    } catch (...) {
    }
    end();
  }

  asio::awaitable<void> writer() {
    auto self = shared_from_this();
    std::vector<std::pair<std::shared_ptr<Slot>, Bytes>> batch;
    Bytes joined;
    try {
      for (;;) {
        std::shared_ptr<async::Event> ev;
        {
          std::lock_guard l(m);
          if (ended) break;
          if (outgoing.empty()) {
            writer_wake = async::Event::make();
            ev = writer_wake;
          } else {
            batch.assign(std::make_move_iterator(outgoing.begin()), std::make_move_iterator(outgoing.end()));
            outgoing.clear();
            if (options.request_timeout.count() > 0) {
              const auto at = Clock::now() + options.request_timeout;
              for (auto& [slot, bytes] : batch)
                if (!slot->deadline) slot->deadline = at;
              wake(sweeper_wake);
            }
          }
        }
        if (ev) {
          (void)co_await ev->wait();
          continue;
        }
        // Small requests go out joined, one write for the lot; a large one
        // (a WRITE's data) goes as it is: joining it would copy every byte
        // and hold the batch twice while the window lets it out.
        std::error_code ec;
        for (std::size_t i = 0; i < batch.size() && !ec;) {
          if (batch[i].second.size() >= kJoinBelow || i + 1 == batch.size() ||
              batch[i + 1].second.size() >= kJoinBelow) {
            co_await stream->write_all(batch[i].second, ec);
            written(batch[i].second.size());
            Bytes().swap(batch[i++].second);
            continue;
          }
          joined.clear();
          for (; i < batch.size() && batch[i].second.size() < kJoinBelow; ++i) {
            auto& bytes = batch[i].second;
            joined.insert(joined.end(), bytes.begin(), bytes.end());
            Bytes().swap(bytes);
          }
          co_await stream->write_all(joined, ec);
          written(joined.size());
        }
        batch.clear();
        if (ec) break;
      }
    } catch (...) {
    }
    end();
  }

  // Fails requests whose time limit passed; sleeps while nothing is in flight.
  asio::awaitable<void> sweeper() {
    auto self = shared_from_this();
    auto& timer = sweep_timer;
    try {
      for (;;) {
        std::shared_ptr<async::Event> ev;
        std::optional<Clock::time_point> first;
        {
          std::lock_guard l(m);
          if (ended) break;
          for (const auto& [id, slot] : table)
            if (slot->deadline && (!first || *slot->deadline < *first)) first = slot->deadline;
          if (!first) {
            sweeper_wake = async::Event::make();
            ev = sweeper_wake;
          }
        }
        if (ev) {
          (void)co_await ev->wait();
          continue;
        }
        timer.expires_at(*first);
        (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        std::vector<std::shared_ptr<Slot>> expired;
        {
          std::lock_guard l(m);
          const auto now = Clock::now();
          std::vector<std::uint32_t> ids;
          for (const auto& [id, slot] : table)
            if (slot->deadline && *slot->deadline <= now) ids.push_back(id);
          for (auto id : ids) {
            auto slot = take(id, false);
            if (is_open_type(slot->type)) expired_opens.insert(id);
            expired.push_back(std::move(slot));
          }
        }
        for (auto& slot : expired) complete(slot, client_fail(ClientError::Kind::timeout));
      }
    } catch (...) {
    }
  }

  void shutdown() {
    end();
    stream->close();
  }
};

std::shared_ptr<Client> Client::start(std::unique_ptr<ssh::proto::ByteStream> stream, ClientOptions options) {
  if (options.depth == 0) options.depth = 1;
  auto core = std::make_shared<Core>(std::move(stream), options);
  core->depth = options.depth;
  asio::co_spawn(core->strand, core->reader(), asio::detached);
  asio::co_spawn(core->strand, core->writer(), asio::detached);
  if (options.request_timeout.count() > 0) asio::co_spawn(core->strand, core->sweeper(), asio::detached);
  return std::shared_ptr<Client>(new Client(std::move(core), options));
}

Client::~Client() {
  auto core = core_;
  asio::post(core->strand, [core] { core->shutdown(); });
}

Client::Pending& Client::Pending::operator=(Pending&& o) noexcept {
  if (this != &o) {
    Pending gone(std::move(*this));
    slot_ = std::move(o.slot_);
  }
  return *this;
}

Client::Pending::~Pending() {
  if (!slot_) return;
  std::uint8_t expect = Slot::waiting;
  if (slot_->state.compare_exchange_strong(expect, Slot::abandoned)) return;
  // Completed but never read: a handle in it would be lost.
  if (expect == Slot::completed && slot_->result && slot_->result->type == Type::handle &&
      is_open_type(slot_->type)) {
    if (auto core = slot_->core.lock()) {
      wire::Reader r(slot_->result->body);
      core->close_orphan(r.text(), true);
    }
  }
}

asio::awaitable<ClientResult<Reply>> Client::Pending::reply() {
  auto slot = slot_;
  if (!slot) co_return client_fail(ClientError::Kind::io);
  auto ready = slot->ready;
  if (!co_await ready->wait()) async::throw_aborted();
  if (slot->state.load() != Slot::completed) co_return client_fail(ClientError::Kind::io);
  slot->state = Slot::taken;
  slot_.reset();
  co_return std::move(slot->result);
}

void Client::set_depth(std::size_t depth) {
  std::lock_guard l(core_->m);
  core_->depth = std::max<std::size_t>(depth, 1);
  core_->place_waiters.wake_all();
}

ClientResult<void> Client::check_size(const Packet& p) const {
  std::lock_guard l(core_->m);
  if (core_->limits && core_->limits->max_packet_length &&
      p.bytes().size() - 4 > *core_->limits->max_packet_length)
    return client_fail(ClientError::Kind::limit, "request larger than the server's packet limit");
  return {};
}

asio::awaitable<ClientResult<Client::Pending>> Client::send(Packet packet) {
  auto core = core_;
  auto size_ok = check_size(packet);
  CO_VALUE(size_ok);
  const Type type = packet.type();
  Bytes bytes = std::move(packet.bytes());
  if (type == Type::init) bytes.erase(bytes.begin() + 5, bytes.begin() + kHeader);
  for (;;) {
    std::shared_ptr<async::Event> ev;
    {
      std::lock_guard l(core->m);
      if (core->ended) co_return client_fail(ClientError::Kind::io, "session ended");
      if (core->table.size() < core->depth) {
        if (is_open_type(type) && core->limits && core->limits->max_open_handles &&
            core->handles >= *core->limits->max_open_handles)
          co_return client_fail(ClientError::Kind::limit, "the server's open-handle limit is reached");
        auto slot = std::make_shared<Slot>();
        slot->id = type == Type::init ? 0 : core->fresh_id();
        slot->type = type;
        slot->core = core;
        wire::store_be32(bytes.data(), std::uint32_t(bytes.size() - 4));
        bytes[4] = std::uint8_t(type);
        if (type != Type::init) wire::store_be32(bytes.data() + 5, slot->id);
        core->enqueue(slot, std::move(bytes));
        co_return Pending(std::move(slot));
      }
      ev = core->place_waiters.park();
    }
    if (!co_await ev->wait()) {
      std::lock_guard l(core->m);
      if (core->place_waiters.leave(ev)) core->place_waiters.wake_one();
      async::throw_aborted();
    }
  }
}

asio::awaitable<ClientResult<void>> Client::room_to_queue() {
  auto core = core_;
  for (;;) {
    std::shared_ptr<async::Event> ev;
    {
      std::lock_guard l(core->m);
      if (core->ended) co_return client_fail(ClientError::Kind::io, "session ended");
      if (core->unwritten < kUnwrittenBound) co_return ClientResult<void>{};
      ev = core->room_waiters.park();
    }
    if (!co_await ev->wait()) {
      std::lock_guard l(core->m);
      if (core->room_waiters.leave(ev)) core->room_waiters.wake_one();
      async::throw_aborted();
    }
  }
}

asio::awaitable<ClientResult<Reply>> Client::request(Packet packet) {
  auto sent = co_await send(std::move(packet));
  auto pending = CO_VALUE(sent);
  co_return co_await pending.reply();
}

void Client::set_limits(const Limits& limits) {
  std::lock_guard l(core_->m);
  core_->limits = limits;
}

std::optional<Limits> Client::limits() const {
  std::lock_guard l(core_->m);
  return core_->limits;
}

bool Client::ended() const {
  std::lock_guard l(core_->m);
  return core_->ended;
}

async::Watch<bool>& Client::ended_watch() { return core_->ended_cell; }

std::size_t Client::open_handles() const {
  std::lock_guard l(core_->m);
  return core_->handles;
}

}  // namespace korvane::sftp::proto
