/*
 * Defines the host book records as plain values that can be compared, written to a value tree and
 * read back from one. Records refer to each other by id rather than by pointer: a host names its
 * group, a group its parent, a tunnel its host. Hosts and groups both carry ConnectionParams, and
 * a tunnel holds its endpoints by value.
 */
#pragma once
// Host book records: a server (Host), a folder of hosts (Group), and the
// saved port forwards (Tunnel) with their endpoints.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vault/records/connection_params.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

// Members of a set of records map to true; a false read is kept.
using RecordSet = std::map<RecordId, bool>;

// The numbers are used as positions in a name table in host.cpp, so a new enumerator needs its
// name at the same place there.
enum class HostClipboardPolicy : std::uint8_t { ask, allow_write, deny };

// The initializers below are the values a host has until a read or a caller sets them;
// keep_password_in_memory and terminal_notifications start as true.
struct Host {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  std::string address;
  std::optional<RecordId> group_id;
  RecordSet tag_ids;
  std::string notes;
  ConnectionParams params;
  bool allow_rsa_sha1 = false;
  bool keep_password_in_memory = true;
  HostClipboardPolicy clipboard = HostClipboardPolicy::ask;
  bool clipboard_read_ask = false;
  bool terminal_notifications = true;
  std::optional<std::uint32_t> scrollback_lines;
  std::optional<std::string> ssh_config_alias;
  // A vector and not a map, so repeated names are kept and order counts in comparisons.
  std::vector<std::pair<std::string, std::string>> ssh_config_extra;
  std::optional<std::string> sort_key;

  // Compares the timestamps too: two hosts that differ only in updated_at are not equal.
  bool operator==(const Host&) const = default;
  Value to_value() const;
  static Read<Host> deserialize(const Value& v);
};

struct Group {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  std::optional<RecordId> parent_id;
  std::string notes;
  std::optional<std::string> sort_key;
  ConnectionParams params;

  bool operator==(const Group&) const = default;
  Value to_value() const;
  static Read<Group> deserialize(const Value& v);
};

// Like TunnelAutostart below, tied by number to a name table in host.cpp.
enum class TunnelKind : std::uint8_t { local, remote, dynamic };
enum class TunnelAutostart : std::uint8_t { manual, on_host_connect, on_app_start };

struct TcpEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};
struct UnixEndpoint {
  std::string path;
  bool operator==(const UnixEndpoint&) const = default;
};

struct Endpoint {
  // A default Endpoint holds the first alternative, TCP with an empty host and port 0.
  std::variant<TcpEndpoint, UnixEndpoint> where;
  bool operator==(const Endpoint&) const = default;
  Value serialize() const;
  static Read<Endpoint> deserialize(const Value& v);
};

struct Tunnel {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  RecordId host_id;
  TunnelKind kind = TunnelKind::local;
  Endpoint listen;
  std::optional<Endpoint> target;
  TunnelAutostart autostart = TunnelAutostart::manual;
  // Unset and empty are different states, and both are stored.
  std::optional<RecordSet> autostart_device_ids;
  bool enabled = true;

  bool operator==(const Tunnel&) const = default;
  Value to_value() const;
  static Read<Tunnel> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
