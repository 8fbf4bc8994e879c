#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "desktop/platform/default_route.h"
#include "desktop/shell/callbacks.h"
#include "desktop/shell/restart_slot.h"
#include "desktop/shell/window_options.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop {
namespace {
using namespace platform;
namespace ts = testsupport;

IpAddress ip(const char* text) {
  IpAddress a;
  a.v6 = std::strchr(text, ':') != nullptr;
  inet_pton(a.v6 ? AF_INET6 : AF_INET, text, a.bytes.data());
  return a;
}

const char* kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRoute, PicksTheInterfacesOfTheDefaultRoutes) {
  ts::TempDir dir;
  std::vector<Interface> ifs = {
      {"lo", true, true, {ip("127.0.0.1")}, {ip("::1")}},
      {"eth0", true, false, {ip("192.168.1.5")}, {ip("fe80::1")}},
      {"wg0", true, false, {ip("10.8.0.2")}, {}},
      {"down0", false, false, {ip("10.9.0.1")}, {}},
      {"empty", true, false, {}, {}},
      {"wlan0", true, false, {}, {ip("2001:db8::5")}},
  };
  ts::write_file(dir / "route", std::string(kRouteHeader) +
                                    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                    "wg0\t0008000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
  ts::write_file(dir / "route6",
                 "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                 "fe800000000000000000000000000001 00000400 00000001 00000000 00000003  wlan0\n"
                 "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                 "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n");
  auto got = default_route_addresses(ifs, dir / "route", dir / "route6");
  std::vector<IpAddress> want = {ip("192.168.1.5"), ip("fe80::1"), ip("2001:db8::5")};
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0].to_string(), "192.168.1.5");

  // No readable tables: every up, non-loopback interface with an address counts.
  auto all = default_route_addresses(ifs, dir / "none", dir / "none6");
  std::vector<IpAddress> every = {ip("192.168.1.5"), ip("fe80::1"), ip("10.8.0.2"), ip("2001:db8::5")};
  EXPECT_EQ(all, every);
  // Only a loopback: nothing.
  EXPECT_TRUE(default_route_addresses({ifs[0]}, dir / "route", dir / "route6").empty());
}

TEST(DefaultRoute, RoutesTheWatcherIgnoresDoNotCount) {
  ts::TempDir dir;
  std::vector<Interface> ifs = {
      {"eth0", true, false, {ip("192.168.1.5")}, {}},
      {"wg0", true, false, {ip("10.8.0.2")}, {}},
      {"wlan0", true, false, {}, {ip("2001:db8::5")}},
  };
  // A reject route to anywhere, and an IPv6 default for one source prefix only.
  ts::write_file(dir / "route", std::string(kRouteHeader) +
                                    "eth0\t00000000\t0101A8C0\t0203\t0\t0\t100\t00000000\t0\t0\t0\n"
                                    "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n");
  ts::write_file(dir / "route6",
                 "00000000000000000000000000000000 00 20010db8000000000000000000000000 40 "
                 "fe800000000000000000000000000001 00000400 00000001 00000000 00000003  wlan0\n");
  EXPECT_EQ(default_route_interfaces(dir / "route", dir / "route6"), std::vector<std::string>{"wg0"});
  EXPECT_EQ(default_route_addresses(ifs, dir / "route", dir / "route6"), std::vector<IpAddress>{ip("10.8.0.2")});
}

TEST(DefaultRoute, ReadsThisMachine) {
  auto ifs = list_interfaces();
  auto lo = std::find_if(ifs.begin(), ifs.end(), [](const Interface& i) { return i.loopback; });
  ASSERT_NE(lo, ifs.end());
  for (const auto& a : default_route_addresses(ifs)) EXPECT_NE(a.to_string(), "127.0.0.1");
}

TEST(Callbacks, Table) {
  using namespace std::chrono;
  EXPECT_EQ(sftp::now_unix_secs(false, [] {
              ADD_FAILURE() << "read the clock";
              return system_clock::now();
            }),
            std::nullopt);
  auto at = [](long long s) { return [s] { return system_clock::time_point(seconds(s)); }; };
  EXPECT_EQ(sftp::now_unix_secs(true, at(1700000000)), 1700000000u);
  EXPECT_EQ(sftp::now_unix_secs(true, at(4294967296LL * 2)), 4294967295u);  // past 2106
  EXPECT_EQ(sftp::now_unix_secs(true, at(-5)), 0u);                         // before the epoch
  EXPECT_TRUE(sftp::now_unix_secs(true).has_value());
  EXPECT_EQ(text_if_equal("", ""), std::string());
  EXPECT_EQ(text_if_equal("ls -la", "ls -la"), "ls -la");
  EXPECT_EQ(text_if_equal("ls", "ls "), std::nullopt);
}

TEST(WindowOptions, Table) {
  using shell::Rect;
  using shell::WindowGeometry;
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 1280, 1024}, {}), (WindowGeometry{32, 64, 1216, 896}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 1000, 600}, {}), (WindowGeometry{32, 60, 936, 480}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 3840, 2160}, {}), (WindowGeometry{1200, 630, 1440, 900}));
  EXPECT_EQ(shell::window_geometry(Rect{1920, 0, 1000, 600}, {}), (WindowGeometry{1952, 60, 936, 480}));
  // Without a usable primary display: the displays' common size at the origin.
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 0, 0}, {{100, 100, 1000, 600}}), (WindowGeometry{132, 160, 936, 480}));
  EXPECT_EQ(shell::window_geometry(std::nullopt, {{100, 100, 3840, 2160}, {0, 0, 0, 5}, {5000, 0, 1280, 1024}}),
            (WindowGeometry{32, 64, 1216, 896}));
  EXPECT_EQ(shell::window_geometry(std::nullopt, {}), (WindowGeometry{0, 0, 800, 480}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, std::numeric_limits<double>::infinity(), 600}, {}), (WindowGeometry{0, 0, 800, 480}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 2, 2}, {}).width, 1);
}

TEST(RestartSlot, LastStoreWinsAndFailureIsDescribed) {
  EXPECT_FALSE(shell::take_restart());
  shell::store_restart("/a");
  shell::store_restart("/b");
  EXPECT_EQ(shell::take_restart(), std::filesystem::path("/b"));
  EXPECT_FALSE(shell::take_restart());
  std::vector<std::string> args = {"--de"};
  EXPECT_EQ(shell::exec_restart("/nonexistent/korvane", args), "/nonexistent/korvane: entity not found");
  // A successful restart replaces the process and passes only the given arguments.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    std::vector<std::string> de = {"--de", "--de"};
    shell::exec_restart("/bin/echo", de);
    ::_exit(99);
  }
  ::close(fds[1]);
  char buf[64] = {};
  ssize_t n = ::read(fds[0], buf, sizeof(buf) - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "--de --de\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ts::TempDir dir;
  ts::write_file(dir / "noexec", "x");
  EXPECT_EQ(shell::exec_restart(dir / "noexec", args), (dir / "noexec").string() + ": permission denied");
}

}  // namespace
}  // namespace korvane::desktop
