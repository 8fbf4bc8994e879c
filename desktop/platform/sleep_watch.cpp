/*
 * Runs a BusWatch whose setup joins the system bus and passes the boolean of each PrepareForSleep
 * signal to the report callback.
 */
#include "desktop/platform/sleep_watch.h"

#include <string>

#include "desktop/platform/bus_watch.h"

namespace korvane::desktop::platform {

std::unique_ptr<SleepWatch> SleepWatch::spawn(std::function<void(bool)> report) {
  auto w = std::unique_ptr<SleepWatch>(new SleepWatch);
  w->watch_ = std::make_unique<BusWatch>([report = std::move(report)](BusWatch& b) {
    b.adopt(sdbus::createSystemBusConnection());
    // Only logind's own manager object counts; a body that is not one boolean is dropped.
    b.on_signal(
        "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
        "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'",
        [report](sdbus::Message& msg) {
          // This tests whether a boolean was found, not its value: a body of false, the wake-up,
          // is reported as well.
          if (auto asleep = lone_boolean(msg)) report(*asleep);
        });
  });
  return w;
}

// The header only forward-declares BusWatch; deleting it needs the full type included here.
SleepWatch::~SleepWatch() = default;

bool SleepWatch::settled() const { return watch_->settled(); }
bool SleepWatch::listening() const { return watch_->listening(); }

}  // namespace korvane::desktop::platform
