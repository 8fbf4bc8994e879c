#include "mux/tmux/host_records.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/result.h"
#include "mux/text.h"
#include "mux/tmux/encode.h"

namespace korvane::mux::listing {

std::optional<std::string> list_panes_command(std::string_view tmux_path, std::optional<std::string_view> socket) {
  auto prefix = tmux::encode::tmux_invocation(tmux_path, socket);
  if (!prefix) return std::nullopt;
  return fmt::format("{} list-panes -a -F '{}'", *prefix, kPaneListFormat);
}

MuxResult<PaneListing> parse_pane_listing(bool exited, std::int32_t code, std::string_view out, std::string_view err) {
  if (!TRY(listing_has_output(exited, code, out, err))) return PaneListing{};
  if (!out.empty() && out.back() != '\n') return unexpected_output("invalid pane listing");
  PaneListing listing;
  for (std::size_t start = 0; start < out.size();) {
    const auto nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl - start);
    start = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto row = parse_row(line)) listing.rows.push_back(std::move(*row));
    else ++listing.bad_rows;
  }
  return listing;
}

std::vector<RemoteSession> tmux_records(const std::vector<tmux::SessionRow>& sessions, const std::vector<PaneRow>& panes,
                                        std::string_view host_id, std::int64_t now_ms, std::string_view device_id) {
  std::vector<RemoteSession> out;
  for (const auto& s : sessions) {
    auto key = tmux::session_key(s);
    if (!key) continue;
    RemoteSession r;
    r.key = std::move(*key);
    r.backend = MuxBackend::tmux;
    r.state = RemoteSessionState::running;
    r.name = clean_text(s.name, 256);
    r.scope = s.socket_path;
    r.host_id = std::string(host_id);
    r.last_seen = now_ms;
    r.last_seen_device = std::string(device_id);
    r.attached_clients = s.attached;
    r.live = true;
    if (s.created >= 0 && s.created <= std::numeric_limits<std::int64_t>::max() / 1000) r.created = s.created * 1000;
    const std::string sid = fmt::format("${}", s.id);
    for (const auto& p : panes) {
      if (p.session_id != sid) continue;
      auto w = std::find_if(r.windows.begin(), r.windows.end(),
                            [&](const WindowInfo& x) { return x.index == p.window_index; });
      if (w == r.windows.end()) {
        WindowInfo info;
        info.id = p.window_id;
        info.index = p.window_index;
        info.name = p.window_name;
        info.active = p.window_active;
        info.zoomed = p.window_zoomed;
        r.windows.push_back(std::move(info));
        w = std::prev(r.windows.end());
      }
      PaneInfo pane;
      pane.id = p.pane_id;
      pane.index = p.pane_index;
      pane.title = p.title;
      pane.active = p.pane_active;
      pane.dead = p.pane_dead;
      pane.width = p.width;
      pane.height = p.height;
      pane.exit_status = p.dead_status;
      pane.current_command = p.current_command;
      pane.current_directory = p.current_path;
      w->panes.push_back(std::move(pane));
    }
    std::stable_sort(r.windows.begin(), r.windows.end(),
                     [](const WindowInfo& a, const WindowInfo& b) { return a.index < b.index; });
    for (auto& w : r.windows)
      std::stable_sort(w.panes.begin(), w.panes.end(),
                       [](const PaneInfo& a, const PaneInfo& b) { return a.index < b.index; });
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvane::mux::listing
