/*
 * Passes bytes both ways between test clients and a target port on loopback, from one background
 * thread running loop(). The test's thread steers it through atomics (stall, target) and through
 * cut(), so pairs_ is the state both sides change and mu_ guards it. Both sockets of a pair are
 * closed and forgotten together.
 */
#pragma once
// A TCP relay on 127.0.0.1 owned by the test: it forwards to a target port
// and can stall (stop forwarding, keep the sockets) or cut (close them all).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testsupport {

class TcpRelay {
public:
  explicit TcpRelay(int target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
      throw std::runtime_error("relay: bind");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~TcpRelay() {
    // The thread must be gone before the sockets are closed, since loop() uses them; it sees stop_
    // on its next turn.
    stop_ = true;
    thread_.join();
    cut();
    ::close(listen_);
  }
  int port() const { return port_; }
  void stall(bool on) { stalled_ = on; }
  // New connections go to another port from now on (a server swapped behind one address).
  void retarget(int target) { target_ = target; }
  // Closes every relayed connection; new ones are still accepted.
  void cut() {
    std::lock_guard l(mu_);
    for (auto [a, b] : pairs_) {
      ::shutdown(a, SHUT_RDWR);
      ::shutdown(b, SHUT_RDWR);
      ::close(a);
      ::close(b);
    }
    pairs_.clear();
  }
  int accepted() const { return accepted_; }

private:
  void loop() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      std::vector<std::pair<int, int>> pairs;
      {
        // Polling works on a copy, so cut() need not wait for the lock while poll() sleeps.
        std::lock_guard l(mu_);
        pairs = pairs_;
      }
      if (!stalled_)
        for (auto [a, b] : pairs) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      // The 20 ms limit makes the loop come round to see stop_ and a changed stall even without
      // traffic.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) accept_one();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // fds[0] is the listener and each pair adds two entries, so i = 3 and i = 4 both give pair
        // 1.
        const auto [a, b] = pairs[(i - 1) / 2];
        const int from = fds[i].fd, to = from == a ? b : a;
        std::lock_guard l(mu_);
        // cut(), or the other direction earlier in this round, may have closed the pair since the
        // copy was taken.
        if (std::find(pairs_.begin(), pairs_.end(), std::pair{a, b}) == pairs_.end()) continue;
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0 || !write_all(to, buf, std::size_t(n))) {
          ::close(a);
          ::close(b);
          std::erase(pairs_, std::pair{a, b});
        }
      }
    }
  }
  static bool write_all(int fd, const char* p, std::size_t n) {
    while (n) {
      // write() may take only a part: if it accepts 40000 of 65536 bytes, the next turn sends the
      // other 25536.
      const ssize_t w = ::write(fd, p, n);
      if (w <= 0) return false;
      p += w;
      n -= std::size_t(w);
    }
    return true;
  }
  void accept_one() {
    const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(target_.load()));
    // When the target refuses, the client is closed as well and the connection is not counted in
    // accepted_.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c);
      ::close(s);
      return;
    }
    ++accepted_;
    std::lock_guard l(mu_);
    pairs_.emplace_back(c, s);
  }

  std::atomic<int> target_;
  int listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false}, stalled_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

}  // namespace korvane::testsupport
