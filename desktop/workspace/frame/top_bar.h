#pragma once
// The window's top bar and sidebar rules: which optional pieces a width shows,
// when the sidebar's host area has room, and the sync indicator's text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::desktop::workspace {

// Which optional top bar pieces a window width shows.
struct TopBarPieces {
  bool search_label = false;
  bool sync = false;
  bool sync_label = false;
  bool full_screen = false;
};
TopBarPieces top_bar_pieces(float width);
// The sidebar's host area needs a viewport at least 540 px tall.
bool sidebar_tall_enough(float height);
// Text of the sync indicator code; empty for none.
std::string_view sync_state_key(std::optional<std::uint8_t> code, bool changes_pending);

}  // namespace korvane::desktop::workspace
