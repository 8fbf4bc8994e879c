#include "desktop/workspace/frame/top_bar.h"

namespace korvane::desktop::workspace {

TopBarPieces top_bar_pieces(float width) {
  const bool wide = width >= 900.0f;
  // The search's words show from 900 px; where the tabs need their room the
  // words are cut short (the bar's view), not dropped.
  return {wide, wide, width >= 1260.0f, wide};
}

bool sidebar_tall_enough(float height) { return height >= 540.0f; }

std::string_view sync_state_key(std::optional<std::uint8_t> code, bool changes_pending) {
  if (!code) return {};
  switch (*code) {
    case 0: return "workspace.sync_off";
    case 1: case 4: return "workspace.sync_wait";
    case 2: return changes_pending ? "workspace.sync_pending" : "workspace.sync_done";
    case 3: return "sync.state.syncing";
    case 5: case 6: return "workspace.sync_paused";
    default: return "workspace.sync_review";
  }
}

}  // namespace korvane::desktop::workspace
