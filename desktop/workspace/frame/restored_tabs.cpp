/*
 * Turns the window's open tabs into the workspace record that gets saved, and turns such a record
 * back into a plan for reopening them. saved_workspace walks the picture's tabs, drops those it
 * cannot store and keeps the split's pane order as a JSON text in the window's dock layout.
 * restore_plan takes the first saved window, tidies the split marks through the entry group
 * functions, reads the pane order back and plans the tabs one by one. The binding functions write
 * small JSON texts, and their readers answer none instead of throwing when a text does not parse
 * or has the wrong shape.
 */
#include "desktop/workspace/frame/restored_tabs.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace korvane::desktop::workspace {

std::vector<EntryGroup> entry_groups(const std::vector<SavedEntry>& list) {
  std::vector<EntryGroup> groups;
  for (const auto& e : list) {
    // The mode has to be tested before the number: restore_plan gives an unmarked entry the number
    // 0, which a real group can carry too.
    if (e.mode == kNoGroupMark) continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const EntryGroup& x) { return x.number == e.group; });
    if (g == groups.end()) groups.push_back({e.group, e.mode, {e.id}});
    else g->ids.push_back(e.id);
  }
  // Small groups can go only after the whole pass, since a group has one member until its second
  // entry turns up. Numbers 1, 1, 2 leave group 1 with two ids and drop group 2.
  std::erase_if(groups, [](const EntryGroup& g) { return g.ids.size() < 2; });
  return groups;
}

void normalize_entry_groups(std::vector<std::vector<SavedEntry>>& lists) {
  for (auto& list : lists) {
    // Taken before any mode is rewritten, so the loop below can change the list in place. Two
    // entries of one group with modes 1 and 0 both end with 1, the mode of the first; a lone entry
    // ends with kNoGroupMark.
    const auto groups = entry_groups(list);
    for (auto& e : list) {
      if (e.mode == kNoGroupMark) continue;
      auto g = std::find_if(groups.begin(), groups.end(), [&](const EntryGroup& x) { return x.number == e.group; });
      e.mode = g == groups.end() ? kNoGroupMark : g->mode;
    }
  }
}

// The key is written as it stands, so it must already start with "tmux:" or bound_tmux_key will
// not read it back.
std::string tmux_binding(const std::string& key) {
  nlohmann::ordered_json b{{"backend", "tmux"}, {"key", key}, {"mode", "plain_pty"}};
  return b.dump();
}

std::optional<std::string> bound_tmux_key(const std::string& binding) {
  auto b = nlohmann::json::parse(binding, nullptr, false);
  if (!b.is_object()) return std::nullopt;
  auto backend = b.find("backend");
  auto key = b.find("key");
  if (backend == b.end() || key == b.end() || !backend->is_string() || !key->is_string()) return std::nullopt;
  if (*backend != "tmux") return std::nullopt;
  auto k = key->get<std::string>();
  if (!k.starts_with("tmux:")) return std::nullopt;
  return k;
}

std::string tmux_binding(const std::string& key, const TmuxPlace& place) {
  // A missing number is written as null, which is no unsigned number to bound_tmux_place and so
  // reads back as none.
  auto number = [](const std::optional<std::uint32_t>& n) { return n ? nlohmann::ordered_json(*n) : nullptr; };
  nlohmann::ordered_json b{{"backend", "tmux"},
                           {"key", key},
                           {"mode", "plain_pty"},
                           {"server_pid", place.server_pid},
                           {"active_window", number(place.window)},
                           {"active_pane", number(place.pane)}};
  return b.dump();
}

std::optional<TmuxPlace> bound_tmux_place(const std::string& binding) {
  // This also proves that the text parses to an object, so the second parse needs no check of its
  // own before the lookups.
  if (!bound_tmux_key(binding)) return std::nullopt;
  auto b = nlohmann::json::parse(binding, nullptr, false);
  auto number = [&](const char* name) -> std::optional<std::uint32_t> {
    auto v = b.find(name);
    // The range is checked before narrowing: 4294967295 is kept, while 4294967296 reads as none
    // instead of wrapping to 0. Negative and fractional numbers fail the type test.
    if (v == b.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
    return std::uint32_t(v->get<std::uint64_t>());
  };
  auto pid = number("server_pid");
  // Without a server process the whole place is none, as for a binding written from the key alone;
  // a missing window or pane only leaves that one member empty.
  if (!pid || *pid == 0) return std::nullopt;
  return TmuxPlace{*pid, number("active_window"), number("active_pane")};
}

// The name is written along but bound_herdr does not hand it back. The session must start with
// "herdr:" to be readable again.
std::string herdr_binding(const BoundHerdr& h, const std::optional<std::string>& name) {
  nlohmann::ordered_json b{{"backend", "herdr"},
                           {"key", "herdr-tui:" + h.pane},
                           {"mode", "plain_pty"},
                           {"name", name ? nlohmann::ordered_json(*name) : nullptr},
                           {"session", h.session}};
  return b.dump();
}

std::optional<BoundHerdr> bound_herdr(const std::string& binding) {
  auto b = nlohmann::json::parse(binding, nullptr, false);
  if (!b.is_object()) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto v = b.find(name);
    if (v == b.end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  auto backend = text("backend"), key = text("key"), session = text("session");
  if (backend != "herdr" || !key || !key->starts_with("herdr-tui:") || !session || !session->starts_with("herdr:"))
    return std::nullopt;
  // 10 is the length of "herdr-tui:", whose presence was tested above, so "herdr-tui:7" gives "7".
  auto pane = key->substr(10);
  if (pane.empty()) return std::nullopt;
  return BoundHerdr{*session, pane};
}

std::string split_dock_layout(const std::vector<RecordId>& panes) {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : panes) ids.push_back(id.to_string());
  nlohmann::ordered_json d{{"split", std::move(ids)}};
  return d.dump();
}

std::vector<RecordId> split_places(const std::optional<std::string>& dock_layout) {
  if (!dock_layout) return {};
  auto d = nlohmann::json::parse(*dock_layout, nullptr, false);
  if (!d.is_object()) return {};
  auto split = d.find("split");
  if (split == d.end() || !split->is_array()) return {};
  std::vector<RecordId> out;
  for (const auto& v : *split) {
    // A pane's place is its index in this list, so one bad element voids the whole list; skipping
    // it would shift the panes behind it.
    if (!v.is_string()) return {};
    auto id = RecordId::parse(v.get<std::string>());
    if (!id) return {};
    out.push_back(*id);
  }
  return out;
}

vault::workspace::Workspace saved_workspace(const LayoutPicture& picture, const RecordId& window_id) {
  vault::records::WorkspaceWindow w;
  w.window_id = window_id;
  // Entries stay empty for tabs left out below, which keeps the picture's indexes usable for the
  // pane order.
  std::vector<std::optional<RecordId>> ids(picture.tabs.size());  // the saved id of each picture tab
  for (std::size_t i = 0; i < picture.tabs.size(); ++i) {
    const auto& t = picture.tabs[i];
    vault::records::WorkspaceTab tab;
    tab.tab_id = RecordId::parse(t.tab_id).value_or(RecordId::make());
    tab.title = t.title;
    if (t.cwd) tab.cwd = vault::Bytes(t.cwd->begin(), t.cwd->end());
    switch (t.kind) {
      case TabEntry::local_terminal: tab.content = vault::records::LocalTerminalTab{}; break;
      case TabEntry::terminal: {
        auto host = RecordId::parse(t.host_id);
        if (!host) continue;
        // An empty binding is no binding: the record refuses one.
        std::optional<std::string> binding;
        if (t.mux_binding && !t.mux_binding->empty()) binding = t.mux_binding;
        tab.content = vault::records::TerminalTab{*host, std::move(binding)};
        break;
      }
      case TabEntry::files: continue;  // no files tabs open yet; their paths live elsewhere
    }
    if (t.split_axis)
      tab.split = vault::records::TabSplit{0, *t.split_axis == 1 ? vault::records::SplitAxis::down : vault::records::SplitAxis::right};
    // Reached only by tabs that are really saved, so the active id always names a tab in the list.
    if (picture.active == i) w.active_tab = tab.tab_id;
    ids[i] = tab.tab_id;
    w.tabs.push_back(std::move(tab));
  }
  std::vector<RecordId> panes;
  for (auto i : picture.split_order)
    if (i < ids.size() && ids[i] && picture.tabs[i].split_axis) panes.push_back(*ids[i]);
  // Fewer than two panes make no split, and the layout stays unset. With split tabs and the order
  // 2, 0, 1, a tab 1 that was left out gives the ids of tabs 2 and 0.
  if (panes.size() >= 2) w.dock_layout = split_dock_layout(panes);
  vault::workspace::Workspace out;
  out.windows.push_back(std::move(w));
  return out;
}

RestorePlan restore_plan(const vault::workspace::Workspace& saved) {
  RestorePlan plan;
  if (saved.windows.empty()) {
    plan.window_id = RecordId::make();
    return plan;
  }
  const auto& w = saved.windows.front();
  plan.window_id = w.window_id;
  // The split marks tidied first: a lone mark is none, and a group takes the
  // axis of its first tab. The split is the first group that is left.
  std::vector<std::vector<SavedEntry>> lists(1);
  // Both branches add exactly one entry, so marks[i] further down belongs to w.tabs[i].
  for (const auto& t : w.tabs) {
    if (!t.split) {
      lists[0].push_back({t.tab_id, 0, kNoGroupMark});
      continue;
    }
    const auto axis = std::uint8_t(t.split->axis == vault::records::SplitAxis::down ? 1 : 0);
    lists[0].push_back({t.tab_id, std::int32_t(t.split->group), axis});
  }
  normalize_entry_groups(lists);
  const auto& marks = lists[0];
  std::optional<std::int32_t> group;
  if (auto groups = entry_groups(marks); !groups.empty()) {
    group = groups.front().number;
    plan.split_axis = groups.front().mode;
  }
  const auto places = split_places(w.dock_layout);
  for (std::size_t i = 0; i < w.tabs.size(); ++i) {
    const auto& t = w.tabs[i];
    PlannedTab p;
    p.title = t.title;
    p.active = w.active_tab == t.tab_id;
    // Only the first remaining group counts: with the numbers 0, 0, 3, 3 the last two tabs open
    // outside the split.
    p.split = group && marks[i].mode != kNoGroupMark && marks[i].group == *group;
    if (p.split)
      if (auto at = std::find(places.begin(), places.end(), t.tab_id); at != places.end())
        p.split_place = at - places.begin();
    if (std::holds_alternative<vault::records::LocalTerminalTab>(t.content)) {
      p.kind = PlannedTab::local;
      // A folder that is gone, or a file now, starts the shell in the default folder.
      if (t.cwd) {
        std::string dir(t.cwd->begin(), t.cwd->end());
        std::error_code ec;
        // The overload with an error code answers false where the lookup fails, so a bad path
        // cannot throw and stop the restore.
        if (std::filesystem::is_directory(dir, ec)) p.cwd = std::move(dir);
      }
    } else if (const auto* term = std::get_if<vault::records::TerminalTab>(&t.content)) {
      p.kind = PlannedTab::remote;
      p.host = term->host_id;
      p.mux_binding = term->mux_binding;
      // A folder on the server: only the server can tell whether it is still there.
      if (t.cwd && !term->mux_binding) p.cwd = std::string(t.cwd->begin(), t.cwd->end());
    } else {
      continue;  // files tabs are not reopened yet
    }
    plan.tabs.push_back(std::move(p));
  }
  return plan;
}

}  // namespace korvane::desktop::workspace
