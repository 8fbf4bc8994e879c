/*
 * Converts hosts, groups, tunnels and endpoints to value trees and back. Reading is driven by
 * tables: read_struct matches a tree against a field table, whose setters convert one value and
 * store it through put, which also carries a conversion error out. Writing is done by hand in the
 * to_value methods, which use the same names in the same order as the tables, so the two sides
 * have to be changed together. Enums travel as names whose position in an array equals the
 * enumerator's number. An endpoint carries a type tag that picks the table for the rest.
 */
#include "vault/records/host.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// The position is the enumerator's number in HostClipboardPolicy: "deny" is at 2 and so is deny.
// Reordering one without the other would change the meaning of stored hosts.
constexpr std::array<std::string_view, 3> kClipboard{"ask", "allow_write", "deny"};

// An unset value is written as null rather than left out, so the member is present in each written
// record; a set but empty text stays an empty text.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value opt_id(const std::optional<RecordId>& id) { return id ? Value(id->to_string()) : Value(nullptr); }

// An unknown name returns through TRY before the cast, so the cast sees only positions within
// kClipboard.
Read<HostClipboardPolicy> clipboard(const Value& v) {
  return static_cast<HostClipboardPolicy>(TRY(plain_enum(v, kClipboard)));
}

// A row holds the member's name, a flag and the setter. The rows flagged false are those whose
// field has a default or can be empty in Host.
constexpr Field<Host> kHostFields[] = {
    {"id", true, [](const Value& v, Host& h) { return put(h.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, Host& h) { return put(h.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, Host& h) { return put(h.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, Host& h) { return put(h.name, text(v)); }},
    {"address", true, [](const Value& v, Host& h) { return put(h.address, text(v)); }},
    {"group_id", false, [](const Value& v, Host& h) { return put(h.group_id, optional(v, record_id)); }},
    {"tag_ids", false, [](const Value& v, Host& h) { return put(h.tag_ids, id_set(v)); }},
    {"notes", false, [](const Value& v, Host& h) { return put(h.notes, text(v)); }},
    {"params", false, [](const Value& v, Host& h) { return put(h.params, ConnectionParams::deserialize(v)); }},
    {"allow_rsa_sha1", false, [](const Value& v, Host& h) { return put(h.allow_rsa_sha1, boolean(v)); }},
    {"keep_password_in_memory", false, [](const Value& v, Host& h) { return put(h.keep_password_in_memory, boolean(v)); }},
    {"clipboard", false, [](const Value& v, Host& h) { return put(h.clipboard, clipboard(v)); }},
    {"clipboard_read_ask", false, [](const Value& v, Host& h) { return put(h.clipboard_read_ask, boolean(v)); }},
    {"terminal_notifications", false, [](const Value& v, Host& h) { return put(h.terminal_notifications, boolean(v)); }},
    {"scrollback_lines", false, [](const Value& v, Host& h) { return put(h.scrollback_lines, optional(v, uint<std::uint32_t>)); }},
    {"ssh_config_alias", false, [](const Value& v, Host& h) { return put(h.ssh_config_alias, optional(v, text)); }},
    {"ssh_config_extra", false, [](const Value& v, Host& h) { return put(h.ssh_config_extra, text_pairs(v)); }},
    {"sort_key", false, [](const Value& v, Host& h) { return put(h.sort_key, optional(v, text)); }},
};
// A new Host field needs a row above, a new count in this text, a line in Host::to_value and a
// larger reserve there.
constexpr Struct<Host> kHost{"struct Host", kHostFields, "struct Host with 18 elements", 5};

constexpr Field<Group> kGroupFields[] = {
    {"id", true, [](const Value& v, Group& g) { return put(g.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, Group& g) { return put(g.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, Group& g) { return put(g.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, Group& g) { return put(g.name, text(v)); }},
    {"parent_id", false, [](const Value& v, Group& g) { return put(g.parent_id, optional(v, record_id)); }},
    {"notes", false, [](const Value& v, Group& g) { return put(g.notes, text(v)); }},
    {"sort_key", false, [](const Value& v, Group& g) { return put(g.sort_key, optional(v, text)); }},
    {"params", false, [](const Value& v, Group& g) { return put(g.params, ConnectionParams::deserialize(v)); }},
};
constexpr Struct<Group> kGroup{"struct Group", kGroupFields, "struct Group with 8 elements", 4};

// ---- tunnels ----

constexpr std::array<std::string_view, 3> kKind{"local", "remote", "dynamic"};
constexpr std::array<std::string_view, 3> kAutostart{"manual", "on_host_connect", "on_app_start"};
// Endpoint::deserialize compares the position with 0 to choose TCP, and Endpoint::serialize spells
// the same two names out, so neither order nor spelling can change here alone.
constexpr std::array<std::string_view, 2> kEndpoint{"tcp", "unix"};

// Row order matters as well as the names: the positional form of an endpoint is matched to these
// rows in turn, host first and then port. The port is read as 16 bits, so 65535 is the highest.
constexpr Field<TcpEndpoint> kTcpFields[] = {
    {"host", true, [](const Value& v, TcpEndpoint& e) { return put(e.host, text(v)); }},
    {"port", true, [](const Value& v, TcpEndpoint& e) { return put(e.port, uint<std::uint16_t>(v)); }},
};
constexpr Struct<TcpEndpoint> kTcp{"struct variant Endpoint::Tcp", kTcpFields, "struct variant Endpoint::Tcp with 2 elements", 2};
constexpr Field<UnixEndpoint> kUnixFields[] = {
    {"path", true, [](const Value& v, UnixEndpoint& e) { return put(e.path, text(v)); }},
};
constexpr Struct<UnixEndpoint> kUnix{"struct variant Endpoint::Unix", kUnixFields, "struct variant Endpoint::Unix with 1 element", 1};

// Holds for enums numbered from 0 in the order of names, since the position found is cast straight
// to E.
template <class E, std::size_t N>
Read<E> enum_of(const Value& v, const std::array<std::string_view, N>& names) {
  return static_cast<E>(TRY(plain_enum(v, names)));
}

// autostart_device_ids reads a set inside an optional, which keeps an unset list apart from one
// that is set but has no members.
constexpr Field<Tunnel> kTunnelFields[] = {
    {"id", true, [](const Value& v, Tunnel& t) { return put(t.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, Tunnel& t) { return put(t.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, Tunnel& t) { return put(t.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, Tunnel& t) { return put(t.name, text(v)); }},
    {"host_id", true, [](const Value& v, Tunnel& t) { return put(t.host_id, record_id(v)); }},
    {"kind", true, [](const Value& v, Tunnel& t) { return put(t.kind, enum_of<TunnelKind>(v, kKind)); }},
    {"listen", true, [](const Value& v, Tunnel& t) { return put(t.listen, Endpoint::deserialize(v)); }},
    {"target", false, [](const Value& v, Tunnel& t) { return put(t.target, optional(v, Endpoint::deserialize)); }},
    {"autostart", false, [](const Value& v, Tunnel& t) { return put(t.autostart, enum_of<TunnelAutostart>(v, kAutostart)); }},
    {"autostart_device_ids", false, [](const Value& v, Tunnel& t) { return put(t.autostart_device_ids, optional(v, id_set)); }},
    {"enabled", false, [](const Value& v, Tunnel& t) { return put(t.enabled, boolean(v)); }},
};
constexpr Struct<Tunnel> kTunnel{"struct Tunnel", kTunnelFields, "struct Tunnel with 11 elements", 7};

}  // namespace

Value Host::to_value() const {
  Value m = Value::object();
  // Room for every member: growing would copy the members written so far, the parameters with them.
  m.get_ref<Value::object_t&>().reserve(18);
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["address"] = address;
  m["group_id"] = opt_id(group_id);
  m["tag_ids"] = write_id_set(tag_ids);
  m["notes"] = notes;
  m["params"] = params.to_value();
  m["allow_rsa_sha1"] = allow_rsa_sha1;
  m["keep_password_in_memory"] = keep_password_in_memory;
  // The enumerator's number picks the name: allow_write is 1, which gives "allow_write".
  m["clipboard"] = write_plain(static_cast<std::size_t>(clipboard), kClipboard);
  m["clipboard_read_ask"] = clipboard_read_ask;
  m["terminal_notifications"] = terminal_notifications;
  // The test is for presence, not for zero: a limit of 0 is written as 0, and only an unset one
  // becomes null.
  m["scrollback_lines"] = scrollback_lines ? Value(static_cast<std::uint64_t>(*scrollback_lines)) : Value(nullptr);
  m["ssh_config_alias"] = opt_text(ssh_config_alias);
  Value extra = Value::array();
  // Each pair becomes an array of two, not a member of an object, so order and repeated names
  // survive: (a, 1) and (a, 2) give [["a","1"],["a","2"]].
  for (const auto& [k, val] : ssh_config_extra) extra.push_back(Value::array({k, val}));
  m["ssh_config_extra"] = std::move(extra);
  m["sort_key"] = opt_text(sort_key);
  return m;
}

Read<Host> Host::deserialize(const Value& v) { return read_struct(v, kHost); }

Value Group::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["parent_id"] = opt_id(parent_id);
  m["notes"] = notes;
  m["sort_key"] = opt_text(sort_key);
  m["params"] = params.to_value();
  return m;
}

Read<Group> Group::deserialize(const Value& v) { return read_struct(v, kGroup); }

// The tag sits beside the endpoint's own members, as in {"type":"tcp","host":"h","port":22}.
Value Endpoint::serialize() const {
  Value m = Value::object();
  // A null pointer means the variant holds the UnixEndpoint, its one other alternative, which the
  // std::get below relies on.
  if (const auto* t = std::get_if<TcpEndpoint>(&where)) {
    m["type"] = "tcp";
    m["host"] = t->host;
    m["port"] = static_cast<std::uint64_t>(t->port);
  } else {
    m["type"] = "unix";
    m["path"] = std::get<UnixEndpoint>(where).path;
  }
  return m;
}

// Accepts an array as well as the object that serialize writes. In both, the tag is resolved
// first, because it decides which fields may follow.
Read<Endpoint> Endpoint::deserialize(const Value& v) {
  if (v.is_array()) {
    // Positional: [tag, fields...].
    const auto& a = v.get_ref<const Value::array_t&>();
    // Must come before a[0] is touched: an empty array has no tag to look at.
    if (a.empty()) return fail(invalid_length(0, "internally tagged enum Endpoint"));
    if (!a[0].is_string()) return fail(wrong_type(a[0], "variant identifier"));
    const auto i = TRY(variant_index(a[0].get_ref<const std::string&>(), kEndpoint));
    // Copies what follows the tag. For ["tcp","h",22] the position is 0 and rest is ["h",22],
    // which kTcp reads as host h and port 22. With the tag alone, rest is empty and read_struct
    // judges it.
    Value rest(Value::array_t(a.begin() + 1, a.end()));
    if (i == 0) {
      const auto t = TRY(read_struct(rest, kTcp));
      return Endpoint{t};
    }
    const auto u = TRY(read_struct(rest, kUnix));
    return Endpoint{u};
  }
  if (!v.is_object()) return fail(wrong_type(v, "internally tagged enum Endpoint"));
  // Splits the tag from the other members: {"type":"unix","path":"/s"} gives index 1, and the
  // remaining members go to kUnix.
  const auto in = TRY(internal(v, "type", kEndpoint));
  if (in.index == 0) {
    const auto t = TRY(read_fields(in.rest, kTcp));
    return Endpoint{t};
  }
  const auto u = TRY(read_fields(in.rest, kUnix));
  return Endpoint{u};
}

Value Tunnel::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["host_id"] = host_id.to_string();
  m["kind"] = write_plain(static_cast<std::size_t>(kind), kKind);
  m["listen"] = listen.serialize();
  // A tunnel without a target writes null, which the optional reader in kTunnelFields takes back.
  m["target"] = target ? target->serialize() : Value(nullptr);
  m["autostart"] = write_plain(static_cast<std::size_t>(autostart), kAutostart);
  // Unset gives null, while an empty set still goes through write_id_set, so the difference
  // survives a round trip.
  m["autostart_device_ids"] = autostart_device_ids ? write_id_set(*autostart_device_ids) : Value(nullptr);
  m["enabled"] = enabled;
  return m;
}

Read<Tunnel> Tunnel::deserialize(const Value& v) { return read_struct(v, kTunnel); }

}  // namespace korvane::vault::records
