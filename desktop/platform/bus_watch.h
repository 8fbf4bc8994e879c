#pragma once
// One D-Bus watcher: a thread of its own that sets up its connection and
// subscriptions (the bus calls block) and then waits for bus messages; nothing
// polls. sdbus-c++ reports failures as exceptions: a failed set-up step ends
// the watcher, silently.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace korvane::desktop::platform {

class BusWatch {
public:
  // Runs on the watch's thread; it adopts a connection and keeps at least one
  // subscription, or the watch ends at once.
  using Setup = std::function<void(BusWatch&)>;
  explicit BusWatch(Setup setup);
  // Leaves the event loop and joins the thread.
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  // Past the set-up: listening, or ended because a step failed.
  bool settled() const { return settled_; }
  bool listening() const { return listening_; }

  // For the set-up. Throws once the watch is stopping.
  void adopt(std::unique_ptr<sdbus::IConnection> c);
  std::unique_ptr<sdbus::IConnection> conn;
  std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
  std::vector<sdbus::Slot> slots;

private:
  void run(const Setup& setup);
  bool stopped();

  std::mutex m_;
  bool stopping_ = false;
  std::atomic<bool> listening_{false}, settled_{false};
  std::thread thread_;  // last: starts once the rest stands
};

// A message whose whole body is one boolean: its value; anything else: none.
std::optional<bool> lone_boolean(sdbus::Message& msg);

}  // namespace korvane::desktop::platform
