#include "desktop/platform/default_route.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvane::desktop::platform {

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof(buf));
  return buf;
}

std::vector<Interface> list_interfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const Interface& i) { return i.name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back({a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, {}, {}});
      it = out.end() - 1;
    }
    if (!a->ifa_addr) continue;
    IpAddress ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      it->v4.push_back(ip);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
      it->v6.push_back(ip);
    }
  }
  freeifaddrs(list);
  return out;
}

std::vector<std::string> default_route_interfaces(const std::filesystem::path& route,
                                                  const std::filesystem::path& ipv6_route) {
  constexpr unsigned long kRouteUp = 0x0001;
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the default route
  // has destination and mask 0.
  std::ifstream v4(route);
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream ls(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(ls >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == "00000000" && mask == "00000000" && (f & kRouteUp)) add(iface);
  }
  // dest prefixlen src prefixlen nexthop metric refcnt use flags iface, no header.
  std::ifstream v6(ipv6_route);
  while (std::getline(v6, line)) {
    std::istringstream ls(line);
    std::string dest, dest_len, src, src_len, next, metric, refcnt, use, flags, iface;
    if (!(ls >> dest >> dest_len >> src >> src_len >> next >> metric >> refcnt >> use >> flags >> iface)) continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == std::string(32, '0') && dest_len == "00" && (f & kRouteUp)) add(iface);
  }
  return names;
}

std::vector<IpAddress> default_route_addresses(const std::vector<Interface>& interfaces,
                                               const std::filesystem::path& route,
                                               const std::filesystem::path& ipv6_route) {
  std::vector<const Interface*> candidates;
  for (const auto& i : interfaces)
    if (i.up && !i.loopback && (!i.v4.empty() || !i.v6.empty())) candidates.push_back(&i);
  auto routed = default_route_interfaces(route, ipv6_route);
  std::vector<const Interface*> counting;
  for (const auto* c : candidates)
    if (std::find(routed.begin(), routed.end(), c->name) != routed.end()) counting.push_back(c);
  if (counting.empty()) counting = candidates;
  std::vector<IpAddress> out;
  for (const auto* c : counting) {
    out.insert(out.end(), c->v4.begin(), c->v4.end());
    out.insert(out.end(), c->v6.begin(), c->v6.end());
  }
  return out;
}

}  // namespace korvane::desktop::platform
