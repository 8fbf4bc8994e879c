// The desktop's colour scheme through a stand-in portal on a private session
// bus: the value read at the start (ReadOne, or an older portal's Read with its
// value wrapped twice), then each SettingChanged of that key; other keys,
// other types and values out of range change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "desktop/platform/color_scheme.h"
#include "desktop/tests/fake_portal.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::platform::color_scheme {
namespace {
using namespace std::chrono_literals;

using ::korvane::desktop::testing::FakePortal;

// What the watcher reported, in order.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Scheme> values;
  std::function<void(Scheme)> sink() {
    return [this](Scheme s) {
      std::lock_guard l(m);
      values.push_back(s);
      cv.notify_all();
    };
  }
  std::optional<Scheme> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, limit, [&] { return !values.empty(); })) return std::nullopt;
    auto v = values.front();
    values.pop_front();
    return v;
  }
};

bool wait_settled(const Watcher& w) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!w.settled()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ColorScheme, ValuesOffTheBus) {
  EXPECT_EQ(scheme_from(0), Scheme::no_preference);
  EXPECT_EQ(scheme_from(1), Scheme::dark);
  EXPECT_EQ(scheme_from(2), Scheme::light);
  EXPECT_EQ(scheme_from(3), std::nullopt);
  EXPECT_TRUE(is_dark(Scheme::dark));
  EXPECT_FALSE(is_dark(Scheme::no_preference));
  EXPECT_FALSE(is_dark(Scheme::light));
}

TEST(ColorScheme, ReadAtTheStartThenEveryChangeOfTheKey) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  for (bool read_one : {true, false}) {
    SCOPED_TRACE(read_one ? "ReadOne" : "Read only");
    testsupport::DbusSession session({.keyring = false});
    testsupport::ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
    FakePortal portal(1, read_one);
    Seen seen;
    auto w = Watcher::spawn(seen.sink());
    ASSERT_TRUE(wait_settled(*w));
    EXPECT_TRUE(w->listening());
    EXPECT_EQ(seen.next(), Scheme::dark);
    portal.change("color-scheme", sdbus::Variant(std::uint32_t(2)));
    EXPECT_EQ(seen.next(), Scheme::light);
    // Another key, another type, a value out of range: nothing; then a real change.
    portal.change("accent-color", sdbus::Variant(std::uint32_t(1)));
    portal.change("color-scheme", sdbus::Variant(std::string("dark")));
    portal.change("color-scheme", sdbus::Variant(std::uint32_t(9)));
    portal.change("color-scheme", sdbus::Variant(std::uint32_t(0)));
    EXPECT_EQ(seen.next(), Scheme::no_preference);
    EXPECT_EQ(seen.next(300ms), std::nullopt);
  }
}

TEST(ColorScheme, WithoutAPortalTheWatcherEndsQuietly) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSession session({.keyring = false});
  testsupport::ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  Seen seen;
  auto w = Watcher::spawn(seen.sink());
  ASSERT_TRUE(wait_settled(*w));
  EXPECT_FALSE(w->listening());
  EXPECT_EQ(seen.next(200ms), std::nullopt);
  w.reset();  // joins at once
}

}  // namespace
}  // namespace korvane::desktop::platform::color_scheme
