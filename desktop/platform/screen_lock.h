#pragma once
// The desktop's screen-lock watchers: the screen saver's "ActiveChanged" on the
// session bus and logind's session lock ("Lock", "LockedHint") on the system bus.
// Each sign of a lock adds one to a count; unlocks are never reported. The
// workspace looks at the count when woken and locks per its setting.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::desktop::platform::screen_lock {

inline constexpr std::array<const char*, 2> kScreenSaverInterfaces = {"org.freedesktop.ScreenSaver",
                                                                      "org.gnome.ScreenSaver"};

// The lock-event channel: a count of lock events and a wake-up after each.
// Several events between two looks reach the reader as one change.
class LockEvents {
public:
  // `wake` runs on a watcher's thread after each event; it must only post.
  explicit LockEvents(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  void record_lock();
  std::uint64_t count() const { return count_.load(); }

private:
  std::atomic<std::uint64_t> count_{0};
  std::function<void()> wake_;
};

class Watchers {
public:
  // Starts both watchers, each on a thread of its own that sets it up (the
  // bus calls block) and then waits for bus messages; nothing polls.
  static std::unique_ptr<Watchers> spawn(std::shared_ptr<LockEvents> events);
  // Stops both and joins their threads.
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Both watchers are past their set-up (listening, or ended because a step failed).
  bool settled() const;
  bool screen_saver_listening() const;
  bool logind_listening() const;

  struct Watch;

private:
  Watchers() = default;
  std::unique_ptr<Watch> screen_saver_, logind_;
};

}  // namespace korvane::desktop::platform::screen_lock
