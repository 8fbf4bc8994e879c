#pragma once
// The picture of the open tabs that the saved workspace keeps, compared field by
// field so an unchanged picture is not saved again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::desktop::workspace {

struct TabEntry {
  enum Kind : std::uint8_t { terminal, files, local_terminal } kind = local_terminal;
  std::string tab_id;
  std::string title;
  std::string host_id;
  std::optional<std::string> group;
  std::optional<std::string> cwd;
  std::optional<std::string> mux_binding;  // a tmux tab's session (see `tmux_binding`)
  std::optional<std::uint8_t> split_axis;  // 0 side by side, 1 stacked
  double split_size = 0.5;
  bool operator==(const TabEntry&) const = default;
};

struct LayoutPicture {
  std::vector<TabEntry> tabs;
  std::optional<std::size_t> active;
  // The split's panes as drawn, left to right (or top to bottom): indexes into
  // `tabs`, whose order is the strip's.
  std::vector<std::size_t> split_order;
  bool operator==(const LayoutPicture&) const = default;
};

}  // namespace korvane::desktop::workspace
