// links: korvane_core_tunnel korvane_testsupport
// Port forwards against OpenSSH's own on one private sshd, both with the same
// key exchange and cipher (the server's first choice for both clients):
//   tunnel_local_ratio    MiB/s through our local forward ÷ through `ssh -N -L`, the
//                         lower of the two directions: N bytes pushed into a loopback
//                         sink (tunnel_local_push_ratio) and N bytes pulled from it
//                         (tunnel_local_pull_ratio)                            (goal >= 1.0)
//   tunnel_socks_ratio    MiB/s of N bytes fetched by curl --socks5-hostname through our
//                         SOCKS tunnel ÷ through `ssh -N -D`                       (goal >= 1.0)
//   tunnel_remote_ratio   the same as the local one through our remote forward ÷
//                         `ssh -N -R`, the server's port to the sink here          (goal >= 1.0)
//   tunnel_cpu_ratio      CPU seconds per GiB of the client (our runtime's threads, the
//                         ssh process) over the local forward's push and pull  (goal <= 1.0)
//   tunnel_accept_ratio   connections per second, 256 clients at once each opening,
//                         sending one line and reading the answer in a loop, through our
//                         local forward ÷ through `ssh -N -L`                       (goal >= 1.0)
//   tunnel_accept_512_ratio     the same with 512 clients                        (goal >= 1.0)
//   tunnel_accept_remote_ratio  the same, 256 clients, through the remote forwards (goal >= 1.0)
//   tunnel_accept_refused connections of ours not served in those runs: the tunnel's refused
//                         and failed counts and every client that was refused, reset or
//                         left without its answer (OpenSSH's: tunnel_accept_openssh_dropped;
//                         stderr splits both by how)
//   tunnel_accept*_sshd_us, _client_us  CPU microseconds per served connection of the
//                         server (sshd and its children) and of the client, each side
// The accept figures' clients and their sink run in a process and session of
// their own, for both sides. Each ratio is the median of three interleaved runs per side,
// each side first in turn. N is 1 GiB; KORVANE_BENCH_BYTES sets another size.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/async/runtime.h"
#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "core/tunnel/runtime.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

#include "bench/bench_common.h"
#include "bench/process_cpu.h"

namespace {
using namespace korvane;
namespace rec = vault::records;
using namespace std::chrono_literals;
using bench::Clock;
using bench::median;
using bench::process_cpu;
using bench::thread_cpu;
using bench::tree_cpu;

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
  ::listen(fd, 4096);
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
// answers with N zero bytes. One thread on epoll, nothing made per
// connection: thousands of connections a second must find it ready, for
// both sides alike.
class Peer {
public:
  explicit Peer(std::uint64_t n) : n_(n), zeros_(1 << 16, 0) {
    fd_ = listen_on_loopback(port_);
    set_nonblocking(fd_);
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    add(fd_, EPOLLIN);
    add(stop_fd_, EPOLLIN);
    thread_ = std::thread([this] { loop(); });
  }
  ~Peer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    for (auto& [fd, c] : conns_) ::close(fd);
    ::close(stop_fd_);
    ::close(ep_);
    ::close(fd_);
  }
  int port() const { return port_; }

private:
  struct Conn {
    bool decided = false, source = false;
    std::uint64_t got = 0, left = 0;
    std::string out;  // what is still to go before the zeros (or the count)
  };
  static void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
  void add(int fd, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
  }
  void want(int fd, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
  }
  void drop(int fd) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    conns_.erase(fd);
  }
  void loop() {
    std::vector<epoll_event> events(256);
    std::vector<char> buf(1 << 16);
    for (;;) {
      const int k = ::epoll_wait(ep_, events.data(), int(events.size()), -1);
      for (int i = 0; i < k; ++i) {
        const int fd = events[std::size_t(i)].data.fd;
        if (fd == stop_fd_) return;
        if (fd == fd_) {
          for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            conns_.emplace(c, Conn{});
            add(c, EPOLLIN);
          }
          continue;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        if (!serve(fd, it->second, buf)) drop(fd);
      }
    }
  }
  // false once the connection is done with.
  bool serve(int fd, Conn& c, std::vector<char>& buf) {
    if (!c.source) {
      for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
          if (!c.decided) {
            c.decided = true;
            if (n > 3 && std::string_view(buf.data(), 4) == "GET ") {
              c.source = true;
              c.left = n_;
              c.out = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(n_) + "\r\n\r\n";
              want(fd, EPOLLOUT);
              break;
            }
          }
          c.got += std::uint64_t(n);
          continue;
        }
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0) return false;
        // The end of the sink's data: the count goes back, then the end.
        c.out = std::to_string(c.got) + "\n";
        c.source = true;
        c.left = 0;
        want(fd, EPOLLOUT);
        break;
      }
    }
    while (!c.out.empty() || c.left > 0) {
      ssize_t n;
      if (!c.out.empty()) {
        n = ::write(fd, c.out.data(), c.out.size());
        if (n > 0) c.out.erase(0, std::size_t(n));
      } else {
        n = ::write(fd, zeros_.data(), std::size_t(std::min<std::uint64_t>(c.left, zeros_.size())));
        if (n > 0) c.left -= std::uint64_t(n);
      }
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) return false;
    }
    return false;  // all sent: closing ends it
  }
  std::uint64_t n_;
  std::vector<char> zeros_;
  int fd_ = -1, port_ = 0, ep_ = -1, stop_fd_ = -1;
  std::thread thread_;
  std::unordered_map<int, Conn> conns_;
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

// N bytes asked of the peer through a local port; MiB/s, or 0 on a short count.
double pull_through(int port, std::uint64_t n) {
  int fd = connect_loopback(port);
  if (fd < 0) return 0;
  std::vector<char> buf(1 << 16);
  const auto t0 = Clock::now();
  const std::string_view ask = "GET / HTTP/1.0\r\n\r\n";
  if (::write(fd, ask.data(), ask.size()) != ssize_t(ask.size())) {
    ::close(fd);
    return 0;
  }
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n";
  std::uint64_t got = 0;
  for (ssize_t k; (k = ::read(fd, buf.data(), buf.size())) > 0;) got += std::uint64_t(k);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (got != n + head.size()) return 0;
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

struct Rate {
  double per_s = 0;
  std::uint64_t dropped = 0;  // refused, reset, or closed without the answer
  std::uint64_t refused = 0, reset = 0, short_answer = 0;  // the dropped, by how
};

// `count` clients for `seconds`, each connecting, writing "ping\n" and reading
// the answer (the sink answers with its count: "5\n"), again and again.
Rate connection_rate(int port, double seconds, int count) {
  std::atomic<std::uint64_t> done{0}, dropped{0}, refused{0}, reset{0}, short_answer{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([&] {
      char buf[16];
      while (!stop) {
        int fd = connect_loopback(port);
        if (fd < 0) {
          ++dropped;
          ++refused;
          continue;
        }
        bool served = false, was_reset = false;
        if (::write(fd, "ping\n", 5) == 5) {
          ::shutdown(fd, SHUT_WR);
          const ssize_t k = ::read(fd, buf, sizeof buf);
          served = k == 2 && std::string_view(buf, 2) == "5\n";
          was_reset = k < 0;
        } else {
          was_reset = true;
        }
        ::close(fd);
        // A connection cut by the end of the run is not the tunnel's fault.
        if (stop) break;
        if (served) {
          ++done;
          continue;
        }
        ++dropped;
        ++(was_reset ? reset : short_answer);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto counted = done.load();
  const auto lost = dropped.load();
  stop = true;
  for (auto& t : clients) t.join();
  return Rate{double(counted) / seconds, lost, refused.load(), reset.load(), short_answer.load()};
}

// The clients and their target in a process of their own, in a session of its
// own, as a user's programs are: the kernel shares the CPU between sessions
// first (autogroups), and `ssh` runs in one of its own. In this process the
// clients' threads and the target would share ours with the tunnel measured.
class LoadProcess {
public:
  explicit LoadProcess(std::uint64_t n) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      ::setsid();
      serve(n, down[0], up[1]);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    from_ = up[0];
    to_ = down[1];
    if (pid_ < 0 || !read_all(from_, &port_, sizeof port_)) port_ = 0;
  }
  ~LoadProcess() {
    if (to_ >= 0) ::close(to_);  // the child's end of file: it leaves
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::optional<Rate> rate(int port, double seconds, int count) {
    const Ask ask{port, seconds, count};
    Rate r;
    if (!write_all(to_, &ask, sizeof ask) || !read_all(from_, &r, sizeof r)) return std::nullopt;
    return r;
  }

private:
  struct Ask {
    int port;
    double seconds;
    int count;
  };
  static bool read_all(int fd, void* p, std::size_t n) {
    for (auto* c = static_cast<char*>(p); n > 0;) {
      const ssize_t k = ::read(fd, c, n);
      if (k <= 0) return false;
      c += k, n -= std::size_t(k);
    }
    return true;
  }
  static bool write_all(int fd, const void* p, std::size_t n) {
    for (auto* c = static_cast<const char*>(p); n > 0;) {
      const ssize_t k = ::write(fd, c, n);
      if (k <= 0) return false;
      c += k, n -= std::size_t(k);
    }
    return true;
  }
  static void serve(std::uint64_t n, int in, int out) {
    Peer target(n);
    const int port = target.port();
    if (!write_all(out, &port, sizeof port)) return;
    for (Ask ask; read_all(in, &ask, sizeof ask);) {
      const Rate r = connection_rate(ask.port, ask.seconds, ask.count);
      if (!write_all(out, &r, sizeof r)) return;
    }
  }
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1, port_ = 0;
};

// Two workers, as the core runtime has (the same kind: an io_context per thread).
struct Runtime {
  async::Workers workers{thread_count()};
  static int thread_count() {
    const char* env = std::getenv("KORVANE_BENCH_RT_THREADS");  // 2, as the core's, unless set
    return env ? std::max(1, std::atoi(env)) : 2;
  }
  asio::io_context::executor_type executor() { return workers.next_executor(); }
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(executor(), std::move(a), asio::use_future).get();
  }
  double cpu() {
    std::vector<pthread_t> ids;
    for (int i = 0; i < workers.size(); ++i) ids.push_back(workers.thread(i).native_handle());
    return thread_cpu(ids);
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
    if (kind != rec::TunnelKind::dynamic) t.target = rec::Endpoint{rec::TcpEndpoint{"127.0.0.1", std::uint16_t(target)}};
    auto started = rt.run(core::tunnel::start(core::tunnel::StartRequest{t, transports, rt.executor()}));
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
  // Our client's first choices: the same exchange and cipher on both sides.
  return testsupport::Process({"ssh", "-N", "-q", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                               "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                               "ExitOnForwardFailure=yes", "-o", "KexAlgorithms=curve25519-sha256", "-c",
                               "chacha20-poly1305@openssh.com", "-i", key.string(), "-p",
                               std::to_string(sshd.port()), forward, "root@127.0.0.1"});
}

struct Side {
  std::vector<double> ours, theirs;
  double ratio() const {
    const double a = median(ours), b = median(theirs);
    return b > 0 ? a / b : 0.0;
  }
};

void print_pair(const char* name, const Side& side) {
  std::printf("%s_mibs: %.1f\n%s_openssh_mibs: %.1f\n", name, median(side.ours), name, median(side.theirs));
}

// Push and pull through a forward of ours and one of OpenSSH's, interleaved;
// the local one also times the clients' CPU per GiB.
struct Through {
  Side push, pull, cpu;
};
Through through(testsupport::Sshd& sshd, const std::filesystem::path& key, rec::TunnelKind kind, const char* flag,
                int target, std::uint64_t n, bool remote) {
  Through out;
  const double gib = double(2 * n) / double(1ull << 30);
  for (int round = 0; round < 3; ++round) {
    {
      const int port = testsupport::free_port();
      Ours o(sshd, key, kind, port, target);
      if (o.ok() && (!remote || testsupport::wait_for_port(port, 10s))) {
        const double c0 = o.rt.cpu();
        out.push.ours.push_back(push_through(port, n));
        out.pull.ours.push_back(pull_through(port, n));
        out.cpu.ours.push_back((o.rt.cpu() - c0) / gib);
      }
    }
    {
      const int port = testsupport::free_port();
      auto p = openssh(sshd, key, std::string(flag) + std::to_string(port) + ":127.0.0.1:" + std::to_string(target));
      if (testsupport::wait_for_port(port, 10s)) {
        const double c0 = process_cpu(p.pid());
        out.push.theirs.push_back(push_through(port, n));
        out.pull.theirs.push_back(pull_through(port, n));
        out.cpu.theirs.push_back((process_cpu(p.pid()) - c0) / gib);
      }
    }
  }
  return out;
}

constexpr double kAcceptSeconds = 3.0;

struct Accept {
  Side rate;
  Side sshd_us, client_us;  // CPU microseconds per served connection: the server's, the client's
  std::uint64_t ours_dropped = 0, theirs_dropped = 0;
};
Accept accepting(testsupport::Sshd& sshd, const std::filesystem::path& key, rec::TunnelKind kind, const char* flag,
                 LoadProcess& load, int clients) {
  Accept out;
  const bool remote = kind == rec::TunnelKind::remote;
  const int target = load.port();
  auto report = [clients](const char* side, const Rate& r) {
    std::fprintf(stderr, "  %s, %d clients: %.0f/s; not served: %llu refused, %llu reset, %llu closed without the answer\n",
                 side, clients, r.per_s, static_cast<unsigned long long>(r.refused),
                 static_cast<unsigned long long>(r.reset), static_cast<unsigned long long>(r.short_answer));
  };
  auto ours = [&] {
    const int port = testsupport::free_port();
    Ours o(sshd, key, kind, port, target);
    if (!o.ok() || (remote && !testsupport::wait_for_port(port, 10s))) return;
    const double s0 = tree_cpu(sshd.pid()), c0 = o.rt.cpu();
    auto r = load.rate(port, kAcceptSeconds, clients);
    if (!r) return;
    if (const double served = r->per_s * kAcceptSeconds; served > 0) {
      out.sshd_us.ours.push_back((tree_cpu(sshd.pid()) - s0) * 1e6 / served);
      out.client_us.ours.push_back((o.rt.cpu() - c0) * 1e6 / served);
    }
    out.rate.ours.push_back(r->per_s);
    const auto s = o.tunnel->snapshot();
    out.ours_dropped += r->dropped + s.refused + s.failed;
    report("ours", *r);
  };
  auto theirs = [&] {
    const int port = testsupport::free_port();
    auto p = openssh(sshd, key, std::string(flag) + std::to_string(port) + ":127.0.0.1:" + std::to_string(target));
    if (!testsupport::wait_for_port(port, 10s)) return;
    const double s0 = tree_cpu(sshd.pid()), c0 = process_cpu(p.pid());
    auto r = load.rate(port, kAcceptSeconds, clients);
    if (!r) return;
    if (const double served = r->per_s * kAcceptSeconds; served > 0) {
      out.sshd_us.theirs.push_back((tree_cpu(sshd.pid()) - s0) * 1e6 / served);
      out.client_us.theirs.push_back((process_cpu(p.pid()) - c0) * 1e6 / served);
    }
    out.rate.theirs.push_back(r->per_s);
    out.theirs_dropped += r->dropped;
    report("openssh", *r);
  };
  // Each side goes first in turn: neither always meets the machine as the
  // other one left it.
  for (int round = 0; round < 3; ++round) {
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  return out;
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

  if (bench::wants(prefix, "tunnel_local_ratio") || bench::wants(prefix, "tunnel_cpu_ratio")) {
    auto t = through(sshd, key.private_key, rec::TunnelKind::local, "-L", peer.port(), n, false);
    print_pair("tunnel_local_push", t.push);
    print_pair("tunnel_local_pull", t.pull);
    std::printf("tunnel_local_push_ratio: %.3f\ntunnel_local_pull_ratio: %.3f\ntunnel_local_ratio: %.3f\n",
                t.push.ratio(), t.pull.ratio(), std::min(t.push.ratio(), t.pull.ratio()));
    std::printf("tunnel_cpu_s_per_gib: %.3f\ntunnel_cpu_openssh_s_per_gib: %.3f\ntunnel_cpu_ratio: %.3f\n",
                median(t.cpu.ours), median(t.cpu.theirs), t.cpu.ratio());
  }
  if (bench::wants(prefix, "tunnel_socks_ratio") && testsupport::find_program("curl")) {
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
  if (bench::wants(prefix, "tunnel_remote_ratio")) {
    auto t = through(sshd, key.private_key, rec::TunnelKind::remote, "-R", peer.port(), n, true);
    print_pair("tunnel_remote_push", t.push);
    print_pair("tunnel_remote_pull", t.pull);
    std::printf("tunnel_remote_push_ratio: %.3f\ntunnel_remote_pull_ratio: %.3f\ntunnel_remote_ratio: %.3f\n",
                t.push.ratio(), t.pull.ratio(), std::min(t.push.ratio(), t.pull.ratio()));
  }
  const bool any_accept = bench::wants(prefix, "tunnel_accept_ratio") || bench::wants(prefix, "tunnel_accept_512_ratio") ||
                          bench::wants(prefix, "tunnel_accept_remote_ratio") || bench::wants(prefix, "tunnel_accept_refused");
  if (any_accept) {
    LoadProcess load(n);
    if (!load.port()) {
      std::fprintf(stderr, "tunnel bench: the clients' process did not start\n");
      return 1;
    }
    std::uint64_t dropped = 0, theirs_dropped = 0;
    struct Kind {
      const char* name;
      rec::TunnelKind kind;
      const char* flag;
      int clients;
    };
    for (const Kind& k : {Kind{"tunnel_accept", rec::TunnelKind::local, "-L", 256},
                          Kind{"tunnel_accept_512", rec::TunnelKind::local, "-L", 512},
                          Kind{"tunnel_accept_remote", rec::TunnelKind::remote, "-R", 256}}) {
      if (!bench::wants(prefix, std::string(k.name) + "_ratio") && !bench::wants(prefix, "tunnel_accept_refused")) continue;
      // KORVANE_BENCH_CLIENTS: another count for every accept figure (1 shows the latency of one).
      const char* env = std::getenv("KORVANE_BENCH_CLIENTS");
      const int clients = env ? std::max(1, std::atoi(env)) : k.clients;
      auto a = accepting(sshd, key.private_key, k.kind, k.flag, load, clients);
      std::printf("%s_per_s: %.0f\n%s_openssh_per_s: %.0f\n%s_ratio: %.3f\n", k.name, median(a.rate.ours), k.name,
                  median(a.rate.theirs), k.name, a.rate.ratio());
      std::printf("%s_sshd_us: %.1f\n%s_openssh_sshd_us: %.1f\n%s_client_us: %.1f\n%s_openssh_client_us: %.1f\n",
                  k.name, median(a.sshd_us.ours), k.name, median(a.sshd_us.theirs), k.name, median(a.client_us.ours),
                  k.name, median(a.client_us.theirs));
      std::fprintf(stderr, "%s: ours dropped %llu, openssh dropped %llu\n", k.name,
                   static_cast<unsigned long long>(a.ours_dropped), static_cast<unsigned long long>(a.theirs_dropped));
      dropped += a.ours_dropped;
      theirs_dropped += a.theirs_dropped;
    }
    std::printf("tunnel_accept_refused: %llu\ntunnel_accept_openssh_dropped: %llu\n",
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(theirs_dropped));
  }
  std::fflush(stdout);
  return 0;
}
