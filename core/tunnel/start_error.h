#pragma once
// A tunnel start the core refuses, as the page shows it.
#include <cstdint>

namespace korvane::core::tunnel {

enum class StartErrorKind : std::uint16_t {
  port_in_use = 0,       // the local listening port is taken; `port` names it
  privileged_port = 1,   // the listening port needs a privilege we do not have
  needs_acknowledgement = 2,  // the listener reaches beyond this computer: the user confirms it first
  remote_refused = 3,    // the server refused the remote listener
  path_in_use = 4,       // the listening socket path is taken
  failed = 5,
};

struct TunnelStartError {
  std::uint16_t kind = std::uint16_t(StartErrorKind::failed);
  std::uint16_t port = 0;
  static TunnelStartError of(StartErrorKind k, std::uint16_t port = 0) { return {std::uint16_t(k), port}; }
  bool operator==(const TunnelStartError&) const = default;
};

}  // namespace korvane::core::tunnel
