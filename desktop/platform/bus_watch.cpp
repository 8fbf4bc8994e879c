/*
 * Runs a set-up on a thread of its own, then stays in the connection's event loop until the
 * destructor ends it. The set-up has to call adopt() before on_signal(), which uses the adopted
 * connection. The mutex orders adopt() against the destructor: either the destructor sees the
 * connection and ends its loop, or adopt() sees the stop and throws.
 */
#include "desktop/platform/bus_watch.h"

#include <pthread.h>

#include <stdexcept>

namespace korvane::desktop::platform {

BusWatch::BusWatch(Setup setup) {
  thread_ = std::thread([this, setup = std::move(setup)] {
    ::pthread_setname_np(::pthread_self(), "korvane-bus");
    run(setup);
  });
}

BusWatch::~BusWatch() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
    if (conn_) conn_->leaveEventLoop();
  }
  // Joined outside the lock, because the thread takes m_ itself on its way out.
  thread_.join();
}

void BusWatch::adopt(std::unique_ptr<sdbus::IConnection> c) {
  std::lock_guard l(m_);
  if (stopping_) throw std::runtime_error("stopping");
  conn_ = std::move(c);
}

sdbus::IProxy& BusWatch::keep(std::unique_ptr<sdbus::IProxy> p) {
  proxies_.push_back(std::move(p));
  return *proxies_.back();
}

void BusWatch::on_signal(const std::string& rule, std::function<void(sdbus::Message&)> f) {
  keep(conn_->addMatch(rule, std::move(f)));
}

void BusWatch::run(const Setup& setup) {
  try {
    setup(*this);
    // Proxies alone do not count: without a slot the thread ends here.
    if (!slots_.empty() && !stopped()) {
      listening_ = true;
      settled_ = true;
      conn_->enterEventLoop();
    }
  } catch (const std::exception&) {
  }
  listening_ = false;
  // Reached after an exception too, so waiting for settled() ends in either case.
  settled_ = true;
  // The subscriptions go before the connection they live on.
  std::lock_guard l(m_);
  slots_.clear();
  proxies_.clear();
}

bool BusWatch::stopped() {
  std::lock_guard l(m_);
  return stopping_;
}

std::optional<bool> lone_boolean(sdbus::Message& msg) {
  try {
    std::string type, contents;
    msg.peekType(type, contents);
    if (type != "b") return std::nullopt;
    bool v = false;
    msg >> v;
    // At the end of the body the type peeked is empty or a lone NUL.
    msg.peekType(type, contents);
    if (!type.empty() && type[0] != '\0') return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvane::desktop::platform
