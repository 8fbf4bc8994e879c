// Standard headers first: asio picks its allocator from libstdc++ macros.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "common/async/runtime.h"
#include "platform-desktop/network/network.h"

namespace korvane::network {

struct NetworkMonitor::Shared {
  std::mutex m;
  std::optional<NetworkSnapshot> last;
  std::uint64_t generation = 0;
  std::shared_ptr<Listener> listener;
  std::function<void()> stop;  // set by the watcher
};

namespace {

using namespace std::chrono_literals;
using Strand = asio::strand<asio::io_context::executor_type>;

int netlink_socket() { return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE); }

// Interface addresses of both families, by the bind-time group mask.
int open_address_socket() {
  int fd = netlink_socket();
  if (fd < 0) return -1;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = 0x110;  // RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Links and both route tables, by group membership.
int open_route_socket() {
  int fd = netlink_socket();
  if (fd < 0) return -1;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  for (int group : {RTNLGRP_LINK, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE}) {
    if (::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

NetworkStatus status_of(const NetworkSnapshot& s, std::uint64_t generation) {
  NetworkStatus st = s.status;
  st.generation = generation;
  return st;
}

class Watcher : public std::enable_shared_from_this<Watcher> {
public:
  Watcher(async::CoreRuntime& rt, std::shared_ptr<NetworkMonitor::Shared> shared)
      : rt_(rt), strand_(asio::make_strand(rt.io())), shared_(std::move(shared)), tick_(strand_), settle_(strand_) {}

  void start() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      for (int fd : {open_address_socket(), open_route_socket()}) {
        if (fd < 0) continue;  // left out: the timer and the other socket drive checks
        self->sockets_.emplace_back(std::make_unique<asio::posix::stream_descriptor>(self->strand_, fd));
        self->listen(self->sockets_.back().get());
      }
      self->refresh();
      self->arm_tick();
    });
  }

  void stop() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      self->stopped_ = true;
      for (auto& s : self->sockets_) {
        std::error_code ec;
        s->close(ec);
      }
      self->tick_.cancel();
      self->settle_.cancel();
    });
  }

private:
  void listen(asio::posix::stream_descriptor* sock) {
    auto self = shared_from_this();
    sock->async_wait(asio::posix::stream_descriptor::wait_read, [self, sock](std::error_code ec) {
      if (self->stopped_) return;
      if (!ec) {
        // The messages' content does not matter: drain them.
        std::uint8_t buf[8192];
        ssize_t n;
        bool ended = false;
        while ((n = ::recv(sock->native_handle(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) ended = true;
        self->event();
        if (!ended) return self->listen(sock);
      } else {
        self->event();
      }
      // An ended subscription is dropped; the timer goes on.
      std::error_code cec;
      sock->close(cec);
    });
  }

  void arm_tick() {
    auto self = shared_from_this();
    tick_.expires_after(30s);
    tick_.async_wait([self](std::error_code ec) {
      if (ec || self->stopped_) return;
      self->event();
      self->arm_tick();
    });
  }

  // The 250 ms window starts at the first event and is not pushed back.
  void event() {
    if (pending_ || stopped_) return;
    pending_ = true;
    auto self = shared_from_this();
    settle_.expires_after(250ms);
    settle_.async_wait([self](std::error_code ec) {
      if (ec || self->stopped_) return;
      self->pending_ = false;
      self->refresh();
    });
  }

  void refresh() {
    if (refreshing_) {
      again_ = true;
      return;
    }
    refreshing_ = true;
    auto self = shared_from_this();
    asio::post(rt_.pool(), [self] {
      auto snap = snapshot();
      asio::post(self->strand_, [self, snap = std::move(snap)]() mutable {
        self->refreshing_ = false;
        if (!self->stopped_ && snap) self->apply(std::move(*snap));
        if (self->again_ && !self->stopped_) {
          self->again_ = false;
          self->event();
        }
      });
    });
  }

  void apply(NetworkSnapshot snap) {
    std::shared_ptr<NetworkMonitor::Listener> listener;
    NetworkStatus st;
    {
      std::lock_guard l(shared_->m);
      if (shared_->last && *shared_->last == snap) return;
      if (shared_->generation != std::numeric_limits<std::uint64_t>::max()) ++shared_->generation;
      st = status_of(snap, shared_->generation);
      shared_->last = std::move(snap);
      listener = shared_->listener;
    }
    if (listener && *listener) (*listener)(st);
  }

  async::CoreRuntime& rt_;
  Strand strand_;
  std::shared_ptr<NetworkMonitor::Shared> shared_;
  asio::steady_timer tick_;
  asio::steady_timer settle_;
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> sockets_;
  bool pending_ = false;
  bool refreshing_ = false;
  bool again_ = false;
  bool stopped_ = false;
};

}  // namespace

NetworkMonitor::NetworkMonitor(NetworkMonitor&&) noexcept = default;
NetworkMonitor& NetworkMonitor::operator=(NetworkMonitor&&) noexcept = default;

NetworkMonitor::~NetworkMonitor() {
  if (shared_ && shared_->stop) shared_->stop();
}

NetworkStatus NetworkMonitor::status() const {
  std::lock_guard l(shared_->m);
  if (!shared_->last) return NetworkStatus{};
  return status_of(*shared_->last, shared_->generation);
}

void NetworkMonitor::set_listener(std::shared_ptr<Listener> listener) {
  std::shared_ptr<Listener> old;
  std::lock_guard l(shared_->m);
  old = std::exchange(shared_->listener, std::move(listener));
}

NetworkMonitor start(async::CoreRuntime& rt) {
  auto shared = std::make_shared<NetworkMonitor::Shared>();
  auto watcher = std::make_shared<Watcher>(rt, shared);
  // The handle stops the watcher; the watcher keeps only the shared state.
  shared->stop = [watcher]() mutable {
    watcher->stop();
    watcher.reset();
  };
  watcher->start();
  return NetworkMonitor(shared);
}

}  // namespace korvane::network
