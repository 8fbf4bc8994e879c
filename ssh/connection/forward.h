#pragma once
// The connection's registry of remote forwards: which queue a channel the
// server opens for a forwarded port or socket goes to, and the guard whose
// end removes a forward and asks the server to stop it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/channel.h"
#include "ssh/proto/connection.h"

namespace korvane::ssh::connection {

// Opens the server made for one forward that wait for the tunnel to take
// them: a burst of clients waits here, unanswered, until the tunnel has room.
// The bound only keeps a server that opens without end from taking our memory.
inline constexpr std::size_t kForwardQueueDepth = 65536;
inline constexpr std::chrono::seconds kForwardRequestLimit{15};

// Server-opened channels of one forward, each still to be answered.
using ForwardQueue = async::Channel<proto::PendingOpen>;

class ForwardTable {
public:
  // Several forwards may share a port (different addresses).
  void register_tcpip(std::string_view address, std::uint32_t port, std::shared_ptr<ForwardQueue> queue);
  // Removes the first entry of the port whose address is byte-equal; its
  // queue is closed, so its reader sees the end.
  void unregister_tcpip(std::string_view address, std::uint32_t port);
  // false when the path is registered already (the queue is then not kept).
  bool register_streamlocal(std::string_view path, std::shared_ptr<ForwardQueue> queue);
  void unregister_streamlocal(std::string_view path);

  // Hands a forwarded-tcpip or forwarded-streamlocal open to its forward's
  // queue without waiting; one that finds the queue full is refused as
  // connect failed. An open that matches no forward comes back unanswered.
  std::optional<proto::PendingOpen> route(proto::PendingOpen open);

  std::size_t tcpip_entries(std::uint32_t port) const;
  bool has_streamlocal(std::string_view path) const;

private:
  struct TcpEntry {
    std::string address;
    std::shared_ptr<ForwardQueue> queue;
  };
  mutable std::mutex tcp_mu_;
  std::unordered_map<std::uint32_t, std::vector<TcpEntry>> tcp_;
  mutable std::mutex unix_mu_;
  std::unordered_map<std::string, std::shared_ptr<ForwardQueue>> unix_;
};

// One live remote forward. Ending it (cancel() or dropping it) removes the
// entry at once and sends the cancel request; a dropped guard sends it in the
// background, only while the connection still runs. A disarmed guard does
// nothing.
class ForwardGuard {
public:
  enum class Kind : std::uint8_t { tcpip, streamlocal };
  ForwardGuard() = default;
  ForwardGuard(Kind kind, std::string address, std::uint32_t port, std::weak_ptr<ForwardTable> table,
               std::weak_ptr<proto::Client> client);
  ForwardGuard(ForwardGuard&& o) noexcept;
  ForwardGuard& operator=(ForwardGuard&& o) noexcept;
  ForwardGuard(const ForwardGuard&) = delete;
  ForwardGuard& operator=(const ForwardGuard&) = delete;
  ~ForwardGuard();

  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  // Removes the entry, then sends the cancel and waits for its answer at
  // most 15 s; the answer is not reported. Must run on the connection's executor.
  asio::awaitable<void> cancel();

private:
  void unregister();
  Kind kind_ = Kind::tcpip;
  std::string address_;  // the path for a socket forward
  std::uint32_t port_ = 0;
  std::weak_ptr<ForwardTable> table_;
  std::weak_ptr<proto::Client> client_;
  bool armed_ = false;
};

// The cancel request of one forward, answer ignored, at most 15 s.
asio::awaitable<void> send_forward_cancel(std::shared_ptr<proto::Client> client, ForwardGuard::Kind kind,
                                          std::string address, std::uint32_t port);

}  // namespace korvane::ssh::connection
