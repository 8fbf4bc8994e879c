#pragma once
// Whether the computer has a usable network path, over which kind of link,
// and when that changes: rtnetlink notifications, settled for 250 ms, then a
// fresh snapshot of interfaces and default routes; plus a check every 30 s.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::async { class CoreRuntime; }

namespace korvane::network {

struct NetworkStatus {
  // kind: the link that carries the default route.
  static constexpr std::uint8_t wireless = 0, cellular = 1, wired = 2, tunnel = 3, other = 4;
  // route: interfaces but none up with an address, a default route, neither known.
  static constexpr std::uint8_t no_usable_interface = 0, default_route = 1, unknown = 2;

  std::uint64_t generation = 0;
  std::uint8_t kind = other;
  std::uint8_t fixed = 3;         // always 3 here
  std::uint8_t route = unknown;
  std::uint8_t flag_a = 0;        // always 0 here
  std::uint8_t flag_b = 0;        // always 0 here
  std::uint8_t has_ipv4 = 0;
  std::uint8_t has_ipv6 = 0;
  bool operator==(const NetworkStatus&) const = default;
};

struct RouteInfo {
  std::string interface;
  std::string gateway;  // the routing table's next-hop text
  std::uint32_t metric = 0;
  bool operator==(const RouteInfo&) const = default;
};

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // v4 in the first 4
  std::string to_string() const;
  auto operator<=>(const IpAddress&) const = default;
};

struct NetworkSnapshot {
  std::vector<IpAddress> addresses;  // sorted, IPv4 before IPv6
  std::optional<RouteInfo> v4_route;
  std::optional<RouteInfo> v6_route;
  NetworkStatus status;  // generation unused here
  bool operator==(const NetworkSnapshot&) const = default;
};

// One interface as the system lists it.
struct InterfaceInfo {
  std::string name;
  unsigned flags = 0;  // IFF_*
  std::vector<IpAddress> addresses;
};

// The one reader of the kernel's route tables: the usable default routes (up,
// not reject, of a whole family to and from anywhere) in the file's order.
std::vector<RouteInfo> parse_ipv4_default_routes(const std::string& proc_net_route);
std::vector<RouteInfo> parse_ipv6_default_routes(const std::string& proc_net_ipv6_route);
// The link kind of the interface carrying the default route, from its flags,
// its name and its folder under /sys/class/net.
std::uint8_t link_kind(const std::string& name, unsigned flags, const std::filesystem::path& sys_class_net);
NetworkSnapshot build_snapshot(const std::vector<InterfaceInfo>& interfaces, const std::string& route_v4,
                               const std::string& route_v6, const std::filesystem::path& sys_class_net);

// Lists the machine's interfaces and reads its routing tables. Blocking.
std::optional<NetworkSnapshot> snapshot();

class NetworkMonitor {
public:
  using Listener = std::function<void(NetworkStatus)>;
  NetworkMonitor(NetworkMonitor&&) noexcept;
  NetworkMonitor& operator=(NetworkMonitor&&) noexcept;
  ~NetworkMonitor();  // stops the watcher

  NetworkStatus status() const;
  void set_listener(std::shared_ptr<Listener> listener);

  struct Shared;

private:
  friend NetworkMonitor start(async::CoreRuntime& rt);
  explicit NetworkMonitor(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

// Starts the watcher on the runtime. Never fails: without netlink the 30 s
// timer alone drives the checks.
NetworkMonitor start(async::CoreRuntime& rt);

}  // namespace korvane::network
