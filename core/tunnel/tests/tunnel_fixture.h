#pragma once
// Tunnels against a real sshd: a two-thread runtime like the core's, a
// signed-in connection presented as a session's, and small blocking peers
// (echo servers, clients) on this side.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "core/tunnel/runtime.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::tunnel::testing {

namespace rec = vault::records;
using namespace std::chrono_literals;

// Two worker threads, as the core runtime has.
class Runtime {
public:
  Runtime() : guard_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        io_.run();
        --running_;
      });
  }
  // Every task ends by itself once its tunnel and connection are gone; one
  // that is still waiting after a while is stopped with the runtime.
  ~Runtime() {
    guard_.reset();
    testsupport::wait_until([&] { return running_.load() == 0; }, 5s, 10ms);
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // Runs a coroutine there and waits for its value.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io_, std::move(a), asio::use_future).get();
  }
  template <class T>
  T run_on(asio::any_io_executor ex, asio::awaitable<T> a) {
    return asio::co_spawn(ex, std::move(a), asio::use_future).get();
  }

private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::atomic<int> running_{2};
  std::vector<std::thread> threads_;
};

inline rec::Endpoint tcp(std::string host, int port) { return rec::Endpoint{rec::TcpEndpoint{std::move(host), std::uint16_t(port)}}; }
inline rec::Endpoint unix_at(std::string path) { return rec::Endpoint{rec::UnixEndpoint{std::move(path)}}; }

inline rec::Tunnel make_tunnel(rec::TunnelKind kind, rec::Endpoint listen, std::optional<rec::Endpoint> target) {
  rec::Tunnel t;
  t.id = RecordId::make();
  t.name = "t";
  t.host_id = RecordId::make();
  t.kind = kind;
  t.listen = std::move(listen);
  t.target = std::move(target);
  return t;
}

// A blocking loopback peer: accepts on 127.0.0.1 (or a Unix path) and
// echoes each connection back until its end.
class EchoServer {
public:
  explicit EchoServer(std::string unix_path = {}) : path_(std::move(unix_path)) {
    if (path_.empty()) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    } else {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::listen(fd_, 512);
    thread_ = std::thread([this] { loop(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

private:
  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      ++accepted_;
      workers_.emplace_back([c] {
        char buf[65536];
        for (;;) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(c, buf + off, std::size_t(n - off));
            if (w <= 0) break;
            off += w;
          }
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
      });
    }
  }
  std::string path_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// A connected blocking client socket; -1 when the connect failed.
inline int connect_tcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}
inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline void send_all(int fd, std::string_view data) {
  for (std::size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += std::size_t(n);
  }
}
// Everything until the peer's end (or the receive time-out).
inline std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}
// Sends, ends sending, reads to the end: what came back.
inline std::string round_trip(int fd, std::string_view data) {
  if (fd < 0) return "<no connection>";
  send_all(fd, data);
  ::shutdown(fd, SHUT_WR);
  auto out = read_all(fd);
  ::close(fd);
  return out;
}

// Whether the peer closed the connection (read gives 0 or an error) within the receive time-out.
inline bool closed_by_peer(int fd) {
  char c;
  return ::read(fd, &c, 1) <= 0;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 15s) {
  return testsupport::wait_until(f, limit, 10ms);
}

// A signed-in connection to `sshd` presented as the transports of a session.
struct Link {
  std::shared_ptr<ssh::connection::Connection> connection;
  std::shared_ptr<session::TransportWatch> transports;
};

inline Link connect(Runtime& rt, ssh::proto::testing::Sshd& sshd) {
  auto hop = session::testing::signed_in_hop(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
  auto c = rt.run(session::connect_hops({hop}, Cancel{}));
  Link l;
  if (!c) {
    ADD_FAILURE() << "no connection: " << debug_text(c.error()) << sshd.log();
    return l;
  }
  l.connection = *c;
  l.transports = std::make_shared<session::TransportWatch>(
      session::TransportState{session::connection_transport(l.connection), false});
  return l;
}

// On the connection's strand, where all of its work runs.
inline void close(Runtime& rt, Link& link) {
  if (link.connection) {
    auto ex = link.connection->executor();
    rt.run(asio::co_spawn(ex, link.connection->close(), asio::use_awaitable));
  }
  link.connection.reset();
}

inline Expected<std::shared_ptr<RunningTunnel>, TunnelStartError> start_on(Runtime& rt, const Link& link, rec::Tunnel t) {
  return rt.run(start(StartRequest{std::move(t), link.transports, rt.executor()}));
}

}  // namespace korvane::core::tunnel::testing
