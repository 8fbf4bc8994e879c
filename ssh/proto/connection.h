#pragma once
// The connection protocol client (RFC 4254) over an authenticated transport:
// the channel table, global requests and their replies, channels the server
// opens, remote forwards and keep-alive. Like the transport, every call must
// come from the transport's executor.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/proto/channel.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::proto {

struct ClientConfig {
  std::chrono::seconds keepalive_interval{0};  // 0: off
  std::uint32_t keepalive_count = 3;           // unanswered keep-alives before the connection is dead
  // Debug lines (the host keys the server announces, ...). The layer above
  // points this at its logger; the protocol layer itself links no logger.
  std::function<void(std::string_view)> debug_log;
};

// A channel the server wants to open.
struct ServerOpen {
  std::string type;
  std::string address;              // forwarded-tcpip: bound address
  std::uint32_t port = 0;           // forwarded-tcpip: bound port
  std::string originator;           // forwarded-tcpip / direct-tcpip
  std::uint32_t originator_port = 0;
  std::string path;                 // forwarded-streamlocal@openssh.com: socket path
};

// Answered exactly once: accept() or refuse(). An open dropped unanswered is
// refused as administratively prohibited.
class PendingOpen {
public:
  PendingOpen(std::weak_ptr<Client> client, ServerOpen info, std::uint32_t sender, std::uint32_t window,
              std::uint32_t max_packet);
  PendingOpen(PendingOpen&&) noexcept;
  PendingOpen& operator=(PendingOpen&&) = delete;
  PendingOpen(const PendingOpen&) = delete;
  ~PendingOpen();
  const ServerOpen& info() const { return info_; }
  std::shared_ptr<Channel> accept();
  void refuse(std::uint32_t reason, std::string_view description = "", std::string_view language = "en");
  bool answered() const { return answered_; }

private:
  std::weak_ptr<Client> client_;
  ServerOpen info_;
  std::uint32_t sender_, window_, max_packet_;
  bool answered_ = false;
};

enum ChannelOpenReason : std::uint32_t {
  kOpenAdministrativelyProhibited = 1,
  kOpenConnectFailed = 2,
  kOpenUnknownChannelType = 3,
  kOpenResourceShortage = 4,
};

struct GlobalReply {
  bool success = false;
  Bytes data;  // the reply's request-specific data (after the message number)
};

class Client : public std::enable_shared_from_this<Client> {
public:
  static std::shared_ptr<Client> create(std::unique_ptr<Transport> transport, ClientConfig cfg = {});
  ~Client();

  // Starts the dispatcher (and keep-alive). Call once, after authentication.
  // The dispatcher holds the client until the connection ends: end it with
  // disconnect() or transport().close(), dropping the last handle does not.
  void start();
  // Waits until the connection has ended; gives the reason.
  asio::awaitable<Error> wait_end(Cancel cancel = {}, async::TimeLimit limit = {});
  bool alive() const { return transport_->alive(); }
  Transport& transport() { return *transport_; }

  // `window`: what the channel lets the server send ahead (kBulkWindow for SFTP).
  asio::awaitable<Expected<std::shared_ptr<Channel>>> open_session(Cancel cancel = {}, async::TimeLimit limit = {},
                                                                   std::uint32_t window = kLocalWindow);
  asio::awaitable<Expected<std::shared_ptr<Channel>>> open_direct_tcpip(std::string_view host, std::uint32_t port,
                                                                        std::string_view originator = "127.0.0.1",
                                                                        std::uint32_t originator_port = 0,
                                                                        Cancel cancel = {}, async::TimeLimit limit = {});
  asio::awaitable<Expected<std::shared_ptr<Channel>>> open_direct_streamlocal(std::string_view path, Cancel cancel = {}, async::TimeLimit limit = {});
  // Generic open: waits for the confirmation or failure (Refused, with the
  // reason code and description). A channel whose open was stopped is
  // closed as soon as the server confirms it.
  asio::awaitable<Expected<std::shared_ptr<Channel>>> open_channel(std::string_view type, ByteView extra,
                                                                   Cancel cancel = {}, async::TimeLimit limit = {},
                                                                   std::uint32_t window = kLocalWindow);

  // A global request with want-reply. `hook` runs inside the dispatcher while
  // the reply is handled, before any later message is looked at.
  using ReplyHook = std::function<void(const GlobalReply&)>;
  asio::awaitable<Expected<GlobalReply>> global_request(std::string_view name, ByteView data, const ReplyHook& hook = {},
                                                        Cancel cancel = {}, async::TimeLimit limit = {});

  // Server-opened channels of the types the library knows
  // (forwarded-tcpip, forwarded-streamlocal@openssh.com, auth-agent@openssh.com,
  // session, x11, direct-tcpip, direct-streamlocal@openssh.com). Without a
  // handler they are refused as administratively prohibited.
  std::function<void(PendingOpen)> on_channel_open;

  // Host keys the server announced (hostkeys-00@openssh.com).
  const std::vector<Bytes>& announced_host_keys() const { return announced_; }

  asio::awaitable<void> disconnect(std::uint32_t reason = kDisconnectByApplication, std::string_view description = "",
                                   std::string_view language = "");

  // Handles one message as if the dispatcher had read it (unit tests and
  // fuzzing drive the connection layer this way, without a key exchange).
  Expected<void> feed(ByteView message) { return dispatch(message); }

  // For channels.
  Transport& tx() { return *transport_; }
  Cancel life_token() const { return life_; }
  void release(std::uint32_t local_id);
  // `ch` holds data gathered while the writer was busy: it is sealed into
  // its packet when the writer next takes the queue.
  void gather(std::shared_ptr<Channel> ch) { gathering_.push_back(std::move(ch)); }
  std::shared_ptr<Channel> accept_open(std::uint32_t sender, std::uint32_t window, std::uint32_t max_packet);
  void refuse_open(std::uint32_t sender, std::uint32_t reason, std::string_view description, std::string_view lang);

private:
  Client(std::unique_ptr<Transport> t, ClientConfig cfg);
  asio::awaitable<void> run();
  asio::awaitable<void> keepalive_loop();
  Expected<void> dispatch(ByteView m);
  Expected<void> handle_channel_open(Reader& r);
  void handle_global_request(Reader& r);
  std::shared_ptr<Channel> new_channel(std::uint32_t window = kLocalWindow);
  std::shared_ptr<Channel> user_handle(const std::shared_ptr<Channel>& ch);
  void seal_gathered();

  struct PendingGlobal {
    ReplyHook hook;
    std::optional<GlobalReply> reply;
    bool done = false;
  };

  std::unique_ptr<Transport> transport_;
  ClientConfig cfg_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Channel>> channels_;
  std::uint32_t next_id_ = 0;
  std::deque<std::shared_ptr<PendingGlobal>> globals_;
  std::vector<std::shared_ptr<Channel>> gathering_;
  std::vector<Bytes> announced_;
  std::uint32_t keepalive_misses_ = 0;
  bool started_ = false, ended_ = false;
  bool backlogged_ = false;  // the last data left its channel's reader behind
  async::Broadcast replies_;
  async::Broadcast end_;
  Cancel life_;  // cancelled when the owner is destroyed
};

}  // namespace korvane::ssh::proto
