/*
 * Picks the local addresses of the interfaces that carry a default route. list_interfaces() turns
 * the network reader's entries into the Interface records that default_route_addresses() filters,
 * matching them by name against default_route_interfaces().
 */
#include "desktop/platform/default_route.h"

#include <net/if.h>

#include <algorithm>

namespace korvane::desktop::platform {

std::vector<Interface> list_interfaces() {
  std::vector<Interface> out;
  for (const auto& i : network::list_interfaces()) {
    Interface& o = out.emplace_back();
    o.name = i.name;
    o.up = (i.flags & IFF_UP) != 0;
    o.loopback = (i.flags & IFF_LOOPBACK) != 0;
    for (const auto& a : i.addresses) (a.v6 ? o.v6 : o.v4).push_back(a);
  }
  return out;
}

std::vector<std::string> default_route_interfaces(const std::filesystem::path& route,
                                                  const std::filesystem::path& ipv6_route) {
  // Keeps the first sighting of each name: eth0 and wlan0 from IPv4, then wlan0 and tun0 from
  // IPv6, give eth0, wlan0, tun0.
  std::vector<std::string> names;
  // Where the two tables name different interfaces, both count.
  for (const auto& routes : {network::read_ipv4_default_routes(route), network::read_ipv6_default_routes(ipv6_route)})
    for (const auto& r : routes)
      if (std::find(names.begin(), names.end(), r.interface) == names.end()) names.push_back(r.interface);
  return names;
}

std::vector<IpAddress> default_route_addresses(const std::vector<Interface>& interfaces,
                                               const std::filesystem::path& route,
                                               const std::filesystem::path& ipv6_route) {
  // Pointers into the caller's vector, used only within this call.
  std::vector<const Interface*> candidates;
  for (const auto& i : interfaces)
    if (i.up && !i.loopback && (!i.v4.empty() || !i.v6.empty())) candidates.push_back(&i);
  auto routed = default_route_interfaces(route, ipv6_route);
  std::vector<const Interface*> counting;
  for (const auto* c : candidates)
    if (std::find(routed.begin(), routed.end(), c->name) != routed.end()) counting.push_back(c);
  // Reached with no default route, and also when the routed interfaces are all down, loopback or
  // without addresses; every candidate then counts.
  if (counting.empty()) counting = candidates;
  std::vector<IpAddress> out;
  // The order follows the interface list, not the route tables.
  for (const auto* c : counting) {
    out.insert(out.end(), c->v4.begin(), c->v4.end());
    out.insert(out.end(), c->v6.begin(), c->v6.end());
  }
  return out;
}

}  // namespace korvane::desktop::platform
