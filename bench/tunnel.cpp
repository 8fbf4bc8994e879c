// links: korvane_core_tunnel korvane_testsupport
// Port forwards against OpenSSH's own on one private sshd:
//   tunnel_local_ratio    MiB/s of N bytes pushed through our local forward into a loopback
//                         sink ÷ the same through `ssh -N -L`                     (goal >= 1.0)
//   tunnel_socks_ratio    MiB/s of N bytes fetched by curl --socks5-hostname through our
//                         SOCKS tunnel ÷ through `ssh -N -D`                       (goal >= 1.0)
// Each ratio is the median of three interleaved runs per side. N is 1 GiB;
// KORVANE_BENCH_BYTES sets another size.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "core/tunnel/runtime.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace {
using namespace korvane;
namespace rec = vault::records;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint64_t bench_bytes() {
  if (const char* v = std::getenv("KORVANE_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 1ull << 30;
}

int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(fd, 64);
  return fd;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback server: each connection either swallows what it gets and
// answers with the count at its end (a sink), or, asked by an HTTP GET,
// answers with N zero bytes.
class Peer {
public:
  explicit Peer(std::uint64_t n) : n_(n) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~Peer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }

private:
  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::vector<char> buf(1 << 16);
    ssize_t n = ::read(c, buf.data(), buf.size());
    if (n > 3 && std::string_view(buf.data(), 4) == "GET ") {
      const auto head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(n_) + "\r\n\r\n";
      [[maybe_unused]] auto w = ::write(c, head.data(), head.size());
      std::fill(buf.begin(), buf.end(), 0);
      for (std::uint64_t left = n_; left > 0;) {
        const auto k = ::write(c, buf.data(), std::size_t(std::min<std::uint64_t>(left, buf.size())));
        if (k <= 0) break;
        left -= std::uint64_t(k);
      }
    } else {
      std::uint64_t got = n > 0 ? std::uint64_t(n) : 0;
      while ((n = ::read(c, buf.data(), buf.size())) > 0) got += std::uint64_t(n);
      const auto text = std::to_string(got) + "\n";
      [[maybe_unused]] auto w = ::write(c, text.data(), text.size());
    }
    ::close(c);
  }
  std::uint64_t n_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// N bytes into a local port, then the sink's count back; MiB/s, or 0 on a short count.
double push_through(int port, std::uint64_t n) {
  int fd = connect_loopback(port);
  if (fd < 0) return 0;
  std::vector<char> buf(1 << 16, 'x');
  const auto t0 = Clock::now();
  for (std::uint64_t left = n; left > 0;) {
    const auto k = ::write(fd, buf.data(), std::size_t(std::min<std::uint64_t>(left, buf.size())));
    if (k <= 0) break;
    left -= std::uint64_t(k);
  }
  ::shutdown(fd, SHUT_WR);
  std::string back;
  for (ssize_t k; (k = ::read(fd, buf.data(), buf.size())) > 0;) back.append(buf.data(), std::size_t(k));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (back != std::to_string(n) + "\n") return 0;
  return double(n) / (1 << 20) / s;
}

double curl_through(int proxy, int http, std::uint64_t n) {
  const auto t0 = Clock::now();
  auto r = testsupport::run_stdout({"sh", "-c",
                                    "curl -sS --max-time 600 --socks5-hostname 127.0.0.1:" + std::to_string(proxy) +
                                        " http://localhost:" + std::to_string(http) + "/ | wc -c"});
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.status != 0 || std::strtoull(r.output.c_str(), nullptr, 10) != n) return 0;
  return double(n) / (1 << 20) / s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Two worker threads, as the core runtime has.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
};

// Our tunnel of `kind` on a fresh connection, or OpenSSH's with `flag` (-L or -D).
struct Ours {
  Runtime rt;
  std::shared_ptr<ssh::connection::Connection> connection;
  std::shared_ptr<core::tunnel::RunningTunnel> tunnel;
  Ours(testsupport::Sshd& sshd, const std::filesystem::path& key, rec::TunnelKind kind, int port, int target) {
    auto hop = core::session::testing::signed_in_hop(sshd.port(), key, sshd.known_hosts());
    auto c = rt.run(core::session::connect_hops({hop}, Cancel{}));
    if (!c) return;
    connection = *c;
    auto transports = std::make_shared<core::session::TransportWatch>(
        core::session::TransportState{core::session::connection_transport(connection), false});
    rec::Tunnel t;
    t.id = RecordId::make();
    t.name = "bench";
    t.kind = kind;
    t.listen = rec::Endpoint{rec::TcpEndpoint{"127.0.0.1", std::uint16_t(port)}};
    if (kind == rec::TunnelKind::local) t.target = rec::Endpoint{rec::TcpEndpoint{"127.0.0.1", std::uint16_t(target)}};
    auto started = rt.run(core::tunnel::start(core::tunnel::StartRequest{t, transports, rt.io.get_executor()}));
    if (started) tunnel = *started;
  }
  ~Ours() {
    if (tunnel) tunnel->stop();
    tunnel.reset();
    if (connection) {
      auto ex = connection->executor();
      rt.run(asio::co_spawn(ex, connection->close(), asio::use_awaitable));
    }
  }
  bool ok() const { return bool(tunnel); }
};

testsupport::Process openssh(testsupport::Sshd& sshd, const std::filesystem::path& key, const std::string& forward) {
  return testsupport::Process({"ssh", "-N", "-q", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                               "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-i", key.string(), "-p",
                               std::to_string(sshd.port()), forward, "root@127.0.0.1"});
}

bool wanted(const std::string& prefix, const std::string& name) {
  return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!testsupport::Sshd::available() || !testsupport::find_program("ssh")) {
    std::fprintf(stderr, "tunnel bench: sshd or ssh missing\n");
    return 0;
  }
  const auto n = bench_bytes();
  testsupport::Sshd sshd;
  const auto key = sshd.make_client_key("root");
  Peer peer(n);

  if (wanted(prefix, "tunnel_local_ratio")) {
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
      {
        const int port = testsupport::free_port();
        Ours o(sshd, key.private_key, rec::TunnelKind::local, port, peer.port());
        if (o.ok()) ours.push_back(push_through(port, n));
      }
      {
        const int port = testsupport::free_port();
        auto p = openssh(sshd, key.private_key, "-L" + std::to_string(port) + ":127.0.0.1:" + std::to_string(peer.port()));
        if (testsupport::wait_for_port(port, 10s)) theirs.push_back(push_through(port, n));
      }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("tunnel_local_mibs: %.1f\ntunnel_local_openssh_mibs: %.1f\ntunnel_local_ratio: %.3f\n", a, b,
                b > 0 ? a / b : 0.0);
  }
  if (wanted(prefix, "tunnel_socks_ratio") && testsupport::find_program("curl")) {
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
      {
        const int port = testsupport::free_port();
        Ours o(sshd, key.private_key, rec::TunnelKind::dynamic, port, 0);
        if (o.ok()) ours.push_back(curl_through(port, peer.port(), n));
      }
      {
        const int port = testsupport::free_port();
        auto p = openssh(sshd, key.private_key, "-D" + std::to_string(port));
        if (testsupport::wait_for_port(port, 10s)) theirs.push_back(curl_through(port, peer.port(), n));
      }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("tunnel_socks_mibs: %.1f\ntunnel_socks_openssh_mibs: %.1f\ntunnel_socks_ratio: %.3f\n", a, b,
                b > 0 ? a / b : 0.0);
  }
  std::fflush(stdout);
  return 0;
}
