#pragma once
// Whether a tunnel's bind host keeps its listener on this computer: a
// listener anywhere else needs the user's consent first.
#include <string_view>

namespace korvane::core::tunnel {

// Every "[" in front and "]" at the end dropped; then exactly "localhost",
// or an address that parses whole: IPv4 127.x.x.x, IPv6 ::1.
bool is_loopback_bind(std::string_view host);

}  // namespace korvane::core::tunnel
