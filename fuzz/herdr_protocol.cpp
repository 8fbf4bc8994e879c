// links: korvane_mux
// enters: protocol::parse_envelope protocol::parse_pong protocol::schema_methods protocol::parse_pane
// enters: protocol::parse_snapshot protocol::parse_snapshot_text protocol::read_text protocol::snapshot_records
// enters: terminal::parse_frame
// herdr's JSON lines as a server sends them: each line is read as an answer
// envelope and as a terminal stream line; answers are read as a pong, a
// method list, a snapshot (and its records) and a pane's text, event data as
// a pane event. The whole input is also read as a snapshot text.
// Oracles: ids keep the identifier rule, texts shown are clean and bounded,
// method lists are sorted and distinct, a frame's bytes are the canonical
// base64 of the line and come back through the client's own input line, and
// a snapshot text without NUL bytes reads as the snapshot of its JSON value.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/base64.h"
#include "fuzz/oracles.h"
#include "mux/herdr/protocol.h"
#include "mux/herdr/terminal.h"

namespace {

using namespace korvane;
using namespace korvane::mux::herdr;
using fuzz::clean;
using fuzz::require;

void check_id(const std::string& id) { require(protocol::identifier_ok(id)); }
void check_text(const std::optional<std::string>& t, std::size_t max) { require(!t || (clean(*t, max) && !t->empty())); }

void check_snapshot(const protocol::Snapshot& s) {
  for (const auto& w : s.workspaces) {
    check_id(w.workspace_id);
    check_id(w.active_tab_id);
    require(clean(w.label, 256));
  }
  for (const auto& t : s.tabs) {
    check_id(t.tab_id);
    check_id(t.workspace_id);
    require(clean(t.label, 256));
  }
  for (const auto& p : s.panes) {
    check_id(p.pane_id);
    check_id(p.terminal_id);
    check_id(p.workspace_id);
    check_id(p.tab_id);
    check_text(p.agent, 32);
    check_text(p.title, 256);
    check_text(p.cwd, 4096);
  }
  for (const auto& a : s.agents) {
    check_id(a.pane_id);
    check_id(a.workspace_id);
    require(!a.agent.empty() && clean(a.agent, 32) && clean(a.name, 128));
    check_text(a.title, 200);
  }
  for (const auto& r : s.pane_sizes) check_id(r.pane_id);
  for (const auto& z : s.zoomed_tabs) check_id(z);
  check_text(s.version, 64);
  auto records = protocol::snapshot_records(s, "host", "device", 1, "/run/herdr.sock");
  require(records.sessions.size() == s.workspaces.size());
  std::size_t agents = 0;
  for (const auto& a : s.agents)
    agents += static_cast<std::size_t>(std::count_if(s.workspaces.begin(), s.workspaces.end(),
                          [&](const protocol::SnapWorkspace& w) { return w.workspace_id == a.workspace_id; }));
  require(records.agents.size() == agents);
}

bool same(const protocol::Snapshot& a, const protocol::Snapshot& b) {
  auto ws = [](const protocol::SnapWorkspace& x, const protocol::SnapWorkspace& y) {
    return x.workspace_id == y.workspace_id && x.label == y.label && x.active_tab_id == y.active_tab_id &&
           x.number == y.number && x.focused == y.focused;
  };
  auto tab = [](const protocol::SnapTab& x, const protocol::SnapTab& y) {
    return x.tab_id == y.tab_id && x.workspace_id == y.workspace_id && x.label == y.label && x.number == y.number &&
           x.focused == y.focused;
  };
  auto pane = [](const protocol::SnapPane& x, const protocol::SnapPane& y) {
    return x.pane_id == y.pane_id && x.terminal_id == y.terminal_id && x.workspace_id == y.workspace_id &&
           x.tab_id == y.tab_id && x.agent == y.agent && x.title == y.title && x.cwd == y.cwd &&
           x.focused == y.focused && x.state == y.state;
  };
  auto agent = [](const protocol::SnapAgent& x, const protocol::SnapAgent& y) {
    return x.pane_id == y.pane_id && x.workspace_id == y.workspace_id && x.agent == y.agent && x.name == y.name &&
           x.title == y.title && x.state == y.state;
  };
  auto rect = [](const protocol::PaneRect& x, const protocol::PaneRect& y) {
    return x.pane_id == y.pane_id && x.width == y.width && x.height == y.height;
  };
  return std::equal(a.workspaces.begin(), a.workspaces.end(), b.workspaces.begin(), b.workspaces.end(), ws) &&
         std::equal(a.tabs.begin(), a.tabs.end(), b.tabs.begin(), b.tabs.end(), tab) &&
         std::equal(a.panes.begin(), a.panes.end(), b.panes.begin(), b.panes.end(), pane) &&
         std::equal(a.agents.begin(), a.agents.end(), b.agents.begin(), b.agents.end(), agent) &&
         std::equal(a.pane_sizes.begin(), a.pane_sizes.end(), b.pane_sizes.begin(), b.pane_sizes.end(), rect) &&
         a.zoomed_tabs == b.zoomed_tabs && a.version == b.version && a.protocol == b.protocol &&
         a.skipped == b.skipped;
}

void check_answer(const protocol::Json& v) {
  if (auto pong = protocol::parse_pong(v)) require(clean(pong->version, 64) && !pong->version.empty());
  auto methods = protocol::schema_methods(v);
  require(std::adjacent_find(methods.begin(), methods.end(), std::greater_equal<>()) == methods.end());
  if (auto snap = protocol::parse_snapshot(v)) check_snapshot(*snap);
  (void)protocol::read_text(v);
}

void check_pane(const protocol::Json& v) {
  auto p = protocol::parse_pane(v);
  if (!p) return;
  check_id(p->pane_id);
  check_id(p->workspace_id);
  check_text(p->agent, 32);
  check_text(p->title, 128);
}

void check_frame(std::string_view line) {
  auto ev = terminal::parse_frame(line);
  if (!ev) return;
  if (auto* c = std::get_if<terminal::Closed>(&*ev)) {
    require(clean(c->reason, 200));
  } else if (auto* f = std::get_if<terminal::Frame>(&*ev)) {
    // The client's own input line carries the same bytes the same way.
    std::string sent = terminal::input_message(f->bytes);
    require(!sent.empty() && sent.back() == '\n');
    auto v = protocol::Json::parse(std::string_view(sent).substr(0, sent.size() - 1), nullptr, false);
    require(v.is_object() && v["bytes"].is_string());
    auto back = crypto::base64_decode(v["bytes"].get<std::string>());
    require(back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == f->bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= in.size();) {
    const auto nl = in.find('\n', start);
    const auto line = in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto env = protocol::parse_envelope(line);
    if (auto* ev = std::get_if<protocol::Event>(&env)) {
      require(ev->name.find('.') == std::string::npos);
      check_pane(ev->data);
    } else if (auto* r = std::get_if<protocol::Result>(&env)) {
      check_answer(r->result);
    } else if (auto* e = std::get_if<protocol::Error>(&env)) {
      require(clean(e->message, 500));
    }
    check_frame(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto from_text = protocol::parse_snapshot_text(in);
  if (from_text) check_snapshot(*from_text);
  // The value reader takes a text to end at its first NUL byte (what follows
  // is never read); the snapshot reader reads every byte, and refuses more.
  if (in.find('\0') == std::string_view::npos) {
    auto value = protocol::Json::parse(in, nullptr, false);
    auto from_value = value.is_discarded() ? std::nullopt : protocol::parse_snapshot(value);
    require(from_text.has_value() == from_value.has_value());
    if (from_text) require(same(*from_text, *from_value));
  }
  return 0;
}
