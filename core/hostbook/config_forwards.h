#pragma once
// The LocalForward, RemoteForward and DynamicForward lines of an imported
// host, read the way ssh reads them, as the saved tunnels that ssh would
// start with every connection of that host.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/record_id.h"
#include "common/result.h"
#include "ssh/config/ssh_config.h"
#include "vault/records/host.h"

namespace korvane::core::config {

bool is_forward(std::string_view keyword);

// An enabled tunnel of `host` that starts when it connects, on every
// device, named "<alias> <Keyword> <listen as written>". A line the tunnel
// check would refuse gives the field it names ("listen", "target", "name").
Expected<vault::records::Tunnel, std::string> forward_tunnel(const ssh::config::ConfigEntry& line,
                                                             std::string_view alias, const RecordId& host,
                                                             std::int64_t now_ms);

}  // namespace korvane::core::config
