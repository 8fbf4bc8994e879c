/*
 * Converts workspaces between their structs and the schema 1 JSON text, and holds the rules both
 * directions obey. Reading parses the text into a value tree, takes the schema number from it, and
 * only then reads the windows through tables that pair each key with a setter. Tabs are read by
 * hand, because "kind" decides what their other keys mean. Writing builds the tree in a fixed key
 * order. read_text runs validate itself, but write_text does not, so its caller must do that
 * first.
 */
#include "vault/records/workspace.h"

#include <set>

#include "vault/records/json/reader.h"
#include "vault/records/json/strict_json.h"

namespace korvane::vault::records::workspace {
namespace {

using namespace rd;

// The position is the variant index of TabContent, used by write_tab to pick the name and by
// read_tab to pick the type. Reordering one without the other would swap kinds in stored files.
constexpr std::array<std::string_view, 3> kKinds{"terminal", "files", "local_terminal"};
// The position is the numeric value of SplitAxis, cast in both directions, so the order must match
// the enum.
constexpr std::array<std::string_view, 2> kAxes{"right", "down"};

// The flag after the key says whether it must be present; the setter stores the converted value or
// passes on the conversion's error.
constexpr Field<TabSplit> kSplitFields[] = {
    {"group", true, [](const Value& v, TabSplit& s) { return put(s.group, uint<std::uint32_t>(v)); }},
    {"axis", true, [](const Value& v, TabSplit& s) -> Status {
       s.axis = static_cast<SplitAxis>(TRY(plain_enum(v, kAxes)));
       return ok();
     }},
};
constexpr Struct<TabSplit> kSplit{"struct TabSplit", kSplitFields, "struct TabSplit with 2 elements", 2};

constexpr Field<TerminalTab> kTerminalFields[] = {
    {"host_id", true, [](const Value& v, TerminalTab& t) { return put(t.host_id, record_id(v)); }},
    {"mux_binding", false, [](const Value& v, TerminalTab& t) { return put(t.mux_binding, optional(v, text)); }},
};
constexpr Struct<TerminalTab> kTerminal{"struct variant TabContent::Terminal", kTerminalFields, "", 0};
constexpr Field<FilesTab> kFilesFields[] = {
    {"host_id", true, [](const Value& v, FilesTab& t) { return put(t.host_id, record_id(v)); }},
    {"local_path", true, [](const Value& v, FilesTab& t) { return put(t.local_path, text(v)); }},
    {"remote_path", true, [](const Value& v, FilesTab& t) { return put(t.remote_path, bytes(v)); }},
};
constexpr Struct<FilesTab> kFiles{"struct variant TabContent::Files", kFilesFields, "", 0};

// "kind" names the variant by its text or by its index.
Read<std::size_t> kind_index(const Value& v) {
  if (v.is_string()) return variant_index(v.get_ref<const std::string&>(), kKinds);
  // A number can be held as signed or unsigned, so a non-negative signed one is accepted as well.
  // A fraction such as 1.0 is neither and ends as a wrong type.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n < kKinds.size()) return static_cast<std::size_t>(n);
    return fail(invalid_value(found_unsigned(n), "variant index 0 <= i < 3"));
  }
  return fail(wrong_type(v, "variant identifier"));
}

// Handles the keys common to every tab as they come and sets the others aside, because the kind
// that explains them may appear later in the object.
Read<WorkspaceTab> read_tab(const Value& v) {
  if (!v.is_object()) return fail(wrong_type(v, "struct WorkspaceTab"));
  WorkspaceTab tab;
  // The flags detect repeated keys and, for the id and title, absent ones. cwd and split have no
  // such check after the loop, so leaving them out equals null.
  bool seen_id = false, seen_title = false, seen_cwd = false, seen_split = false;
  // Holds views and pointers into v, so it is usable only while that tree lives and stays
  // unchanged.
  std::vector<std::pair<std::string_view, const Value*>> aside;
  for (const auto& [k, val] : v.get_ref<const Value::object_t&>()) {
    Status r = ok();
    if (k == "tab_id") {
      if (seen_id) return fail(duplicate_field(k));
      seen_id = true;
      r = put(tab.tab_id, record_id(val));
    } else if (k == "title") {
      if (seen_title) return fail(duplicate_field(k));
      seen_title = true;
      r = put(tab.title, text(val));
    } else if (k == "cwd") {
      if (seen_cwd) return fail(duplicate_field(k));
      seen_cwd = true;
      r = put(tab.cwd, optional(val, bytes));
    } else if (k == "split") {
      if (seen_split) return fail(duplicate_field(k));
      seen_split = true;
      r = put(tab.split, optional(val, [](const Value& x) { return read_struct(x, kSplit); }));
    } else {
      aside.emplace_back(k, &val);
    }
    TRY(std::move(r));
  }
  if (!seen_id) return fail(missing_field("tab_id"));
  if (!seen_title) return fail(missing_field("title"));
  const Value* kind = nullptr;
  // Scans to the end instead of stopping at the first match, so that a second "kind" is refused.
  for (const auto& [k, val] : aside) {
    if (k != "kind") continue;
    if (kind) return fail(duplicate_field("kind"));
    kind = val;
  }
  if (!kind) return fail(missing_field("kind"));
  switch (TRY(kind_index(*kind))) {
    case 0: {
      tab.content = TRY(read_fields(aside, kTerminal));
      break;
    }
    case 1: {
      tab.content = TRY(read_fields(aside, kFiles));
      break;
    }
    // Index 2, the local terminal. The keys set aside are not looked at, so a stray host_id does
    // no harm.
    default: tab.content = LocalTerminalTab{};
  }
  return tab;
}

// The order here is also the order of the values when a window is given as an array.
constexpr Field<WorkspaceWindow> kWindowFields[] = {
    {"window_id", true, [](const Value& v, WorkspaceWindow& w) { return put(w.window_id, record_id(v)); }},
    {"tabs", true, [](const Value& v, WorkspaceWindow& w) { return put(w.tabs, list(v, read_tab)); }},
    {"active_tab", false, [](const Value& v, WorkspaceWindow& w) { return put(w.active_tab, optional(v, record_id)); }},
    {"dock_layout", false, [](const Value& v, WorkspaceWindow& w) { return put(w.dock_layout, optional(v, text)); }},
};
constexpr Struct<WorkspaceWindow> kWindow{"struct WorkspaceWindow", kWindowFields, "struct WorkspaceWindow with 4 elements", 2};

// Read on its own before the windows, so that a later schema with a different layout can still be
// reported by its number.
struct Header {
  std::uint32_t schema = 0;
};
constexpr Field<Header> kHeaderFields[] = {
    {"schema", true, [](const Value& v, Header& h) { return put(h.schema, uint<std::uint32_t>(v)); }},
};
constexpr Struct<Header> kHeader{"struct Header", kHeaderFields, "struct Header with 1 element", 1};

struct Body {
  std::vector<WorkspaceWindow> windows;
};
constexpr Field<Body> kBodyFields[] = {
    {"windows", true, [](const Value& v, Body& b) {
       return put(b.windows, list(v, [](const Value& x) { return read_struct(x, kWindow); }));
     }},
};

bool has_zero(std::span<const std::uint8_t> b) {
  for (auto x : b)
    if (x == 0) return true;
  return false;
}

// Keys keep their insertion order in the text, so moving a line here changes the stored format. An
// unset cwd or mux_binding is written as null, but an unset split gets no key at all.
Value write_tab(const WorkspaceTab& t) {
  Value m = Value::object();
  m["tab_id"] = t.tab_id.to_string();
  m["title"] = t.title;
  m["cwd"] = t.cwd ? write_bytes(*t.cwd) : Value(nullptr);
  m["kind"] = std::string(kKinds[t.content.index()]);
  if (const auto* term = std::get_if<TerminalTab>(&t.content)) {
    m["host_id"] = term->host_id.to_string();
    m["mux_binding"] = term->mux_binding ? Value(*term->mux_binding) : Value(nullptr);
  } else if (const auto* files = std::get_if<FilesTab>(&t.content)) {
    m["host_id"] = files->host_id.to_string();
    m["local_path"] = files->local_path;
    m["remote_path"] = write_bytes(files->remote_path);
  }
  if (t.split) {
    m["split"] = Value::object({{"group", static_cast<std::uint64_t>(t.split->group)},
                                {"axis", std::string(kAxes[static_cast<std::size_t>(t.split->axis)])}});
  }
  return m;
}

}  // namespace

bool validate(const std::vector<WorkspaceWindow>& windows) {
  // Both sets span the whole workspace, so a tab id may not recur even in a different window.
  std::set<RecordId> window_ids, tab_ids;
  for (const auto& w : windows) {
    if (!window_ids.insert(w.window_id).second) return false;
    // Starts as true when no active tab is named. Otherwise one of this window's own tabs must
    // match, so a window without tabs cannot name one.
    bool active_found = !w.active_tab;
    for (const auto& t : w.tabs) {
      if (!tab_ids.insert(t.tab_id).second) return false;
      if (w.active_tab && *w.active_tab == t.tab_id) active_found = true;
      if (t.cwd && has_zero(*t.cwd)) return false;
      if (const auto* term = std::get_if<TerminalTab>(&t.content)) {
        if (term->mux_binding && term->mux_binding->empty()) return false;
      } else if (const auto* f = std::get_if<FilesTab>(&t.content)) {
        if (f->local_path.empty() || f->local_path.find('\0') != std::string::npos) return false;
        // The emptiness test must precede front(), which needs at least one element. The limit is
        // 4096 bytes, not characters.
        if (f->remote_path.empty() || f->remote_path.front() != '/' || f->remote_path.size() > 4096 ||
            has_zero(f->remote_path))
          return false;
      }
    }
    if (!active_found) return false;
  }
  return true;
}

std::string write_text(const std::vector<WorkspaceWindow>& windows) {
  Value top = Value::object();
  top["schema"] = 1u;
  Value list = Value::array();
  for (const auto& w : windows) {
    Value m = Value::object();
    m["window_id"] = w.window_id.to_string();
    Value tabs = Value::array();
    for (const auto& t : w.tabs) tabs.push_back(write_tab(t));
    m["tabs"] = std::move(tabs);
    m["active_tab"] = w.active_tab ? Value(w.active_tab->to_string()) : Value(nullptr);
    m["dock_layout"] = w.dock_layout ? Value(*w.dock_layout) : Value(nullptr);
    list.push_back(std::move(m));
  }
  top["windows"] = std::move(list);
  // An empty string signals that the tree could not be written. It cannot be mistaken for a
  // result, since even no windows gives {"schema":1,"windows":[]}.
  return json::dump(top).value_or(std::string());
}

// The failure returns set a reason and leave the status at its initial value; only a newer schema
// and success assign one.
TextRead read_text(std::string_view text) {
  TextRead out;
  auto tree = json::parse(text);
  if (!tree) {
    out.reason = tree.error();
    return out;
  }
  auto header = read_struct(*tree, kHeader);
  if (!header) {
    out.reason = header.error();
    return out;
  }
  // Must come before the body is read, or a newer document with a changed layout would be reported
  // as broken instead of too new.
  if (header->schema > 1) {
    out.status = TextRead::Status::newer_schema;
    out.schema = header->schema;
    return out;
  }
  if (header->schema == 0) {
    out.reason = invalid_value(found_unsigned(0), "schema 1");
    return out;
  }
  constexpr Struct<Body> body_struct{"struct Workspace", kBodyFields, "struct Workspace with 1 element", 1};
  // Goes over the same tree a second time; the header read passed over "windows", and this one
  // passes over "schema".
  auto body = read_struct(*tree, body_struct);
  if (!body) {
    out.reason = body.error();
    return out;
  }
  // Text with the right shape can still break the rules, for example by using one tab id twice.
  // The windows are handed out only after this check.
  if (!validate(body->windows)) {
    out.reason = custom("invalid workspace");
    return out;
  }
  out.status = TextRead::Status::ok;
  out.windows = std::move(body->windows);
  return out;
}

}  // namespace korvane::vault::records::workspace
