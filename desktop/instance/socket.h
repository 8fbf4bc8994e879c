#pragma once
// The single-instance socket: bind with a stale-socket probe, the same-user
// server loop and the client that hands a request to the running copy.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/instance/protocol.h"

namespace korvane::desktop::instance {

// A listening socket; closing it removes its socket file while that file is
// still the one it bound (same device and inode).
class Listener {
public:
  Listener(int fd, std::filesystem::path path, dev_t device = 0, ino_t inode = 0)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

private:
  int fd_;
  std::filesystem::path path_;
  dev_t device_;
  ino_t inode_;
};

enum class [[nodiscard]] BindStatus { bound, in_use, failed };
struct BindResult {
  BindStatus status = BindStatus::failed;
  std::unique_ptr<Listener> listener;
};

// Makes the socket's folder private, then binds. An existing socket that accepts a
// probe connection is "in use"; one that does not is stale and replaced.
BindResult bind_socket(const std::filesystem::path& path, uid_t uid);

enum class ClientOutcome {
  accepted,  // the running copy took the request
  gave_up,   // the socket belongs to someone else: go on as a first copy
  failed,    // no, late or wrong reply: the running copy is unresponsive
};
ClientOutcome send_request(const std::filesystem::path& path, const InstanceRequest& req, uid_t uid,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Accepts the next connection whose peer runs as `uid`; others are closed and
// skipped. Returns -1 on an accept error or when `stop_fd` becomes readable.
int accept_same_user(int listen_fd, uid_t uid, int stop_fd);

// Reads one message from `fd` within the deadline and answers a valid one.
std::optional<InstanceRequest> serve_connection(int fd, std::chrono::milliseconds deadline);

// Serves the listener on its own thread, one connection at a time, handing each
// valid request to `deliver`; ends when `deliver` returns false, on an accept
// error, or at stop().
class Server {
public:
  using Deliver = std::function<bool(InstanceRequest)>;
  Server(std::unique_ptr<Listener> listener, uid_t uid, Deliver deliver,
         std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  void stop();
  bool running() const { return running_.load(); }

private:
  void run();
  std::unique_ptr<Listener> listener_;
  uid_t uid_;
  Deliver deliver_;
  std::chrono::milliseconds deadline_;
  int stop_fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace korvane::desktop::instance
