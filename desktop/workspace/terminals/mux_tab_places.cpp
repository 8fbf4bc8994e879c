// A tmux tab saved with the window and pane it shows, and brought back on them.
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/terminals/mux_tabs_state.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "core/mux/control_mode.h"

namespace korvane::desktop::workspace {
namespace {

using mux::tmux::parser::sigil_number;

std::uint32_t server_pid(const core::session::TmuxSession& tmux) {
  auto client = tmux.control_handle();
  return client && *client ? (*client)->info().server_pid : 0;
}

}  // namespace

std::optional<std::string> MuxTabs::live_binding(const std::string& session_id) const {
  auto it = tabs_.find(session_id);
  if (it == tabs_.end() || it->second->plain || !it->second->tmux) return std::nullopt;
  const auto& t = *it->second;
  const auto key = t.tmux->session_key().value_or(t.key);
  if (key.empty()) return std::nullopt;
  TmuxPlace place{server_pid(*t.tmux), std::nullopt, std::nullopt};
  // While no client serves the session its server is not known: the tab keeps what it opened with.
  if (place.server_pid == 0) return std::nullopt;
  for (const auto& w : t.tmux->layout_snapshot().windows) {
    if (!w.active) continue;
    place.window = sigil_number(w.id, '@');
    for (const auto& p : w.panes)
      if (p.active) place.pane = sigil_number(p.id, '%');
    break;
  }
  return tmux_binding(key, place);
}

void MuxTabs::restore_place(Tab& t) {
  t.place_taken = true;
  auto binding = tab_summary_.terminals().take_restored_binding(t.id);
  auto place = binding ? bound_tmux_place(*binding) : std::nullopt;
  // Another server since (a restart of tmux): its numbers name other windows.
  if (!place || place->server_pid != server_pid(*t.tmux)) return;
  const auto model = t.tmux->layout_snapshot();
  for (const auto& w : model.windows) {
    if (!place->window || sigil_number(w.id, '@') != place->window) continue;
    if (!w.active) send(t, {mux::tmux::encode::SelectWindow{w.id}});
    for (const auto& p : w.panes)
      if (place->pane && sigil_number(p.id, '%') == place->pane && !p.active)
        send(t, {mux::tmux::encode::SelectPane{p.id}});
  }
}

}  // namespace korvane::desktop::workspace
