// The screen-lock watchers against a private session bus (signals sent with
// dbus-send) and a private system bus with a logind stand-in in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "desktop/platform/screen_lock.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::platform::screen_lock {
namespace {
using namespace std::chrono_literals;

// The count as the watchers' wake-ups report it.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<LockEvents> events = std::make_shared<LockEvents>([this] {
    std::lock_guard l(m);
    cv.notify_all();
  });
  bool reaches(std::uint64_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, [&] { return events->count() >= n; });
  }
};

bool wait_settled(const Watchers& w) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!w.settled()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void send_signal(const testsupport::DbusSession& bus, const std::string& path, const std::string& member,
                 std::vector<std::string> args) {
  std::vector<std::string> argv = {"dbus-send", "--session", "--type=signal", path, member};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv, std::nullopt, bus.env());
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(ScreenLock, TheScreenSaverCountsEveryTrueFromAnyPathAndNothingElse) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSession session({.keyring = false});
  testsupport::DbusSystemBus system;  // no logind on it: that watcher ends alone
  testsupport::ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                              "DBUS_SYSTEM_BUS_ADDRESS=" + system.address()});
  Counter c;
  auto w = Watchers::spawn(c.events);
  ASSERT_TRUE(wait_settled(*w));
  EXPECT_TRUE(w->screen_saver_listening());
  EXPECT_FALSE(w->logind_listening());

  // Signals reach the watcher in the order they were sent: what must not count
  // goes first, then one that counts, so the count shows whether they did.
  send_signal(session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", {"boolean:false"});
  send_signal(session, "/x", "org.freedesktop.ScreenSaver.ActiveChanged", {"string:true"});
  send_signal(session, "/x", "org.freedesktop.ScreenSaver.ActiveChanged", {"boolean:true", "string:x"});
  send_signal(session, "/x", "org.other.ScreenSaver.ActiveChanged", {"boolean:true"});
  send_signal(session, "/any/path", "org.freedesktop.ScreenSaver.ActiveChanged", {"boolean:true"});
  ASSERT_TRUE(c.reaches(1));
  EXPECT_EQ(c.events->count(), 1u);
  send_signal(session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", {"boolean:false"});
  send_signal(session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", {"boolean:true"});
  ASSERT_TRUE(c.reaches(2));
  EXPECT_EQ(c.events->count(), 2u);
}

// logind as far as the watcher sees it: the manager's GetSessionByPID, the
// session's Lock signal and its LockedHint property.
class FakeLogind {
public:
  FakeLogind(bool locked, bool knows_us) : locked_(locked) {
    conn_ = sdbus::createSystemBusConnection("org.freedesktop.login1");
    manager_ = sdbus::createObject(*conn_, "/org/freedesktop/login1");
    manager_->registerMethod("GetSessionByPID")
        .onInterface("org.freedesktop.login1.Manager")
        .implementedAs([knows_us](std::uint32_t) {
          if (!knows_us) throw sdbus::Error("org.freedesktop.login1.NoSessionForPID", "no session");
          return sdbus::ObjectPath(kPath);
        });
    manager_->finishRegistration();
    session_ = sdbus::createObject(*conn_, kPath);
    session_->registerSignal("Lock").onInterface(kIface);
    session_->registerProperty("LockedHint").onInterface(kIface).withGetter([this] {
      std::lock_guard l(m_);
      return locked_;
    });
    session_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~FakeLogind() { conn_->leaveEventLoop(); }
  void lock_signal() { session_->emitSignal("Lock").onInterface(kIface); }
  void set_hint(bool v) {
    {
      std::lock_guard l(m_);
      locked_ = v;
    }
    session_->emitPropertiesChangedSignal(kIface, {"LockedHint"});
  }

private:
  static constexpr const char* kPath = "/org/freedesktop/login1/session/_31";
  static constexpr const char* kIface = "org.freedesktop.login1.Session";
  std::mutex m_;
  bool locked_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> manager_, session_;
};

// A private system bus with the logind stand-in and no session bus at all:
// the screen saver's watcher ends at once, logind's settles on its own.
struct LogindRun {
  LogindRun(bool locked, bool knows_us) : logind(locked, knows_us) {}
  testsupport::DbusSystemBus system;
  testsupport::ScopedEnv env{{"DBUS_SYSTEM_BUS_ADDRESS=" + system.address(),
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}};
  FakeLogind logind;
  Counter c;
  std::unique_ptr<Watchers> w = Watchers::spawn(c.events);
};

TEST(ScreenLock, LogindCountsALockedStartEachLockAndEachTrueHint) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  LogindRun r(/*locked=*/true, /*knows_us=*/true);
  ASSERT_TRUE(wait_settled(*r.w));
  EXPECT_FALSE(r.w->screen_saver_listening());
  ASSERT_TRUE(r.w->logind_listening());
  ASSERT_TRUE(r.c.reaches(1));  // already locked at the start
  r.logind.set_hint(false);     // an unlock: never reported
  r.logind.lock_signal();
  ASSERT_TRUE(r.c.reaches(2));
  EXPECT_EQ(r.c.events->count(), 2u);
  r.logind.set_hint(true);
  ASSERT_TRUE(r.c.reaches(3));
  r.logind.lock_signal();
  ASSERT_TRUE(r.c.reaches(4));
  EXPECT_EQ(r.c.events->count(), 4u);
}

TEST(ScreenLock, LogindWithoutOurSessionEndsTheWatcher) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  LogindRun r(/*locked=*/true, /*knows_us=*/false);
  ASSERT_TRUE(wait_settled(*r.w));
  EXPECT_FALSE(r.w->logind_listening());
  EXPECT_EQ(r.c.events->count(), 0u);
}

}  // namespace
}  // namespace korvane::desktop::platform::screen_lock
