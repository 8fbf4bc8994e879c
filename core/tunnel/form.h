#pragma once
// The tunnels page's rules, free of the window: reading the editor's fields
// into a tunnel record, when a saved change restarts a running tunnel, which
// tunnels start when their host connects, and the keys of the texts the page
// shows for them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_id.h"
#include "core/tunnel/start_error.h"
#include "vault/records/host.h"

namespace korvane::core::tunnel::form {

namespace rec = vault::records;

// Whether a host text names this computer, as the page reads it: surrounding
// brackets ignored, "localhost" (lower case), 127.x.x.x or ::1.
bool is_loopback_host(std::string_view host);
// "host:port", "[host]:port" when the host holds a colon, or the socket path.
std::string endpoint_text(const rec::Endpoint& e);
// A socket path as typed (trimmed): "/…" of 2 to 1024 bytes, or with
// `allow_home` "~/…" of at most 1024 bytes; no control characters.
std::optional<std::string> parse_socket_path(std::string_view text, bool allow_home);
// A port as typed: optional "+", digits, 1 to 65535; "0" itself only with `allow_zero`.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero);

// What the editor holds.
struct EditorValues {
  std::optional<rec::Tunnel> saved;  // absent: a new tunnel
  std::string name, listen, destination;
  std::optional<RecordId> host;
  bool open_to_network = false;
  bool start_when_connected = false;
  rec::TunnelKind direction = rec::TunnelKind::local;
  bool operator==(const EditorValues&) const = default;
};
// The values an editor opens with: the saved tunnel's, or a new tunnel's on
// `first_host`. An editor whose values still equal these has no changes.
EditorValues opening_values(const std::optional<rec::Tunnel>& saved, std::optional<RecordId> first_host);

// The record the values make, or the key of the one message every invalid
// input gives ("tunnels.edit.invalid", or "tunnels.edit.invalid_socks").
struct Built {
  std::optional<rec::Tunnel> tunnel;
  std::string_view invalid_key;
};
// `this_device` joins the tunnel's device set when "start when connected"
// is on, so the switch does what it says on this computer.
Built build_record(const EditorValues& v, std::int64_t now_ms, const RecordId& new_id,
                   std::optional<RecordId> this_device);

// A save of a running tunnel: what happens to the instance that runs.
enum class Restart : std::uint8_t {
  none,            // host, direction, listener and destination unchanged: only the record is stored
  same_listener,   // refused: the new instance could not listen where the old one still does
  over_same_host,  // restart over the running tunnel's own connection
  over_new_host,   // restart over a live session of the new host
};
Restart restart_for(const rec::Tunnel& running, const rec::Tunnel& edited);

// Whether the tunnel may start by itself on this device.
bool may_autostart_here(const rec::Tunnel& t, const std::optional<RecordId>& this_device);
// The tunnels to start when a session of `host` comes up, in list order:
// queued ones (whatever their autostart, even switched off: the user asked)
// and enabled ones that start with their host. Queued ids that name no tunnel
// any more are dropped, so nothing shows as connecting for ever.
struct HostStart {
  std::vector<RecordId> start;
  std::vector<RecordId> dropped;
  std::vector<RecordId> still_waiting;  // queued for other hosts, in their order
};
HostStart tunnels_to_start(const std::vector<rec::Tunnel>& saved, const RecordId& host,
                           const std::vector<RecordId>& running, const std::vector<RecordId>& waiting,
                           const std::optional<RecordId>& this_device);

// The text key of a start failure (its placeholders are the page's), and
// whether the list offers to choose another port for it.
std::string_view start_error_key(const TunnelStartError& e, const rec::Tunnel& t);
bool offers_other_port(const TunnelStartError& e);

// A running tunnel's age: the key and its count (none for under a minute).
struct Duration {
  std::string_view key;
  std::optional<std::int64_t> count;
};
Duration duration_of(std::int64_t elapsed_ms);

}  // namespace korvane::core::tunnel::form
