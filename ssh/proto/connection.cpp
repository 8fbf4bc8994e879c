// Dispatcher and channel table of the connection protocol.
#include "ssh/proto/connection.h"

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {
// Data a channel's reader may leave unread before the dispatcher lets it run
// after each packet: one read from the socket brings up to ten packets, and
// a reader that got its turn only after all of them let the queue fill its
// whole window (2 MiB of memory under a steady download).
constexpr std::uint32_t kReaderBehind = 8 * kLocalMaxPacket;
}  // namespace

// The constructor is private, which rules out make_shared. The client must be owned by a
// shared_ptr because its coroutines call shared_from_this().
std::shared_ptr<Client> Client::create(std::unique_ptr<Transport> t, ClientConfig cfg) {
  return std::shared_ptr<Client>(new Client(std::move(t), cfg));
}

Client::Client(std::unique_ptr<Transport> t, ClientConfig cfg)
    : transport_(std::move(t)),
      cfg_(cfg) {
  transport_->set_before_write([this] { seal_gathered(); });
}

Client::~Client() {
  // The hook captures a bare this, so it is removed before anything else is torn down.
  transport_->set_before_write({});
  gathering_.clear();
  life_.cancel();
  for (auto& [id, ch] : channels_) ch->on_connection_end();
  transport_->close();
}

void Client::start() {
  if (started_) return;
  started_ = true;
  asio::co_spawn(transport_->executor(), run(), asio::detached);
  if (cfg_.keepalive_interval.count() > 0) asio::co_spawn(transport_->executor(), keepalive_loop(), asio::detached);
}

asio::awaitable<void> Client::run() {
  // Keeps the client alive for as long as the dispatcher runs, even after the last outside handle
  // is gone.
  auto self = shared_from_this();
  while (true) {
    auto m = co_await transport_->next_message();
    if (!m) break;
    auto d = dispatch(*m);
    if (!d) {
      Error why = d.error();
      co_await transport_->fail_connection(why);
      break;
    }
    // Posting to the executor and waiting puts the dispatcher behind work already queued there,
    // which gives the channel's reader its turn. The exchange clears the flag, so one backlog
    // report costs one pause.
    if (std::exchange(backlogged_, false)) co_await asio::post(transport_->executor(), asio::use_awaitable);
  }
  // Set before the notifications below, so that a woken wait_end() finds its loop condition false.
  ended_ = true;
  gathering_.clear();
  for (auto& [id, ch] : channels_) ch->on_connection_end();
  // Requests still waiting are marked done with no reply stored, which tells them apart from
  // answered ones.
  for (auto& g : globals_) g->done = true;
  globals_.clear();
  replies_.notify_all();
  end_.notify_all();
}

asio::awaitable<Error> Client::wait_end(Cancel cancel, async::TimeLimit limit) {
  auto self = shared_from_this();
  async::Deadline dl(transport_->executor(), cancel, limit);
  // Once started, waiting goes on until run() has finished its cleanup, even if the transport is
  // already dead. If never started, a dead transport ends the wait at once, since no dispatcher
  // would signal end_.
  while (!ended_ && (transport_->alive() || started_)) {
    Cancel token = dl.token();
    if (!co_await end_.wait(token)) co_return stopped(dl, "waiting for the end of the connection");
  }
  co_return transport_->error().value_or(Error{ErrorKind::Closed, 0, "connection closed"});
}

asio::awaitable<void> Client::disconnect(std::uint32_t reason, std::string_view description,
                                         std::string_view language) {
  auto self = shared_from_this();
  co_await transport_->disconnect(reason, description, language);
}

// Ids in use are skipped, which matters once the 32-bit counter wraps from 4294967295 to 0 while
// old channels are still open. The table holds its own reference until release().
std::shared_ptr<Channel> Client::new_channel(std::uint32_t window) {
  while (channels_.count(next_id_)) ++next_id_;
  auto ch = std::make_shared<Channel>(*this, next_id_++, window);
  channels_[ch->local_id()] = ch;
  return ch;
}

void Client::release(std::uint32_t local_id) { channels_.erase(local_id); }

void Client::seal_gathered() {
  if (gathering_.empty()) return;
  // The list is moved out first, so a gather() during the loop goes into the next round instead of
  // changing the vector being walked.
  auto due = std::move(gathering_);
  gathering_.clear();
  // A failed seal means the transport ended: its error is what callers see.
  for (auto& ch : due) (void)ch->seal();
}

namespace {
// The caller's reference: dropping the last one closes the channel.
struct UserRef {
  std::shared_ptr<Channel> ch;
  ~UserRef() {
    if (ch) ch->abandon();
  }
};
}  // namespace

// The returned pointer shares ownership of the UserRef but points at the channel. The reference in
// channels_ therefore does not count: abandon() runs when the caller's last copy goes, while the
// table can still keep the channel for the closing exchange.
std::shared_ptr<Channel> Client::user_handle(const std::shared_ptr<Channel>& ch) {
  auto ref = std::make_shared<UserRef>();
  ref->ch = ch;
  return std::shared_ptr<Channel>(ref, ch.get());
}

asio::awaitable<Expected<std::shared_ptr<Channel>>> Client::open_channel(std::string_view type, ByteView extra,
                                                                         Cancel cancel, async::TimeLimit limit,
                                                                         std::uint32_t window) {
  auto self = shared_from_this();
  if (!transport_->alive()) co_return std::unexpected(*transport_->error());
  // The channel is in the table before the open is sent, so that the reply can find it by id. If
  // the commit fails no reply will come, and the entry is taken out again.
  auto ch = new_channel(window);
  Writer w = transport_->begin(msg::kChannelOpen);
  w.string(type).u32(ch->local_id()).u32(ch->window_max()).u32(kLocalMaxPacket).raw(extra);
  if (auto c = transport_->commit(); !c) {
    release(ch->local_id());
    co_return std::unexpected(c.error());
  }
  auto handle = user_handle(ch);
  async::Deadline dl(transport_->executor(), cancel, limit);
  Cancel token = dl.token();
  // The answer reaches the channel through dispatch(), so messages must be dispatched while this
  // waits.
  auto m = co_await ch->next_message(token);
  // Dropping `handle` closes the channel once the server confirms it.
  if (!m && dl.stopped()) co_return std::unexpected(stopped(dl, "channel open"));
  if (!m) co_return std::unexpected(transport_->error().value_or(Error{ErrorKind::HangUp, 0, "connection ended"}));
  if (m->kind == ChannelMessage::Kind::OpenConfirmation) co_return handle;
  // dispatch() has already released the id by now.
  if (m->kind == ChannelMessage::Kind::OpenFailure) co_return fail(ErrorKind::Refused, m->text, m->code);
  co_return fail(ErrorKind::Protocol, "unexpected channel message while opening");
}

asio::awaitable<Expected<std::shared_ptr<Channel>>> Client::open_session(Cancel cancel, async::TimeLimit limit,
                                                                         std::uint32_t window) {
  co_return co_await open_channel("session", {}, std::move(cancel), limit, window);
}

asio::awaitable<Expected<std::shared_ptr<Channel>>> Client::open_direct_tcpip(std::string_view host,
                                                                              std::uint32_t port,
                                                                              std::string_view originator,
                                                                              std::uint32_t originator_port,
                                                                              Cancel cancel, async::TimeLimit limit) {
  // This buffer lives in the coroutine frame, so the view passed to open_channel() stays valid
  // across the wait.
  Bytes d;
  Writer(d).string(host).u32(port).string(originator).u32(originator_port);
  co_return co_await open_channel("direct-tcpip", d, std::move(cancel), limit);
}

asio::awaitable<Expected<std::shared_ptr<Channel>>> Client::open_direct_streamlocal(std::string_view path, Cancel cancel,
                                                                                    async::TimeLimit limit) {
  Bytes d;
  Writer(d).string(path).string("").u32(0);
  co_return co_await open_channel("direct-streamlocal@openssh.com", d, std::move(cancel), limit);
}

// An error returned from here is fatal: run() fails the whole connection with it. Problems that
// concern a single channel, such as a refused open, go to that channel instead.
Expected<void> Client::dispatch(ByteView m) {
  Reader r(m);
  std::uint8_t type = r.u8();
  if (type == msg::kGlobalRequest) {
    handle_global_request(r);
    return {};
  }
  if (type == msg::kRequestSuccess || type == msg::kRequestFailure) {
    if (globals_.empty()) return fail(ErrorKind::Protocol, "global request reply without a request");
    // Global replies carry no request id, so they are matched by order alone: the oldest
    // outstanding request gets this one.
    auto g = globals_.front();
    globals_.pop_front();
    GlobalReply reply;
    reply.success = type == msg::kRequestSuccess;
    ByteView rest = r.rest();
    reply.data.assign(rest.begin(), rest.end());
    if (g->hook) g->hook(reply);
    g->reply = std::move(reply);
    g->done = true;
    replies_.notify_all();
    return {};
  }
  if (type == msg::kUnimplemented) {
    // Even a reply saying a message was not understood shows the server is alive, so the count of
    // missed keep-alives starts over.
    keepalive_misses_ = 0;
    return {};
  }
  if (type == msg::kChannelOpen) return handle_channel_open(r);
  if (type < msg::kChannelOpenConfirmation || type > msg::kChannelFailure) {
    // Not ours to understand: tell the server (RFC 4253 §11.4).
    Writer w = transport_->begin(msg::kUnimplemented);
    w.u32(transport_->last_seq());
    return transport_->commit();
  }
  std::uint32_t id = r.u32();
  auto it = channels_.find(id);
  if (!r.ok() || it == channels_.end()) return fail(ErrorKind::Protocol, "message for a channel that is not open");
  // This copy keeps the channel alive through the calls below, even after release() has erased the
  // table's reference.
  std::shared_ptr<Channel> ch = it->second;
  bool opening = ch->state() == ChannelState::Opening;
  // Open replies are valid only while opening, and other channel messages only afterwards. Data on
  // an opening channel gives true != false and fails; a second confirmation on an open one gives
  // false != true and fails too.
  if (opening != (type == msg::kChannelOpenConfirmation || type == msg::kChannelOpenFailure))
    return fail(ErrorKind::Protocol, opening ? "message for a channel still opening" : "second open reply");
  switch (type) {
    case msg::kChannelOpenConfirmation: {
      std::uint32_t remote = r.u32(), window = r.u32(), max_packet = r.u32();
      if (!r.ok()) return fail(ErrorKind::Protocol, "malformed open confirmation");
      ch->on_confirm(remote, window, max_packet);
      return {};
    }
    case msg::kChannelOpenFailure: {
      std::uint32_t reason = r.u32();
      std::string desc(r.text());
      // The language tag is not used, but it must be read so that r.ok() covers it.
      r.text();
      if (!r.ok()) return fail(ErrorKind::Protocol, "malformed open failure");
      release(id);
      ch->on_open_failure(reason, std::move(desc));
      return {};
    }
    case msg::kChannelWindowAdjust: {
      std::uint32_t add = r.u32();
      if (!r.ok()) return fail(ErrorKind::Protocol, "malformed window adjust");
      ch->on_window_adjust(add);
      return {};
    }
    case msg::kChannelData: {
      ByteView data = r.string();
      if (!r.done()) return fail(ErrorKind::Protocol, "malformed channel data");
      TRY(ch->on_data(data, std::nullopt));
      // Each data message overwrites the flag, so it reflects the channel that received data last.
      backlogged_ = ch->backlog() >= kReaderBehind;
      return {};
    }
    case msg::kChannelExtendedData: {
      std::uint32_t code = r.u32();
      ByteView data = r.string();
      if (!r.done()) return fail(ErrorKind::Protocol, "malformed extended data");
      TRY(ch->on_data(data, code));
      backlogged_ = ch->backlog() >= kReaderBehind;
      return {};
    }
    case msg::kChannelEof:
      ch->on_eof();
      return {};
    case msg::kChannelClose:
      if (ch->close_received()) return fail(ErrorKind::Protocol, "second channel close");
      ch->on_close();
      // The id is freed once close has gone both ways. If ours is not sent yet, the entry stays
      // and new_channel() cannot reuse the id.
      if (ch->close_sent()) release(id);
      return {};
    case msg::kChannelRequest: {
      std::string name(r.text());
      bool want_reply = r.boolean();
      if (!r.ok()) return fail(ErrorKind::Protocol, "malformed channel request");
      // The reader is handed over positioned just after the want-reply flag, at the data specific
      // to the request.
      ch->on_request(name, want_reply, r);
      return {};
    }
    case msg::kChannelSuccess:
    case msg::kChannelFailure:
      ch->on_reply(type == msg::kChannelSuccess);
      return {};
  }
  return {};
}

}  // namespace korvane::ssh::proto
