/*
 * Exercises the network code at three levels: the two route-table parsers on text alone,
 * build_snapshot and link_kind on hand-made interface lists plus a fake sysfs directory, and the
 * running monitor. In the snapshots, route is 1 when a usable interface carries a default route, 0
 * when only loopback exists, and 2 when that can't be told. The live test re-executes its own
 * binary in a fresh namespace, so its `ip` commands leave the host's links alone, then watches the
 * generation counter move.
 */
#include "platform-desktop/network/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/mount.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/async/runtime.h"
#include "testsupport/testsupport.h"

namespace korvane::network {
namespace {

using namespace std::chrono_literals;

IpAddress v4(const char* text) {
  IpAddress a;
  ::inet_pton(AF_INET, text, a.bytes.data());
  return a;
}
IpAddress v6(const char* text) {
  IpAddress a;
  // The flag tells the two families apart, since both kinds of address are written to the same
  // bytes array.
  a.v6 = true;
  ::inet_pton(AF_INET6, text, a.bytes.data());
  return a;
}

const char* kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(NetworkRoutes, Ipv4DefaultRoutes) {
  // Addresses are hex in little-endian byte order, so 0101A8C0 is 192.168.1.1. Flags are hex too:
  // 0003 is up plus gateway, 0203 adds the reject bit, and 0002 lacks the up bit.
  const std::string table = std::string(kRouteHeader) +
                            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                            "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t+100\t00000000\t0\t0\t0\n"
                            "eth1\t00000000\t01010101\t0203\t0\t0\t1\t00000000\t0\t0\t0\n"  // reject route
                            "eth2\t00000000\t01010101\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"  // not up
                            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"  // not default
                            "short\t00000000\n";
  auto r = parse_ipv4_default_routes(table);
  ASSERT_EQ(r.size(), 2u);
  // The gateway stays the raw hex text of the table, and the metric is read as decimal.
  EXPECT_EQ(r[0], (RouteInfo{"eth0", "0101A8C0", 600}));
  // A metric written with a leading plus sign still counts: "+100" gives 100.
  EXPECT_EQ(r[1], (RouteInfo{"wlan0", "0102A8C0", 100}));
}

TEST(NetworkRoutes, Ipv6DefaultRoutes) {
  const std::string z(32, '0');
  // The next hop is the fifth field, the metric the sixth and the flags the ninth, all hex. The
  // third row fails on its prefix length: 40 is 64 bits, not 0.
  const std::string table = z + " 00 " + z + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n" +
                            z + " 00 " + z + " 00 " + z + " ffffffff 00000001 00000000 00200200 lo\n" +  // reject
                            "fe800000000000000000000000000000 40 " + z + " 00 " + z + " 00000100 1 0 00000001 eth0\n" +
                            z + " 00 " + z + " 00 " + z + " 00000400 00000001 00000000 00000003\n";  // 9 fields
  auto r = parse_ipv6_default_routes(table);
  ASSERT_EQ(r.size(), 1u);
  // Unlike the IPv4 table, the metric here is hex: 00000400 is 1024.
  EXPECT_EQ(r[0], (RouteInfo{"eth0", "fe800000000000000000000000000001", 0x400}));
}

class NetworkSnapshotTest : public ::testing::Test {
protected:
  // Lays out one interface as /sys/class/net does: a directory holding its type number and uevent
  // text, with a wireless subdirectory on request.
  void link(const std::string& name, const std::string& type, const std::string& uevent = "", bool wireless = false) {
    auto d = dir_.path() / name;
    std::filesystem::create_directories(d);
    testsupport::write_file(d / "type", type + "\n");
    testsupport::write_file(d / "uevent", uevent);
    if (wireless) std::filesystem::create_directory(d / "wireless");
  }
  // Builds one default-route row without the header, so callers put kRouteHeader in front.
  std::string route(const std::string& iface, std::uint32_t metric, const char* flags = "0003") {
    return iface + "\t00000000\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
  }
  testsupport::TempDir dir_{"korvane-sysnet"};
  const unsigned up = IFF_UP | IFF_BROADCAST;
};

TEST_F(NetworkSnapshotTest, StatusTable) {
  link("eth0", "1");
  link("wlp2s0", "1", "DEVTYPE=wlan\n");
  link("wg0", "65534");
  link("ppp0", "512");
  link("wwan0", "1");
  link("odd0", "774");
  std::vector<InterfaceInfo> lo_only{{"lo", IFF_UP | IFF_LOOPBACK, {v4("127.0.0.1")}}};
  auto s = build_snapshot(lo_only, kRouteHeader, "", dir_.path());
  // Six links exist in the directory by now, yet the answer is 0: interfaces come from the list
  // passed in, and the directory only describes them.
  EXPECT_EQ(s.status.route, 0);
  EXPECT_EQ(s.status.kind, 4);
  EXPECT_TRUE(s.addresses.empty());
  EXPECT_EQ(build_snapshot({}, "", "", dir_.path()).status.route, 2) << "no interface at all";

  // Wi-Fi with the default route beats a wired link without one.
  std::vector<InterfaceInfo> two{{"eth0", up, {v4("10.0.0.2")}}, {"wlp2s0", up, {v4("192.168.1.5"), v6("fe80::1")}}};
  s = build_snapshot(two, std::string(kRouteHeader) + route("wlp2s0", 600), "", dir_.path());
  EXPECT_EQ(s.status.route, 1);
  // Both links have type 1, so DEVTYPE=wlan in the uevent file is what makes this one Wi-Fi.
  EXPECT_EQ(s.status.kind, 0);
  EXPECT_EQ(s.addresses, (std::vector<IpAddress>{v4("192.168.1.5"), v6("fe80::1")}));
  EXPECT_EQ(s.status.has_ipv4, 1);
  // The link-local fe80::1 is enough to set this, even with an empty IPv6 route table.
  EXPECT_EQ(s.status.has_ipv6, 1);

  // Usable interfaces without any default route: unknown, every address listed.
  s = build_snapshot(two, kRouteHeader, "", dir_.path());
  EXPECT_EQ(s.status.route, 2);
  EXPECT_EQ(s.status.kind, 4);
  EXPECT_EQ(s.addresses.size(), 3u);

  // The lower metric decides; a route over an unusable interface is passed over.
  std::vector<InterfaceInfo> routed{{"eth0", up, {v4("10.0.0.2")}}, {"wg0", up, {v4("10.8.0.2")}},
                                    {"down0", IFF_BROADCAST, {v4("10.1.0.2")}}};
  // down0 has the lowest metric, 1, but lacks IFF_UP, so the choice is between 100 and 600.
  s = build_snapshot(routed, std::string(kRouteHeader) + route("eth0", 600) + route("wg0", 100) + route("down0", 1), "",
                     dir_.path());
  EXPECT_EQ(s.v4_route->interface, "wg0");
  EXPECT_EQ(s.status.kind, 3) << "WireGuard by name";
  EXPECT_EQ(s.addresses, std::vector<IpAddress>{v4("10.8.0.2")});

  // ppp0 is 3 with or without the point-to-point flag. wwan0 has the same files as eth0, so its
  // name decides. missing0 and tailscale0 have no directory: one falls back to 4, the other is
  // known by name.
  struct KindCase {
    std::string name;
    unsigned flags;
    std::uint8_t kind;
  } kinds[] = {{"eth0", up, 2},
               {"ppp0", IFF_UP | IFF_POINTOPOINT, 3},
               {"ppp0", up, 3},
               {"wwan0", up, 1},
               {"odd0", up, 4},
               {"missing0", up, 4},
               {"tailscale0", up, 3}};
  for (const auto& k : kinds) EXPECT_EQ(link_kind(k.name, k.flags, dir_.path()), k.kind) << k.name;

  // IPv6 only.
  const std::string z(32, '0');
  std::vector<InterfaceInfo> six{{"eth0", up, {v6("2001:db8::5")}}};
  s = build_snapshot(six, kRouteHeader, z + " 00 " + z + " 00 " + z + " 00000400 1 0 00000003 eth0\n", dir_.path());
  EXPECT_EQ(s.status.route, 1);
  EXPECT_FALSE(s.v4_route);
  EXPECT_EQ(s.status.has_ipv4, 0);
  EXPECT_EQ(s.status.has_ipv6, 1);
}

// The live test runs in a network namespace of its own: the test binary
// starts itself again under `unshare -n -m` with this filter.
bool inner() { return std::getenv("KORVANE_NETNS_INNER") != nullptr; }

// Returns the raw status from system(), where 0 means success. The arguments pass through a shell.
int ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()); }

TEST(NetworkWatcher, FollowsChangesInANamespaceOfItsOwn) {
  if (!inner()) {
    KORVANE_REQUIRE_PEER(testsupport::find_program("unshare") && testsupport::find_program("ip") && ::geteuid() == 0,
                         "unshare, ip, root");
    // The link is resolved here because under `env` /proc/self/exe would name that program
    // instead.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The variable sends the child down the other branch; without it the child would start yet
    // another copy.
    auto r = testsupport::run({"unshare", "-n", "-m", "env", "KORVANE_NETNS_INNER=1", self,
                               "--gtest_filter=NetworkWatcher.FollowsChangesInANamespaceOfItsOwn"},
                              std::nullopt, {}, 120s);
    EXPECT_EQ(r.status, 0) << r.output;
    // Exit status 0 also results when the test is skipped or the filter matches nothing, so the
    // summary line must show that one test ran.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return;
  }
  // Our own sysfs, so /sys/class/net shows this namespace's links.
  ASSERT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0);
  // With IPv6 on, the kernel would add link-local addresses in its own time and raise the
  // generation between the counted steps.
  std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1";
  std::ofstream("/proc/sys/net/ipv6/conf/all/disable_ipv6") << "1";

  auto rt = async::core_runtime();
  ASSERT_TRUE(rt.has_value());
  // The listener captures these locals by reference, so they are declared before the monitor and
  // outlive it.
  std::atomic<int> calls{0};
  NetworkStatus last;
  std::mutex m;
  auto monitor = start(**rt);
  monitor.set_listener(std::make_shared<NetworkMonitor::Listener>([&](NetworkStatus st) {
    std::lock_guard l(m);
    last = st;
    ++calls;
  }));
  auto gen = [&] { return monitor.status().generation; };
  ASSERT_TRUE(testsupport::wait_until([&] { return gen() >= 1; }, 5s));
  EXPECT_EQ(gen(), 1u);
  EXPECT_EQ(monitor.status().route, 0) << "only a loopback that is down";

  ASSERT_EQ(ip("link add veth0 type veth peer name veth1"), 0);
  ASSERT_EQ(ip("link set veth1 up"), 0);
  ASSERT_EQ(ip("link set veth0 up"), 0);
  ASSERT_EQ(ip("addr add 10.9.0.1/24 dev veth0"), 0);
  ASSERT_EQ(ip("route add default via 10.9.0.2 dev veth0"), 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return monitor.status().route == 1; }, 5s)) << monitor.status().route;
  EXPECT_EQ(monitor.status().kind, 2) << "a veth reports Ethernet";
  EXPECT_EQ(monitor.status().has_ipv4, 1);

  // A burst of address changes settles into one check.
  std::this_thread::sleep_for(600ms);
  const auto before = gen();
  // Only the difference is checked later, as the first snapshot may have come before the listener
  // was set.
  const int calls_before = calls;
  std::string batch;
  for (int i = 10; i < 20; ++i) batch += "addr add 10.9.0." + std::to_string(i) + "/24 dev veth0\n";
  testsupport::TempDir scratch("korvane-netns");
  testsupport::write_file(scratch / "batch", batch);
  // One `ip` process applies all ten additions, which keeps them close together.
  ASSERT_EQ(ip("-batch " + (scratch / "batch").string()), 0);
  // A fixed sleep, because polling would stop at the first new generation and miss a second one.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(gen(), before + 1);
  EXPECT_EQ(calls, calls_before + 1);

  // Losing the default route is a change too; nothing changing is not.
  ASSERT_EQ(ip("route del default"), 0);
  // veth0 is still up with its addresses, so the result is 2 and not 0.
  ASSERT_TRUE(testsupport::wait_until([&] { return monitor.status().route == 2; }, 5s));
  const auto settled = gen();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(gen(), settled);
}

TEST(NetworkWatcher, StartsUnknown) {
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt.has_value());
  auto monitor = start(**rt);
  // The very first read may come before the first snapshot: then it is the initial status.
  auto st = monitor.status();
  if (st.generation == 0) EXPECT_EQ(st, NetworkStatus{});
  ASSERT_TRUE(testsupport::wait_until([&] { return monitor.status().generation == 1; }, 5s));
}

}  // namespace
}  // namespace korvane::network
