#pragma once
// The local addresses through which this computer reaches the network: those of
// the interfaces that carry a default route. The route tables and the interface
// list are read by the network watcher's readers (platform-desktop/network).
#include <filesystem>
#include <string>
#include <vector>

#include "platform-desktop/network/network.h"

namespace korvane::desktop::platform {

using IpAddress = network::IpAddress;

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<IpAddress> v4;
  std::vector<IpAddress> v6;
};

// The system's interfaces with their addresses, in the system's order.
std::vector<Interface> list_interfaces();

// Interface names of the usable default routes in the kernel's route tables,
// IPv4 first (either file may be missing or unreadable).
std::vector<std::string> default_route_interfaces(const std::filesystem::path& route,
                                                  const std::filesystem::path& ipv6_route);

// Up, non-loopback interfaces with an address; only those carrying a default route
// of either table when any does; their IPv4 then IPv6 addresses, interface by interface.
std::vector<IpAddress> default_route_addresses(
    const std::vector<Interface>& interfaces, const std::filesystem::path& route = "/proc/net/route",
    const std::filesystem::path& ipv6_route = "/proc/net/ipv6_route");

}  // namespace korvane::desktop::platform
