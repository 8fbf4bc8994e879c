// The sleep watch against a private system bus with logind's manager played
// in this process: PrepareForSleep's boolean in order; a body of another type
// and the same signal from another sender are not reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "desktop/platform/sleep_watch.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::platform {
namespace {
using namespace std::chrono_literals;

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> seen;
  void add(bool asleep) {
    std::lock_guard l(m);
    seen.push_back(asleep);
    cv.notify_all();
  }
  std::vector<bool> when(std::size_t n) {
    std::unique_lock l(m);
    cv.wait_for(l, 10s, [&] { return seen.size() >= n; });
    return seen;
  }
};

// One connection's manager object: under logind's name or under none.
struct Manager {
  explicit Manager(bool logind) {
    conn = logind ? sdbus::createSystemBusConnection("org.freedesktop.login1") : sdbus::createSystemBusConnection();
    object = sdbus::createObject(*conn, kManagerPath);
    object->registerSignal("PrepareForSleep").onInterface(kManager).withParameters<bool>();
    object->finishRegistration();
  }
  template <class T>
  void emit(T value) {
    object->emitSignal("PrepareForSleep").onInterface(kManager).withArguments(value);
  }
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IObject> object;
};

TEST(SleepWatch, ReportsLogindsPrepareForSleepInOrderAndNothingElse) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSystemBus system;
  testsupport::ScopedEnv env({"DBUS_SYSTEM_BUS_ADDRESS=" + system.address()});
  Manager logind(true), impostor(false);
  Reports r;
  auto w = SleepWatch::spawn([&r](bool asleep) { r.add(asleep); });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!w->settled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(w->listening());

  impostor.emit(true);
  logind.emit(std::string("yes"));
  logind.emit(true);
  logind.emit(false);
  // The last one is sent after the ones to be dropped: when it arrives, they would have too.
  EXPECT_EQ(r.when(2), (std::vector<bool>{true, false}));
  w.reset();  // stops and joins
}

TEST(SleepWatch, WithoutASystemBusTheWatchEndsAlone) {
  testsupport::ScopedEnv env({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  auto w = SleepWatch::spawn([](bool) {});
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!w->settled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(w->settled());
  EXPECT_FALSE(w->listening());
}

}  // namespace
}  // namespace korvane::desktop::platform
