#pragma once
// logind's PrepareForSleep on the system bus: true just before the machine
// sleeps, false once it woke up. The sessions' reconnects follow it.
#include <functional>
#include <memory>

namespace korvane::desktop::platform {

class BusWatch;

class SleepWatch {
public:
  // `report` runs on the watch's thread (true: going to sleep, false: awake
  // again); it must only post. Without a system bus the watch ends alone.
  static std::unique_ptr<SleepWatch> spawn(std::function<void(bool asleep)> report);
  // Stops the watch and joins its thread.
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  bool settled() const;
  bool listening() const;

private:
  SleepWatch() = default;
  std::unique_ptr<BusWatch> watch_;
};

}  // namespace korvane::desktop::platform
