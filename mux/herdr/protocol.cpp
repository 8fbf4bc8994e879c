/*
 * Turns JSON text from herdr into typed values, and requests into lines. A received line goes
 * through parse_envelope first, which hands its payload on undecoded; parse_pong, parse_pane,
 * read_text and parse_snapshot then check such a payload for the shape they need and give nothing
 * when it is wrong. Snapshot entries are flattened into Fields and built by the readers in
 * snapshot_fields.cpp, while the layouts are read here directly. snapshot_records takes a parsed
 * Snapshot and joins its flat lists by identifier into sessions, windows, panes and agents. No
 * state is kept between calls.
 */
#include "mux/herdr/protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "mux/herdr/snapshot_fields.h"
#include "mux/text.h"

namespace korvane::mux::herdr::protocol {
namespace {

using fields::cleaned;
using fields::Field;
using fields::Fields;
using fields::kU16;
using fields::kU32;

// Gives nullptr both for a missing key and for a value that is not an object, so callers can look
// inside unchecked elements. A key holding JSON null still counts as present. The pointer leads
// into obj and is good only while obj lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The identifier under `key`, or nothing when it breaks the rule.
std::optional<std::string> identifier(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (!identifier_ok(s)) return std::nullopt;
  return s;
}

// Text that is empty after cleaning counts as missing, which is what lets first_text move on to
// its next key.
std::optional<std::string> optional_text(const Json& obj, std::string_view key, std::size_t max_chars) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  auto text = cleaned(v->get_ref<const std::string&>(), max_chars);
  if (text.empty()) return std::nullopt;
  return text;
}

// The first present of several optional texts.
std::optional<std::string> first_text(const Json& obj, std::initializer_list<std::string_view> keys,
                                      std::size_t max_chars) {
  for (auto k : keys)
    if (auto t = optional_text(obj, k, max_chars)) return t;
  return std::nullopt;
}

// A non-negative JSON integer not above `max`.
std::optional<std::uint64_t> count(const Json& obj, std::string_view key, std::uint64_t max) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  // Unsigned is tested first because nlohmann's is_number_integer is true for unsigned values too,
  // and reading one above the int64 range as signed would change it. The signed branch below
  // serves values stored as signed; a fraction such as 3.0 matches neither and gives nothing.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n <= max) return n;
    return std::nullopt;
  }
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    // The sign is checked before the cast, since -1 would otherwise be compared as a huge unsigned
    // number.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Only a real JSON boolean counts; 1 or "true" gives nothing, which callers can tell from false.
std::optional<bool> flag(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<AgentState> status(const Json& obj) {
  const Json* v = member(obj, "agent_status");
  if (!v || !v->is_string()) return std::nullopt;
  return agent_state_from_word(v->get_ref<const std::string&>());
}

// A string as itself, another value as its compact JSON text, missing as empty.
std::string text_or_json(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  // The replace handler swaps bytes that are not UTF-8 for a substitute character where the
  // default would throw. A numeric code of 404 becomes the text 404.
  return v->dump(-1, ' ', false, Json::error_handler_t::replace);
}


// Only the member that belongs to the kind is filled, so readers must test kind first. A negative
// number has whole set to 0 and a fraction carries no value at all: -5 and 0 differ only by kind.
Field field_of(const Json& v) {
  Field f;
  if (v.is_string()) {
    f.kind = Field::Kind::text;
    f.text = v.get_ref<const std::string&>();
  } else if (v.is_number_unsigned()) {
    f.kind = Field::Kind::whole;
    f.whole = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    f.kind = n >= 0 ? Field::Kind::whole : Field::Kind::negative;
    f.whole = n >= 0 ? static_cast<std::uint64_t>(n) : 0;
  } else if (v.is_number_float()) {
    f.kind = Field::Kind::fraction;
  } else if (v.is_boolean()) {
    f.kind = Field::Kind::boolean;
    f.flag = v.get<bool>();
  } else {
    f.kind = Field::Kind::other;
  }
  return f;
}

// Keys that name_of does not know are dropped, so additional fields in an entry do no harm. obj
// must be an object, because it.key() throws for other values; read_entries checks that
// beforehand.
Fields fields_of(const Json& obj) {
  Fields out;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (auto n = fields::name_of(it.key())) out[*n] = field_of(it.value());
  return out;
}

// One bad entry does not spoil the list: it is left out and counted. The caller passes the same
// counter for several lists, so one bad workspace and two bad tabs give 3. The count stops at kU32
// and does not wrap to zero.
template <class T, class Reader>
std::vector<T> read_entries(const Json& arr, Reader reader, std::uint32_t& skipped) {
  std::vector<T> out;
  out.reserve(arr.size());
  for (const auto& e : arr) {
    auto r = e.is_object() ? reader(fields_of(e)) : std::nullopt;
    if (r) out.push_back(std::move(*r));
    else if (skipped < kU32) ++skipped;
  }
  return out;
}

}  // namespace

// Works on bytes with the ranges written out, so the locale plays no part and non-ASCII letters
// fail. Neither "@" nor "#" passes, which keeps the separators in the keys of snapshot_records
// distinct from the identifiers beside them.
bool identifier_ok(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The order of the tests settles mixed messages: an event must come without result and error, and
// a result wins over an error beside it. A result of null is still a Result, as only the key's
// presence is tested. An error that is not an object ends as Invalid.
Envelope parse_envelope(std::string_view line) {
  // The false turns exceptions off; a syntax error then comes back as a discarded value.
  Json v = Json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Invalid{};
  const Json* event = member(v, "event");
  const Json* data = member(v, "data");
  const Json* result = member(v, "result");
  const Json* error = member(v, "error");
  // An id that is not a string, the number 7 say, reads as empty, just like a missing one.
  auto id_of = [&] {
    const Json* id = member(v, "id");
    return id && id->is_string() ? id->get<std::string>() : std::string{};
  };
  if (event && data && !result && !error && event->is_string()) {
    std::string name = event->get<std::string>();
    // Subscriptions are requested with dots, but the link's loop compares names with underscores:
    // "pane.agent_status_changed" has to arrive there as "pane_agent_status_changed".
    std::replace(name.begin(), name.end(), '.', '_');
    // The cast is well defined because v is a local that is not const; only member returns it as
    // const. Moving the payload out spares a copy of what can be a very long line, and v is not
    // read again afterwards. The result below is handled the same way.
    return Event{std::move(name), std::move(*const_cast<Json*>(data))};
  }
  if (result) {
    std::string id = id_of();
    return Result{std::move(id), std::move(*const_cast<Json*>(result))};
  }
  if (error && error->is_object()) {
    // The code may be a string or a number and is passed on uncleaned; only the message is cleaned
    // and cut.
    return Error{id_of(), text_or_json(*error, "code"), clean_text(text_or_json(*error, "message"), 500)};
  }
  return Invalid{};
}

// For id "7", method "ping" and empty params the line is {"id":"7","method":"ping","params":{}}
// and a line feed. dump escapes line feeds inside strings, so the only raw one is the terminator
// and a request stays on one line.
std::string request_line(std::string_view id, std::string_view method, const Json& params) {
  std::string out;
  out.reserve(128);
  try {
    out += "{\"id\":";
    out += Json(std::string(id)).dump();
    out += ",\"method\":";
    out += Json(std::string(method)).dump();
    out += ",\"params\":";
    out += params.dump(-1, ' ', false, Json::error_handler_t::strict);
    out += "}\n";
  } catch (const Json::exception&) {
    // dump throws on text that is not UTF-8. The partly built line is discarded and a bare line
    // feed returned, so a caller never gets half a request.
    return "\n";
  }
  return out;
}

// All three parts are required. The link treats nothing here as a failed connection on its first
// ping, and as a missed ping later on.
std::optional<ServerInfo> parse_pong(const Json& value) {
  const Json* type = member(value, "type");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "pong") return std::nullopt;
  auto version = optional_text(value, "version", 64);
  auto protocol = count(value, "protocol", kU32);
  if (!version || !protocol) return std::nullopt;
  return ServerInfo{std::move(*version), static_cast<std::uint32_t>(*protocol)};
}

std::vector<std::string> schema_methods(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  const auto ptr = Json::json_pointer("/schemas/request/oneOf");
  // at throws on a path that does not exist, so contains is asked first, here and for each
  // alternative below.
  if (!value.contains(ptr)) return out;
  const Json& arr = value.at(ptr);
  if (!arr.is_array()) return out;
  const auto method = Json::json_pointer("/properties/method/const");
  for (const auto& e : arr) {
    if (!e.is_object() || !e.contains(method)) continue;
    const Json& m = e.at(method);
    if (m.is_string()) out.push_back(m.get<std::string>());
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Both identifiers and the status are required; agent and title may be missing without losing the
// event.
std::optional<PaneEvent> parse_pane(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto pane = identifier(value, "pane_id");
  auto ws = identifier(value, "workspace_id");
  auto state = status(value);
  if (!pane || !ws || !state) return std::nullopt;
  PaneEvent e;
  e.pane_id = std::move(*pane);
  e.workspace_id = std::move(*ws);
  e.state = *state;
  e.agent = optional_text(value, "agent", 32);
  // display_agent wins when both are there; title is used when it is missing, not a string or
  // empty after cleaning.
  e.title = first_text(value, {"display_agent", "title"}, 128);
  return e;
}

// Unlike optional_text this keeps an empty text as a present value, so an empty pane differs from
// a malformed answer.
std::optional<std::string> read_text(const Json& value) {
  const Json* read = member(value, "read");
  if (!read || !read->is_object()) return std::nullopt;
  const Json* text = member(*read, "text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

std::optional<Snapshot> parse_snapshot(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // Without a wrapper root stays at value itself, and the check of the three lists below decides
  // whether that is a snapshot. Those lists must be present but may be empty; agents and layouts
  // may be missing altogether.
  const Json* root = &value;
  if (const Json* s = member(value, "snapshot"); s && s->is_object()) {
    root = s;
  } else if (const Json* r = member(value, "result"); r && r->is_object()) {
    if (const Json* inner = member(*r, "snapshot"); inner && inner->is_object()) root = inner;
  }
  const Json* workspaces = member(*root, "workspaces");
  const Json* tabs = member(*root, "tabs");
  const Json* panes = member(*root, "panes");
  if (!workspaces || !workspaces->is_array() || !tabs || !tabs->is_array() || !panes || !panes->is_array())
    return std::nullopt;
  Snapshot snap;
  snap.version = optional_text(*root, "version", 64);
  if (auto p = count(*root, "protocol", kU32)) snap.protocol = static_cast<std::uint32_t>(*p);
  snap.workspaces = read_entries<SnapWorkspace>(*workspaces, fields::workspace_from, snap.skipped);
  snap.tabs = read_entries<SnapTab>(*tabs, fields::tab_from, snap.skipped);
  snap.panes = read_entries<SnapPane>(*panes, fields::pane_from, snap.skipped);
  if (const Json* agents = member(*root, "agents"); agents && agents->is_array()) {
    // An entry without an "agent" key is passed over uncounted; one that has the key but cannot be
    // read counts as skipped.
    for (const auto& e : *agents) {
      if (!e.is_object()) continue;
      if (auto a = fields::agent_from(fields_of(e))) snap.agents.push_back(std::move(*a));
      else if (e.contains("agent") && snap.skipped < kU32) ++snap.skipped;
    }
  }
  if (const Json* layouts = member(*root, "layouts"); layouts && layouts->is_array()) {
    for (const auto& l : *layouts) {
      if (!l.is_object()) {
        if (snap.skipped < kU32) ++snap.skipped;
        continue;
      }
      // Compares the optional with true, so a missing or non-boolean value means not zoomed. This
      // comes before the pane list is checked, so a layout without panes still reports its zoomed
      // tab.
      if (flag(l, "zoomed") == true)
        if (auto tab = identifier(l, "tab_id")) snap.zoomed_tabs.push_back(std::move(*tab));
      const Json* lp = member(l, "panes");
      if (!lp || !lp->is_array()) continue;
      for (const auto& p : *lp) {
        const Json* rect = member(p, "rect");
        auto id = identifier(p, "pane_id");
        if (!rect || !rect->is_object() || !id) continue;
        auto w = count(*rect, "width", kU16);
        auto h = count(*rect, "height", kU16);
        // A size above kU16 drops the whole rectangle instead of being cut to fit. The pane itself
        // stays in the snapshot, only without a size, and skipped is not raised.
        if (!w || !h) continue;
        snap.pane_sizes.push_back(
            PaneRect{std::move(*id), static_cast<std::uint16_t>(*w), static_cast<std::uint16_t>(*h)});
      }
    }
  }
  return snap;
}

// The match is exact and case-sensitive: "claude-code" gives claude_code, "Claude" gives other.
// Empty names in the table are padding that the loop passes over, so an empty agent text gives
// other.
AgentKind agent_kind(std::string_view agent) noexcept {
  struct Entry {
    AgentKind kind;
    std::array<std::string_view, 3> names;
  };
  static constexpr std::array<Entry, 4> kCatalogue{{
      {AgentKind::claude_code, {"claude", "claude-code", "claude_code"}},
      {AgentKind::codex, {"codex", "codex-cli", ""}},
      {AgentKind::gemini_cli, {"gemini", "gemini-cli", ""}},
      {AgentKind::open_code, {"opencode", "open-code", ""}},
  }};
  for (const auto& e : kCatalogue)
    for (auto n : e.names)
      if (!n.empty() && n == agent) return e.kind;
  return AgentKind::other;
}

SnapshotRecords snapshot_records(const Snapshot& snap, std::string_view host_id, std::string_view device_id,
                                 std::int64_t last_seen, std::string_view socket) {
  // These indexes hold views and pointers into snap, so snap must not change while they are in
  // use. The records get copies and may outlive it. Tabs, panes and agents whose parent identifier
  // is not in the snapshot are indexed but never looked up, and so left out.
  std::unordered_map<std::string_view, std::vector<const SnapTab*>> tabs_by_ws;
  for (const auto& t : snap.tabs) tabs_by_ws[t.workspace_id].push_back(&t);
  std::unordered_map<std::string_view, std::vector<const SnapPane*>> panes_by_tab;
  for (const auto& p : snap.panes) panes_by_tab[p.tab_id].push_back(&p);
  std::unordered_map<std::string_view, const PaneRect*> sizes;
  // try_emplace keeps the first rectangle when a pane is listed in several layouts.
  for (const auto& r : snap.pane_sizes) sizes.try_emplace(r.pane_id, &r);
  std::unordered_set<std::string_view> zoomed(snap.zoomed_tabs.begin(), snap.zoomed_tabs.end());
  std::unordered_map<std::string_view, std::vector<const SnapAgent*>> agents_by_ws;
  for (const auto& a : snap.agents) agents_by_ws[a.workspace_id].push_back(&a);

  SnapshotRecords out;
  out.sessions.reserve(snap.workspaces.size());
  for (const auto& ws : snap.workspaces) {
    RemoteSession s;
    // Workspace "w1" on socket "main" gives "herdr:w1@main"; its agent in pane "p3" gets the id
    // "herdr:w1@main#p3". The socket keeps equal workspace identifiers on different sockets apart.
    s.key = fmt::format("herdr:{}@{}", ws.workspace_id, socket);
    s.host_id = std::string(host_id);
    s.backend = MuxBackend::herdr_tui;
    s.name = ws.label;
    s.state = RemoteSessionState::running;
    s.last_seen = last_seen;
    s.last_seen_device = std::string(device_id);
    s.scope = std::string(socket);
    s.live = true;
    std::vector<const SnapTab*> tabs;
    if (auto it = tabs_by_ws.find(ws.workspace_id); it != tabs_by_ws.end()) tabs = it->second;
    // Sorts a copy of the pointers, leaving snap as it is. Tabs with equal numbers keep the
    // snapshot's order.
    std::stable_sort(tabs.begin(), tabs.end(), [](const SnapTab* a, const SnapTab* b) { return a->number < b->number; });
    for (const SnapTab* t : tabs) {
      WindowInfo w;
      w.id = t->tab_id;
      // This is the number herdr gave the tab, so it can have gaps; a pane's index below is its
      // position in the tab, counted from 0.
      w.index = t->number;
      w.name = t->label;
      w.active = t->focused || t->tab_id == ws.active_tab_id;
      w.zoomed = zoomed.contains(t->tab_id);
      if (auto it = panes_by_tab.find(t->tab_id); it != panes_by_tab.end()) {
        std::uint64_t index = 0;
        for (const SnapPane* p : it->second) {
          PaneInfo pi;
          pi.id = p->pane_id;
          // The counter is 64 bits wide so that it can be compared with kU32 and held there before
          // narrowing.
          pi.index = index > kU32 ? static_cast<std::uint32_t>(kU32) : static_cast<std::uint32_t>(index);
          ++index;
          pi.title = p->title.value_or("");
          pi.current_directory = p->cwd;
          pi.current_command = p->agent;
          pi.active = p->focused;
          if (auto sz = sizes.find(p->pane_id); sz != sizes.end()) {
            pi.width = sz->second->width;
            pi.height = sz->second->height;
          }
          w.panes.push_back(std::move(pi));
        }
      }
      s.windows.push_back(std::move(w));
    }
    // Agents are joined by workspace alone, so one whose pane is missing from the pane list is
    // still reported.
    if (auto it = agents_by_ws.find(ws.workspace_id); it != agents_by_ws.end()) {
      for (const SnapAgent* a : it->second) {
        AgentEntry e;
        e.session_key = s.key;
        e.pane_id = a->pane_id;
        e.agent.agent_id = fmt::format("{}#{}", s.key, a->pane_id);
        e.agent.pane = a->pane_id;
        e.agent.kind = agent_kind(a->agent);
        e.agent.app = a->agent;
        e.agent.display_name = a->name;
        e.agent.state = a->state;
        e.agent.source = StatusSource::herdr_api;
        e.agent.last_line = a->title;
        out.agents.push_back(std::move(e));
      }
    }
    // Moved only now because the agent entries above still read s.key.
    out.sessions.push_back(std::move(s));
  }
  return out;
}

}  // namespace korvane::mux::herdr::protocol
