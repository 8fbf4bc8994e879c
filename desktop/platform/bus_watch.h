#pragma once
// One watcher of bus signals: a thread of its own runs the set-up (its bus
// calls block), then waits for messages on the connection it adopted; nothing
// polls. Dropping it stops the wait and joins the thread. sdbus-c++ reports
// failures as exceptions: they end the watcher here, silently, and it counts
// as settled without listening.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace korvane::desktop::platform {

class BusWatch {
public:
  // Runs on the watcher's thread; may throw. The watch listens afterwards only
  // when the set-up kept at least one subscription.
  using Setup = std::function<void(BusWatch&)>;
  explicit BusWatch(Setup setup);
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  // For the set-up: the connection to listen on (refused once stopping).
  void adopt(std::unique_ptr<sdbus::IConnection> c);
  sdbus::IConnection& connection() { return *conn_; }
  // For the set-up: what must live as long as the wait.
  void keep(sdbus::Slot s) { slots_.push_back(std::move(s)); }
  sdbus::IProxy& keep(std::unique_ptr<sdbus::IProxy> p);
  // A match rule on the adopted connection, kept.
  void on_signal(const std::string& rule, std::function<void(sdbus::Message&)> f);

  // Past its set-up (listening, or ended because a step failed).
  bool settled() const { return settled_; }
  bool listening() const { return listening_; }

private:
  void run(const Setup& setup);
  bool stopped();

  std::mutex m_;
  bool stopping_ = false;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::vector<std::unique_ptr<sdbus::IProxy>> proxies_;
  std::vector<sdbus::Slot> slots_;
  std::atomic<bool> listening_{false}, settled_{false};
  std::thread thread_;  // last: starts once the rest stands
};

// A message whose whole body is one boolean: its value; anything else: none.
std::optional<bool> lone_boolean(sdbus::Message& msg);

}  // namespace korvane::desktop::platform
