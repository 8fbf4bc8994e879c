#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform-desktop/network/network.h"

namespace korvane::network {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

template <class F>
void each_line(const std::string& text, F f) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    f(std::string_view(text).substr(start, (nl == std::string::npos ? text.size() : nl) - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

std::optional<std::uint32_t> parse_u32(std::string_view s, int base) {
  if (base == 10 && !s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

constexpr std::uint32_t kRouteUp = 0x1;
constexpr std::uint32_t kRouteReject = 0x200;

bool usable_flags(std::optional<std::uint32_t> flags) {
  return flags && (*flags & kRouteUp) && !(*flags & kRouteReject);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool has_line(const std::string& text, std::string_view want) {
  bool found = false;
  each_line(text, [&](std::string_view l) { found = found || l == want; });
  return found;
}

std::optional<RouteInfo> choose(std::vector<RouteInfo> routes, const std::vector<const InterfaceInfo*>& usable) {
  std::sort(routes.begin(), routes.end(), [](const RouteInfo& a, const RouteInfo& b) {
    return std::tie(a.metric, a.interface, a.gateway) < std::tie(b.metric, b.interface, b.gateway);
  });
  for (auto& r : routes)
    for (const auto* i : usable)
      if (i->name == r.interface) return r;
  return std::nullopt;
}

// nullopt when the system gives no list.
std::optional<std::vector<InterfaceInfo>> read_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceInfo> interfaces;
  std::map<std::string, std::size_t> index;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto [it, fresh] = index.emplace(a->ifa_name, interfaces.size());
    if (fresh) interfaces.push_back({a->ifa_name, a->ifa_flags, {}});
    auto& info = interfaces[it->second];
    info.flags |= a->ifa_flags;
    if (!a->ifa_addr) continue;
    IpAddress ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    info.addresses.push_back(ip);
  }
  ::freeifaddrs(list);
  // IPv4 before IPv6 within each interface, as the list shows them.
  for (auto& i : interfaces)
    std::stable_partition(i.addresses.begin(), i.addresses.end(), [](const IpAddress& a) { return !a.v6; });
  return interfaces;
}

}  // namespace

std::vector<RouteInfo> parse_ipv4_default_routes(const std::string& text) {
  std::vector<RouteInfo> out;
  each_line(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 8) return;
    if (f[1] != "00000000" || f[7] != "00000000") return;
    auto metric = parse_u32(f[6], 10);
    if (!metric || !usable_flags(parse_u32(f[3], 16))) return;
    out.push_back({std::string(f[0]), std::string(f[2]), *metric});
  });
  return out;
}

std::vector<RouteInfo> parse_ipv6_default_routes(const std::string& text) {
  std::vector<RouteInfo> out;
  each_line(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() != 10) return;
    if (f[0] != std::string(32, '0') || f[1] != "00" || f[3] != "00") return;
    auto metric = parse_u32(f[5], 16);
    if (!metric || !usable_flags(parse_u32(f[8], 16))) return;
    out.push_back({std::string(f[9]), std::string(f[4]), *metric});
  });
  return out;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof(buf));
  return buf;
}

std::uint8_t link_kind(const std::string& name, unsigned flags, const std::filesystem::path& sys_class_net) {
  using NS = NetworkStatus;
  if ((flags & IFF_UP) && (flags & IFF_POINTOPOINT) && !(flags & IFF_BROADCAST) && !(flags & IFF_LOOPBACK)) return NS::tunnel;
  for (const char* p : {"tun", "tap", "wg", "tailscale"})
    if (name.starts_with(p)) return NS::tunnel;
  const auto dir = sys_class_net / name;
  const std::string uevent = read_all(dir / "uevent");
  std::error_code ec;
  if (has_line(uevent, "DEVTYPE=wlan") || std::filesystem::exists(dir / "wireless", ec) ||
      std::filesystem::exists(dir / "phy80211", ec))
    return NS::wireless;
  if (has_line(uevent, "DEVTYPE=wwan")) return NS::cellular;
  for (const char* p : {"wwan", "wwp", "rmnet", "ccmni"})
    if (name.starts_with(p)) return NS::cellular;
  std::string type = read_all(dir / "type");
  while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
  auto t = parse_u32(type, 10);
  if (!t || type.starts_with('+')) return NS::other;
  switch (*t) {
    case 1:
    case 2: return NS::wired;
    case 801: return NS::wireless;
    case 512:
    case 768: return NS::tunnel;
    default: return NS::other;
  }
}

NetworkSnapshot build_snapshot(const std::vector<InterfaceInfo>& interfaces, const std::string& route_v4,
                               const std::string& route_v6, const std::filesystem::path& sys_class_net) {
  NetworkSnapshot s;
  std::vector<const InterfaceInfo*> usable;
  for (const auto& i : interfaces)
    if ((i.flags & IFF_UP) && !(i.flags & IFF_LOOPBACK) && !i.addresses.empty()) usable.push_back(&i);

  if (usable.empty()) {
    s.status.kind = NetworkStatus::other;
    s.status.route = interfaces.empty() ? NetworkStatus::unknown : NetworkStatus::no_usable_interface;
    return s;
  }
  s.v4_route = choose(parse_ipv4_default_routes(route_v4), usable);
  s.v6_route = choose(parse_ipv6_default_routes(route_v6), usable);
  auto add_of = [&](const std::string& name) {
    for (const auto* i : usable)
      if (i->name == name) s.addresses.insert(s.addresses.end(), i->addresses.begin(), i->addresses.end());
  };
  if (!s.v4_route && !s.v6_route) {
    s.status.route = NetworkStatus::unknown;
    s.status.kind = NetworkStatus::other;
    for (const auto* i : usable) s.addresses.insert(s.addresses.end(), i->addresses.begin(), i->addresses.end());
  } else {
    const std::string& deciding = s.v4_route ? s.v4_route->interface : s.v6_route->interface;
    unsigned flags = 0;
    for (const auto* i : usable)
      if (i->name == deciding) flags = i->flags;
    s.status.route = NetworkStatus::default_route;
    s.status.kind = link_kind(deciding, flags, sys_class_net);
    if (s.v4_route) add_of(s.v4_route->interface);
    if (s.v6_route && (!s.v4_route || s.v6_route->interface != s.v4_route->interface)) add_of(s.v6_route->interface);
  }
  std::sort(s.addresses.begin(), s.addresses.end());
  for (const auto& a : s.addresses) (a.v6 ? s.status.has_ipv6 : s.status.has_ipv4) = 1;
  return s;
}

std::optional<NetworkSnapshot> snapshot() {
  auto interfaces = read_interfaces();
  if (!interfaces) return std::nullopt;
  return build_snapshot(*interfaces, read_all("/proc/net/route"), read_all("/proc/net/ipv6_route"), "/sys/class/net");
}


}  // namespace korvane::network
