/*
 * Writes the session records as JSON text and reads them back. Reading has two stages: parse runs
 * the text through the JSON library's event interface, where Builder grows a tree of Values, and
 * the read functions then turn that tree into records, from read_sessions down to read_rect. A
 * reader returns its record or the first error, so one bad field fails everything above it.
 * Writing walks the same records in the same field order and appends to one string. The enum name
 * tables are shared by both directions.
 */
#include "mux/records_json.h"


#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/record_id.h"
#include "common/result.h"
#include "mux/json_read.h"

namespace korvane::mux::json_form {
namespace {

// Each of these tables goes to both write_enum and read_enum, so changing a text changes what is
// written and what is accepted at once. kSplitDirs lists its names in the order of SplitDir's
// enumerators.
constexpr std::array<std::string_view, 4> kBackends{"tmux", "herdr_tui", "herdr_core", "plain"};
constexpr std::array<std::string_view, 4> kSessionStates{"needs_input", "running", "detached", "ended"};
constexpr std::array<std::string_view, 2> kSplitDirs{"left_right", "top_bottom"};
constexpr std::array<std::string_view, 5> kAgentKinds{"claude_code", "codex", "gemini_cli", "open_code", "other"};
constexpr std::array<std::string_view, 6> kAgentStates{"working", "blocked", "done", "idle", "error", "unknown"};
constexpr std::array<std::string_view, 4> kSources{"herdr_api", "herdr_core_api", "tmux_format", "osc7501"};
constexpr std::array<std::string_view, 4> kRequestKinds{"permission", "question", "auth", "unclassified"};
constexpr std::array<std::string_view, 4> kActions{"approve", "deny", "reply", "open"};

using namespace detail;

// ---- parsing ----

// Builds Values from the JSON reader's events, with the nesting limit.
class Builder {
public:
  using json = nlohmann::json;
  // The finished tree, set by put when no container is open; parse moves it out.
  Value result;
  // Set by the depth limit or by parse_error. binary stops the reader without setting it, so parse
  // has a fallback message.
  std::optional<ReadError> error;

  bool null() { return put(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.type = Value::Type::boolean;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    Value v;
    // Numbers from 0 up become whole whichever event brings them, so a reader finds a value under
    // one type: 7 is whole 7, "-0" is whole 0, and -7 is integer -7.
    if (n >= 0) {
      v.type = Value::Type::whole;
      v.whole = static_cast<std::uint64_t>(n);
    } else {
      v.type = Value::Type::integer;
      v.integer = n;
    }
    return put(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    Value v;
    v.type = Value::Type::whole;
    v.whole = n;
    return put(std::move(v));
  }
  // Only the fact that it is a fraction is kept; the value itself is dropped, as no record here
  // has a fractional field. An integer too large for 64 bits also arrives here.
  bool number_float(json::number_float_t, const json::string_t&) {
    Value v;
    v.type = Value::Type::fraction;
    return put(std::move(v));
  }
  bool string(json::string_t& s) {
    Value v;
    v.type = Value::Type::string;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Type::object); }
  bool key(json::string_t& k) {
    // The key comes before its value's events and goes to the enclosing object, whose items get
    // the value later, so keys[i] belongs to items[i]. A repeated key is added again, not merged.
    stack_.back().keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error) error = ReadError{ex.what(), pos};
    return false;
  }

private:
  // The arrays and objects still open, outermost first.
  std::vector<Value> stack_;

  bool open(Value::Type t) {
    // Counts the container about to open, so kMaxDepth nested ones pass and the next fails; plain
    // values add no depth. The readers recurse over the finished tree, so this bound limits them
    // too.
    if (stack_.size() + 1 > static_cast<std::size_t>(kMaxDepth)) {
      error = fail("recursion limit exceeded");
      return false;
    }
    Value v;
    v.type = t;
    stack_.push_back(std::move(v));
    return true;
  }
  bool close() {
    // Taken off the stack before put, which would otherwise add the container to itself instead of
    // its parent. For "[[1]]" the inner array lands in the outer one's items, then the outer one
    // in result.
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(v));
  }
  bool put(Value v) {
    if (stack_.empty()) result = std::move(v);
    else stack_.back().items.push_back(std::move(v));
    return true;
  }
};

// The readers address these fields by position, so the order here must match the numbers in the
// reader that uses the table. The last names of kPaneFields and kWindowFields may be absent, which
// is why their readers pass 11 and 7 for tables of 12 and 8.
constexpr std::array<std::string_view, 4> kRectFields{"x", "y", "w", "h"};
constexpr std::array<std::string_view, 2> kLeafFields{"pane", "rect"};
constexpr std::array<std::string_view, 3> kSplitFields{"dir", "rect", "children"};
constexpr std::array<std::string_view, 3> kFloatingFields{"pane", "rect", "z"};
constexpr std::array<std::string_view, 12> kPaneFields{"native_id", "index", "title", "cwd",  "command",  "active",
                                                       "dead",      "exit_status", "cols", "rows", "floating", "in_mode"};
constexpr std::array<std::string_view, 7> kRequestFields{"request_id", "kind",       "summary", "since",
                                                         "fingerprint", "profile_id", "actions"};
constexpr std::array<std::string_view, 11> kAgentFields{"agent_id", "pane",        "kind",   "app",
                                                        "display_name", "state",   "state_since", "source",
                                                        "last_line", "progress",   "pending"};
constexpr std::array<std::string_view, 8> kWindowFields{"native_id", "index",  "name",  "active",
                                                        "zoomed",    "layout", "panes", "floating"};
constexpr std::array<std::string_view, 15> kSessionFields{
    "host_id",    "backend", "name",  "windows",          "state",   "agents",   "last_seen",     "last_seen_device",
    "key",        "scope",   "live",  "open_here",        "attached_clients", "created", "notify_on_done"};

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        else out += c;
    }
  }
  out += '"';
}

void write(std::string& out, const Rect& r) {
  // The doubled braces are fmt's escape for one brace; 80 by 24 at the origin gives
  // {"x":0,"y":0,"w":80,"h":24}.
  fmt::format_to(std::back_inserter(out), "{{\"x\":{},\"y\":{},\"w\":{},\"h\":{}}}", r.x, r.y, r.w, r.h);
}

// A node is an object with a single key, "pane" or "split", that names its kind; read_layout picks
// the branch by that key. write_list comes back here for the children.
void write(std::string& out, const LayoutNode& n) {
  if (n.kind == LayoutNode::Kind::pane) {
    out += "{\"pane\":{\"pane\":";
    write_string(out, n.pane);
    out += ",\"rect\":";
    write(out, n.rect);
    out += "}}";
    return;
  }
  out += "{\"split\":{\"dir\":";
  write_enum(out, n.dir, kSplitDirs);
  out += ",\"rect\":";
  write(out, n.rect);
  out += ",\"children\":";
  write_list(out, n.children);
  out += "}}";
}

void write(std::string& out, const FloatingPane& f) {
  out += '{';
  key(out, "pane", true);
  write_string(out, f.pane);
  key(out, "rect");
  write(out, f.rect);
  key(out, "z");
  write_number(out, f.z);
  out += '}';
}

void write(std::string& out, const PaneInfo& p) {
  out += '{';
  key(out, "native_id", true);
  write_string(out, p.id);
  key(out, "index");
  write_number(out, p.index);
  key(out, "title");
  write_string(out, p.title);
  key(out, "cwd");
  // An unknown directory or command is written as null, which keeps it apart from an empty text.
  write_opt_text(out, p.current_directory);
  key(out, "command");
  write_opt_text(out, p.current_command);
  key(out, "active");
  write_bool(out, p.active);
  key(out, "dead");
  write_bool(out, p.dead);
  key(out, "exit_status");
  if (p.exit_status) write_number(out, *p.exit_status);
  else out += "null";
  key(out, "cols");
  write_number(out, p.width);
  key(out, "rows");
  write_number(out, p.height);
  key(out, "floating");
  write_bool(out, p.floating);
  key(out, "in_mode");
  write_bool(out, p.in_mode);
  out += '}';
}

void write(std::string& out, const PendingRequest& r) {
  out += '{';
  key(out, "request_id", true);
  write_string(out, r.request_id);
  key(out, "kind");
  write_enum(out, r.kind, kRequestKinds);
  key(out, "summary");
  write_string(out, r.summary);
  key(out, "since");
  write_number(out, r.since);
  key(out, "fingerprint");
  write_opt_text(out, r.fingerprint);
  key(out, "profile_id");
  write_opt_text(out, r.profile_id);
  key(out, "actions");
  out += '[';
  // Each item needs the kActions table, so the list is written here item by item, with the comma
  // ahead of all but the first.
  for (std::size_t i = 0; i < r.actions.size(); ++i) {
    if (i) out += ',';
    write_enum(out, r.actions[i], kActions);
  }
  out += "]}";
}

void write(std::string& out, const AgentInfo& a) {
  out += '{';
  key(out, "agent_id", true);
  write_string(out, a.agent_id);
  key(out, "pane");
  write_string(out, a.pane);
  key(out, "kind");
  write_enum(out, a.kind, kAgentKinds);
  key(out, "app");
  write_string(out, a.app);
  key(out, "display_name");
  write_string(out, a.display_name);
  key(out, "state");
  write_enum(out, a.state, kAgentStates);
  key(out, "state_since");
  write_number(out, a.state_since);
  key(out, "source");
  write_enum(out, a.source, kSources);
  key(out, "last_line");
  write_opt_text(out, a.last_line);
  key(out, "progress");
  // uint8_t is usually a character type; widened to unsigned, a progress of 65 is plainly the
  // number 65.
  if (a.progress) write_number(out, static_cast<unsigned>(*a.progress));
  else out += "null";
  key(out, "pending");
  if (a.pending) write(out, *a.pending);
  else out += "null";
  out += '}';
}

void write(std::string& out, const WindowInfo& w) {
  out += '{';
  key(out, "native_id", true);
  write_string(out, w.id);
  key(out, "index");
  write_number(out, w.index);
  key(out, "name");
  write_string(out, w.name);
  key(out, "active");
  write_bool(out, w.active);
  key(out, "zoomed");
  write_bool(out, w.zoomed);
  key(out, "layout");
  // TmuxLayout is split in two here: its root goes under "layout" and its floating panes under
  // "floating" beside it. read_window joins them again.
  if (w.layout && w.layout->root) write(out, *w.layout->root);
  else out += "null";
  key(out, "panes");
  write_list(out, w.panes);
  key(out, "floating");
  write_list(out, w.layout ? w.layout->floating : std::vector<FloatingPane>{});
  out += '}';
}

void write(std::string& out, const RemoteSession& s) {
  out += '{';
  key(out, "host_id", true);
  write_string(out, s.host_id);
  key(out, "backend");
  write_enum(out, s.backend, kBackends);
  key(out, "name");
  write_string(out, s.name);
  key(out, "windows");
  write_list(out, s.windows);
  key(out, "state");
  write_enum(out, s.state, kSessionStates);
  key(out, "agents");
  write_list(out, s.agents);
  key(out, "last_seen");
  write_number(out, s.last_seen);
  key(out, "last_seen_device");
  write_string(out, s.last_seen_device);
  key(out, "key");
  write_string(out, s.key);
  key(out, "scope");
  write_string(out, s.scope);
  key(out, "live");
  write_bool(out, s.live);
  key(out, "open_here");
  write_bool(out, s.open_here);
  key(out, "attached_clients");
  write_number(out, s.attached_clients);
  // created is null when unknown, so 0 stays a real time.
  key(out, "created");
  if (s.created) write_number(out, *s.created);
  else out += "null";
  key(out, "notify_on_done");
  write_bool(out, s.notify_on_done);
  out += '}';
}

ReadResult<Value> parse(std::string_view text) {
  Builder b;
  // sax_parse takes one whole document: text left after the first value is an error.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  // The fallback message covers a stop that left no error in Builder.
  if (!ok || b.error) return std::unexpected(b.error.value_or(fail("invalid JSON text")));
  return std::move(b.result);
}

ReadResult<Rect> read_rect(const Value& v) {
  auto f = TRY(Fields::of(v, "Rect", kRectFields, 4));
  Rect r;
  r.x = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(0)), "u16"));
  r.y = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(1)), "u16"));
  r.w = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(2)), "u16"));
  r.h = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(3)), "u16"));
  return r;
}

// The JSON reader's depth limit bounds this recursion: each tree level is
// three levels of nesting.
ReadResult<LayoutNode> read_layout(const Value& v) {
  // A bare "pane" or "split" names a known kind but has no body, so it gets its own message.
  if (v.type == Value::Type::string && (v.text == "pane" || v.text == "split"))
    return std::unexpected(fail("invalid type: unit variant, expected struct variant"));
  // Exactly one key, so keys[0] and items[0] exist. An empty object is refused, and so is one with
  // both "pane" and "split".
  if (v.type != Value::Type::object || v.keys.size() != 1)
    return std::unexpected(wrong_type(v, "map with a single key"));
  const Value& body = v.items[0];
  LayoutNode n;
  if (v.keys[0] == "pane") {
    auto f = TRY(Fields::of(body, "variant LayoutNode::Pane", kLeafFields, 2));
    n.kind = LayoutNode::Kind::pane;
    n.pane = TRY(read_text(*TRY(f.need(0))));
    n.rect = TRY(read_rect(*TRY(f.need(1))));
    return n;
  }
  if (v.keys[0] == "split") {
    auto f = TRY(Fields::of(body, "variant LayoutNode::Split", kSplitFields, 3));
    n.kind = LayoutNode::Kind::split;
    n.dir = TRY(read_enum<SplitDir>(*TRY(f.need(0)), kSplitDirs));
    n.rect = TRY(read_rect(*TRY(f.need(1))));
    // Each tree level uses three levels of the depth limit: the node's object, its body object and
    // this array.
    n.children = TRY(read_list<LayoutNode>(*TRY(f.need(2)), read_layout));
    return n;
  }
  return std::unexpected(fail(fmt::format("unknown variant `{}`, expected `pane` or `split`", v.keys[0])));
}

ReadResult<FloatingPane> read_floating(const Value& v) {
  auto f = TRY(Fields::of(v, "FloatingPane", kFloatingFields, 3));
  FloatingPane p;
  p.pane = TRY(read_text(*TRY(f.need(0))));
  p.rect = TRY(read_rect(*TRY(f.need(1))));
  p.z = TRY(read_signed<std::int64_t>(*TRY(f.need(2)), "i64"));
  return p;
}

ReadResult<PaneInfo> read_pane(const Value& v) {
  auto f = TRY(Fields::of(v, "PaneInfo", kPaneFields, 11));
  PaneInfo p;
  p.id = TRY(read_text(*TRY(f.need(0))));
  p.index = TRY(read_unsigned<std::uint32_t>(*TRY(f.need(1)), "u32"));
  p.title = TRY(read_text(*TRY(f.need(2))));
  p.current_directory = TRY(read_optional<std::string>(f.maybe(3), read_text));
  p.current_command = TRY(read_optional<std::string>(f.maybe(4), read_text));
  p.active = TRY(read_bool(*TRY(f.need(5))));
  p.dead = TRY(read_bool(*TRY(f.need(6))));
  // read_signed also takes the type name, so the lambda fits it to the single argument
  // read_optional passes. A negative exit status is accepted.
  p.exit_status = TRY(read_optional<std::int32_t>(
      f.maybe(7), [](const Value& x) { return read_signed<std::int32_t>(x, "i32"); }));
  p.width = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(8)), "u16"));
  p.height = TRY(read_unsigned<std::uint16_t>(*TRY(f.need(9)), "u16"));
  p.floating = TRY(read_bool(*TRY(f.need(10))));
  if (f.present(11)) p.in_mode = TRY(read_bool(*TRY(f.need(11))));
  return p;
}

ReadResult<PendingRequest> read_request(const Value& v) {
  auto f = TRY(Fields::of(v, "PendingRequest", kRequestFields, 7));
  PendingRequest r;
  r.request_id = TRY(read_text(*TRY(f.need(0))));
  r.kind = TRY(read_enum<RequestKind>(*TRY(f.need(1)), kRequestKinds));
  r.summary = TRY(read_text(*TRY(f.need(2))));
  r.since = TRY(read_signed<std::int64_t>(*TRY(f.need(3)), "i64"));
  r.fingerprint = TRY(read_optional<std::string>(f.maybe(4), read_text));
  r.profile_id = TRY(read_optional<std::string>(f.maybe(5), read_text));
  // The lambda ties read_enum to kActions; one unknown action fails the request.
  r.actions = TRY(read_list<RequestAction>(
      *TRY(f.need(6)), [](const Value& x) { return read_enum<RequestAction>(x, kActions); }));
  return r;
}

ReadResult<AgentInfo> read_agent(const Value& v) {
  auto f = TRY(Fields::of(v, "AgentInfo", kAgentFields, 11));
  AgentInfo a;
  a.agent_id = TRY(read_text(*TRY(f.need(0))));
  a.pane = TRY(read_text(*TRY(f.need(1))));
  a.kind = TRY(read_enum<AgentKind>(*TRY(f.need(2)), kAgentKinds));
  a.app = TRY(read_text(*TRY(f.need(3))));
  a.display_name = TRY(read_text(*TRY(f.need(4))));
  a.state = TRY(read_enum<AgentState>(*TRY(f.need(5)), kAgentStates));
  a.state_since = TRY(read_signed<std::int64_t>(*TRY(f.need(6)), "i64"));
  a.source = TRY(read_enum<StatusSource>(*TRY(f.need(7)), kSources));
  a.last_line = TRY(read_optional<std::string>(f.maybe(8), read_text));
  a.progress = TRY(read_optional<std::uint8_t>(
      f.maybe(9), [](const Value& x) { return read_unsigned<std::uint8_t>(x, "u8"); }));
  // null here is an agent without a request; a malformed request fails the agent and so its
  // session.
  a.pending = TRY(read_optional<PendingRequest>(f.maybe(10), read_request));
  return a;
}

ReadResult<WindowInfo> read_window(const Value& v) {
  auto f = TRY(Fields::of(v, "WindowInfo", kWindowFields, 7));
  WindowInfo w;
  w.id = TRY(read_text(*TRY(f.need(0))));
  w.index = TRY(read_unsigned<std::uint32_t>(*TRY(f.need(1)), "u32"));
  w.name = TRY(read_text(*TRY(f.need(2))));
  w.active = TRY(read_bool(*TRY(f.need(3))));
  w.zoomed = TRY(read_bool(*TRY(f.need(4))));
  auto root = TRY(read_optional<LayoutNode>(f.maybe(5), read_layout));
  w.panes = TRY(read_list<PaneInfo>(*TRY(f.need(6)), read_pane));
  std::vector<FloatingPane> floating;
  if (f.present(7)) floating = TRY(read_list<FloatingPane>(*TRY(f.need(7)), read_floating));
  // A layout exists when there is a root or at least one floating pane: null with one floating
  // pane gives a layout without root, null with none gives no layout. So an empty TmuxLayout comes
  // back as none.
  if (root || !floating.empty()) w.layout = TmuxLayout{std::move(floating), std::move(root)};
  return w;
}

ReadResult<RemoteSession> read_session(const Value& v) {
  auto f = TRY(Fields::of(v, "RemoteSession", kSessionFields, 15));
  RemoteSession s;
  // host_id and last_seen_device are read as record ids, not as free text.
  s.host_id = TRY(read_record_id(*TRY(f.need(0))));
  s.backend = TRY(read_enum<MuxBackend>(*TRY(f.need(1)), kBackends));
  s.name = TRY(read_text(*TRY(f.need(2))));
  s.windows = TRY(read_list<WindowInfo>(*TRY(f.need(3)), read_window));
  s.state = TRY(read_enum<RemoteSessionState>(*TRY(f.need(4)), kSessionStates));
  s.agents = TRY(read_list<AgentInfo>(*TRY(f.need(5)), read_agent));
  s.last_seen = TRY(read_signed<std::int64_t>(*TRY(f.need(6)), "i64"));
  s.last_seen_device = TRY(read_record_id(*TRY(f.need(7))));
  s.key = TRY(read_text(*TRY(f.need(8))));
  s.scope = TRY(read_text(*TRY(f.need(9))));
  s.live = TRY(read_bool(*TRY(f.need(10))));
  s.open_here = TRY(read_bool(*TRY(f.need(11))));
  s.attached_clients = TRY(read_unsigned<std::uint32_t>(*TRY(f.need(12)), "u32"));
  // created is the one field of a session that may be null.
  s.created = TRY(read_optional<std::int64_t>(
      f.maybe(13), [](const Value& x) { return read_signed<std::int64_t>(x, "i64"); }));
  s.notify_on_done = TRY(read_bool(*TRY(f.need(14))));
  return s;
}

// Gives read_discovery its session list; one bad session fails the list.
ReadResult<std::vector<RemoteSession>> read_sessions(const Value& v) {
  return read_list<RemoteSession>(v, read_session);
}

}  // namespace korvane::mux::json_form
