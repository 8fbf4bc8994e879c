/*
 * Turns the per-host state into JSON text and back, and keeps it small. from_json goes through
 * read_local_state, which parses the text, checks the schema number and then descends from
 * read_state through read_host to the single records; the first error ends the whole read, and
 * from_json answers it with an empty state. to_json writes the same field names by hand, so a name
 * changed on one side must change on the other. prune and add_own_client work on the hosts map in
 * memory, with the caller's clock, and store nothing themselves.
 */
#include "mux/local_state.h"

#include <limits>

#include "mux/json_read.h"

namespace korvane::mux::json_form {
namespace {
using namespace detail;

}  // namespace

// Serves both vectors, which keep their order, and the notify_on_done set, whose sorted order
// makes equal states give equal text. An empty container gives "[]".
template <class Texts>
void write_texts(std::string& out, const Texts& texts) {
  out += '[';
  bool first = true;
  for (const auto& t : texts) {
    if (!first) out += ',';
    first = false;
    write_string(out, t);
  }
  out += ']';
}

namespace {
using namespace detail;

template <class T>
void write_opt_number(std::string& out, const std::optional<T>& v) {
  if (v) write_number(out, *v);
  else out += "null";
}

void write_opt_bool(std::string& out, const std::optional<bool>& v) {
  if (v) write_bool(out, *v);
  else out += "null";
}

ReadResult<std::vector<std::string>> read_texts(const Value& v) { return read_list<std::string>(v, read_text); }

ReadResult<OwnClient> read_client(const Value& v) {
  // The numbers passed to need, maybe and present are positions in this array, so a name put in
  // the middle shifts the ones after it.
  static constexpr std::array<std::string_view, 4> names{"name", "pid", "at", "server_pid"};
  auto f = TRY(Fields::of(v, "OwnClient", names, 3));
  OwnClient c;
  c.name = TRY(read_text(*TRY(f.need(0))));
  c.pid = TRY(read_unsigned<std::uint32_t>(*TRY(f.need(1)), "u32"));
  c.recorded_ms = TRY(read_signed<std::int64_t>(*TRY(f.need(2)), "i64"));
  // A text without server_pid is accepted and leaves the field at 0.
  if (f.present(3)) c.server_pid = TRY(read_unsigned<std::uint32_t>(*TRY(f.need(3)), "u32"));
  return c;
}

ReadResult<TmuxFound> read_tmux(const Value& v) {
  static constexpr std::array<std::string_view, 4> names{"path", "client_version", "server_version", "control_capable"};
  auto f = TRY(Fields::of(v, "TmuxFound", names, 4));
  TmuxFound t;
  t.path = TRY(read_text(*TRY(f.need(0))));
  t.client_version = TRY(read_optional<std::string>(f.maybe(1), read_text));
  t.server_version = TRY(read_optional<std::string>(f.maybe(2), read_text));
  t.control_capable = TRY(read_optional<bool>(f.maybe(3), read_bool));
  return t;
}

ReadResult<HerdrTuiFound> read_herdr_tui(const Value& v) {
  static constexpr std::array<std::string_view, 5> names{"path", "version", "sockets", "protocol", "methods"};
  auto f = TRY(Fields::of(v, "HerdrTuiFound", names, 5));
  HerdrTuiFound h;
  h.path = TRY(read_text(*TRY(f.need(0))));
  h.version = TRY(read_optional<std::string>(f.maybe(1), read_text));
  h.sockets = TRY(read_texts(*TRY(f.need(2))));
  h.protocol = TRY(read_optional<std::uint32_t>(
      f.maybe(3), [](const Value& x) { return read_unsigned<std::uint32_t>(x, "u32"); }));
  h.methods = TRY(read_texts(*TRY(f.need(4))));
  return h;
}

ReadResult<HerdrCoreFound> read_herdr_core(const Value& v) {
  static constexpr std::array<std::string_view, 3> names{"path", "version", "running"};
  auto f = TRY(Fields::of(v, "HerdrCoreFound", names, 3));
  HerdrCoreFound h;
  h.path = TRY(read_text(*TRY(f.need(0))));
  h.version = TRY(read_optional<std::string>(f.maybe(1), read_text));
  h.running = TRY(read_bool(*TRY(f.need(2))));
  return h;
}

ReadResult<MuxDiscovery> read_discovery(const Value& v) {
  static constexpr std::array<std::string_view, 8> names{"host_id",   "at",        "partial",    "unsupported",
                                                         "tmux",      "herdr_tui", "herdr_core", "sessions"};
  auto f = TRY(Fields::of(v, "MuxDiscovery", names, 8));
  MuxDiscovery d;
  d.host_id = TRY(read_record_id(*TRY(f.need(0))));
  d.at = TRY(read_signed<std::int64_t>(*TRY(f.need(1)), "i64"));
  d.partial = TRY(read_bool(*TRY(f.need(2))));
  d.unsupported = TRY(read_bool(*TRY(f.need(3))));
  d.tmux = TRY(read_optional<TmuxFound>(f.maybe(4), read_tmux));
  d.herdr_tui = TRY(read_optional<HerdrTuiFound>(f.maybe(5), read_herdr_tui));
  d.herdr_core = TRY(read_optional<HerdrCoreFound>(f.maybe(6), read_herdr_core));
  d.sessions = TRY(read_sessions(*TRY(f.need(7))));
  return d;
}

ReadResult<HostLocal> read_host(const Value& v) {
  static constexpr std::array<std::string_view, 4> names{"discovery", "last_attached_key", "own_clients",
                                                         "agent_hint_shown"};
  auto f = TRY(Fields::of(v, "HostLocal", names, 0));
  HostLocal h;
  h.discovery = TRY(read_optional<MuxDiscovery>(f.maybe(0), read_discovery));
  h.last_attached_key = TRY(read_optional<std::string>(f.maybe(1), read_text));
  // An absent list or flag keeps the default from HostLocal: no clients, hint not shown.
  if (f.present(2)) h.own_clients = TRY(read_list<OwnClient>(*TRY(f.need(2)), read_client));
  if (f.present(3)) h.agent_hint_shown = TRY(read_bool(*TRY(f.need(3))));
  return h;
}

ReadResult<LocalState> read_state(const Value& v) {
  if (v.type != Value::Type::object) return std::unexpected(wrong_type(v, "struct LocalState"));
  static constexpr std::array<std::string_view, 3> names{"hosts", "notify_on_done", "agent_hint_off"};
  auto f = TRY(Fields::of(v, "LocalState", names, 0));
  LocalState s;
  if (f.present(0)) {
    const Value& hosts = *TRY(f.need(0));
    if (hosts.type != Value::Type::object) return std::unexpected(wrong_type(hosts, "a map"));
    // keys and items run in parallel: keys[i] names the value in items[i].
    for (std::size_t i = 0; i < hosts.keys.size(); ++i) {
      // One key that is not a valid id fails the whole state, not just that host. Storing under
      // to_string rather than the raw key makes two spellings of one id meet in the same entry.
      auto id = RecordId::parse(hosts.keys[i]);
      if (!id) return std::unexpected(fail("invalid UUIDv7 identifier"));
      s.hosts[id->to_string()] = TRY(read_host(hosts.items[i]));  // a later duplicate replaces
    }
  }
  if (f.present(1)) {
    auto texts = TRY(read_texts(*TRY(f.need(1))));
    s.notify_on_done.insert(texts.begin(), texts.end());
  }
  if (f.present(2)) s.agent_hint_off = TRY(read_bool(*TRY(f.need(2))));
  return s;
}

}  // namespace

void write(std::string& out, const OwnClient& c) {
  out += '{';
  key(out, "name", true);
  write_string(out, c.name);
  key(out, "pid");
  write_number(out, c.pid);
  key(out, "at");
  write_number(out, c.recorded_ms);
  key(out, "server_pid");
  write_number(out, c.server_pid);
  out += '}';
}

void write(std::string& out, const MuxDiscovery& d) {
  out += '{';
  key(out, "host_id", true);
  write_string(out, d.host_id);
  key(out, "at");
  write_number(out, d.at);
  key(out, "partial");
  write_bool(out, d.partial);
  key(out, "unsupported");
  write_bool(out, d.unsupported);
  // The three found records are written in place, with null for an absent one, so the field itself
  // is always there.
  key(out, "tmux");
  if (d.tmux) {
    out += '{';
    key(out, "path", true);
    write_string(out, d.tmux->path);
    key(out, "client_version");
    write_opt_text(out, d.tmux->client_version);
    key(out, "server_version");
    write_opt_text(out, d.tmux->server_version);
    key(out, "control_capable");
    write_opt_bool(out, d.tmux->control_capable);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "herdr_tui");
  if (d.herdr_tui) {
    out += '{';
    key(out, "path", true);
    write_string(out, d.herdr_tui->path);
    key(out, "version");
    write_opt_text(out, d.herdr_tui->version);
    key(out, "sockets");
    write_texts(out, d.herdr_tui->sockets);
    key(out, "protocol");
    write_opt_number(out, d.herdr_tui->protocol);
    key(out, "methods");
    write_texts(out, d.herdr_tui->methods);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "herdr_core");
  if (d.herdr_core) {
    out += '{';
    key(out, "path", true);
    write_string(out, d.herdr_core->path);
    key(out, "version");
    write_opt_text(out, d.herdr_core->version);
    key(out, "running");
    write_bool(out, d.herdr_core->running);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "sessions");
  write_list(out, d.sessions);
  out += '}';
}

ReadResult<LocalState> read_local_state(std::string_view text) {
  auto v = TRY(parse(text));
  // The header first: an object with "schema" 1.
  if (v.type != Value::Type::object) return std::unexpected(wrong_type(v, "struct Header"));
  static constexpr std::array<std::string_view, 1> header{"schema"};
  auto h = TRY(Fields::of(v, "Header", header, 1));
  const auto schema = TRY(read_unsigned<std::uint32_t>(*TRY(h.need(0)), "u32"));
  // Any schema but 1 is an error before the hosts are looked at, so through from_json a text with
  // schema 2 becomes the empty state.
  if (schema != 1) return std::unexpected(fail("schema"));
  return read_state(v);
}

}  // namespace korvane::mux::json_form

namespace korvane::mux {
namespace {

// now - at, held at the ends of the 64-bit range when it would overflow. With now 10 and at the
// smallest int64 the result is the largest int64, which counts as old; a time in the future gives
// a negative age, which counts as fresh.
std::int64_t age(std::int64_t now, std::int64_t at) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(now, at, &d))
    return now < at ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return d;
}

}  // namespace

std::string LocalState::to_json() const {
  using namespace json_form::detail;
  // The schema number here is the one read_local_state accepts; the two must change together.
  std::string out = "{\"schema\":1,\"hosts\":{";
  bool first = true;
  for (const auto& [id, h] : hosts) {
    if (!first) out += ',';
    first = false;
    json_form::write_string(out, id);
    out += ":{";
    key(out, "discovery", true);
    if (h.discovery) json_form::write(out, *h.discovery);
    else out += "null";
    key(out, "last_attached_key");
    write_opt_text(out, h.last_attached_key);
    key(out, "own_clients");
    write_list(out, h.own_clients);
    key(out, "agent_hint_shown");
    write_bool(out, h.agent_hint_shown);
    out += '}';
  }
  out += "},\"notify_on_done\":";
  json_form::write_texts(out, notify_on_done);
  out += ",\"agent_hint_off\":";
  write_bool(out, agent_hint_off);
  out += '}';
  return out;
}

LocalState LocalState::from_json(std::string_view text) {
  auto r = json_form::read_local_state(text);
  return r ? std::move(*r) : LocalState{};
}

void LocalState::prune(std::int64_t now_ms) {
  for (auto it = hosts.begin(); it != hosts.end();) {
    auto& h = it->second;
    // The comparison is strict: an entry aged exactly 2,592,000,000 ms stays, one a millisecond
    // older goes.
    if (h.discovery && age(now_ms, h.discovery->at) > kLocalStateMaxAgeMs) h.discovery.reset();
    std::erase_if(h.own_clients, [&](const OwnClient& c) { return age(now_ms, c.recorded_ms) > kLocalStateMaxAgeMs; });
    // Runs after both removals, so a host emptied by them goes in the same pass. erase returns the
    // next iterator, as the erased one is no longer valid. A last attached key or a shown hint is
    // enough to keep a host.
    it = h.empty() ? hosts.erase(it) : std::next(it);
  }
}

bool LocalState::add_own_client(const std::string& host_id, const OwnClient& client, std::int64_t now_ms) {
  // Creates the host entry when the id is new. The id is used as given, so it must be the
  // canonical text that read_state also stores.
  auto& list = hosts[host_id].own_clients;
  // recorded_ms is left out of the comparison, so a repeat is recognised whatever its time and the
  // first time stands.
  for (const auto& c : list)
    if (c.name == client.name && c.pid == client.pid && c.server_pid == client.server_pid) return false;
  // Makes room for one: 32 entries lose 1, and 40 read from a text lose 9, leaving 31 before the
  // push. New clients go to the back, so the front holds the earliest added.
  if (list.size() >= kMaxOwnClients) list.erase(list.begin(), list.begin() + (list.size() - kMaxOwnClients + 1));
  OwnClient added = client;
  // The caller's recorded_ms is replaced, so ages are measured from now_ms.
  added.recorded_ms = now_ms;
  list.push_back(std::move(added));
  return true;
}

}  // namespace korvane::mux
