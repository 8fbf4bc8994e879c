#pragma once
// What a tunnel row says: its route, its status line, a running tunnel's age
// and the text of a start failure. Pure functions of the row's state, so the
// page redraws from them without asking the core.
#include <cstdint>
#include <optional>
#include <string>

#include "common/record_id.h"
#include "core/tunnel/start_error.h"
#include "core/tunnel/status.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/duration_text.h"
#include "vault/records/host.h"

namespace korvane::desktop::workspace::tunnels {

namespace rec = vault::records;

// A running tunnel's age: the frame's duration text.
using workspace::duration_text;

// "{local} → {remote} on/via {host}" and the like; `bound_port` replaces the
// stored port of a TCP listener once the listener has one.
std::string route_text(i18n::Language l, const rec::Tunnel& t, const std::string& host_name,
                       std::optional<std::uint16_t> bound_port);

struct RowState {
  std::optional<core::tunnel::TunnelStatus> running;  // the last status of a running tunnel
  bool waiting = false;                               // queued until its host connects
  std::optional<std::string> failure;                 // the last start failure's text
  std::optional<RecordId> this_device;
};
std::string status_text(i18n::Language l, const rec::Tunnel& t, const std::string& host_name, const RowState& s,
                        std::int64_t now_ms);

std::string start_error_text(i18n::Language l, const core::tunnel::TunnelStartError& e, const rec::Tunnel& t,
                             const std::string& host_name);

// The wall clock in milliseconds since the epoch; 0 before it.
std::int64_t wall_ms();

}  // namespace korvane::desktop::workspace::tunnels
