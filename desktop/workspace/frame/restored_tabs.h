#pragma once
// Group marks of the saved workspace's entries: a group needs at least two
// entries of one list with its number, so lone marks are dropped on restore.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/terminals/layout_picture.h"
#include "vault/workspace/document.h"

namespace korvane::desktop::workspace {

inline constexpr std::uint8_t kNoGroupMark = 2;

// A saved tab the restore hands to the terminals page.
struct RestoredTab {
  RecordId id;
  std::string title;
  std::optional<RecordId> host;
  // Where it stood when saved: its place in the strip (below 0: after the
  // others), its split, and whether it was the tab shown.
  std::int64_t order = -1;
  std::optional<SplitAxis> split;
  bool active = false;
  // A tmux tab's binding: the session its dial attaches again.
  std::optional<std::string> mux_binding;
  // Its pane's place in the split (below 0: none saved; the strip's order then).
  std::int64_t split_place = -1;
  // The remote shell's folder when saved: its shell starts there again.
  std::optional<std::string> cwd;
};

struct SavedEntry {
  RecordId id;
  std::int32_t group = 0;
  std::uint8_t mode = kNoGroupMark;
};
struct EntryGroup {
  std::int32_t number = 0;
  std::uint8_t mode = 0;  // of the first member
  std::vector<RecordId> ids;
};

std::vector<EntryGroup> entry_groups(const std::vector<SavedEntry>& list);
void normalize_entry_groups(std::vector<std::vector<SavedEntry>>& lists);

// The binding a tmux tab is saved with: the session it was attached to, so
// the restart attaches it again; `bound_tmux_key` reads it back (none for a
// binding of another kind or one that does not read).
std::string tmux_binding(const std::string& key);
std::optional<std::string> bound_tmux_key(const std::string& binding);

// Where a tmux tab stood when saved: its server's process (its window and pane
// numbers mean something only on that server) and the window and pane shown.
struct TmuxPlace {
  std::uint32_t server_pid = 0;
  std::optional<std::uint32_t> window, pane;  // "@N" and "%N" as numbers
  bool operator==(const TmuxPlace&) const = default;
};
std::string tmux_binding(const std::string& key, const TmuxPlace& place);
std::optional<TmuxPlace> bound_tmux_place(const std::string& binding);

// A herdr tab's binding: its pane ("herdr-tui:{pane}") and the session that
// holds it, so a restart opens that pane again; `bound_herdr` reads it back.
struct BoundHerdr {
  std::string session, pane;
  bool operator==(const BoundHerdr&) const = default;
};
std::string herdr_binding(const BoundHerdr& b, const std::optional<std::string>& name);
std::optional<BoundHerdr> bound_herdr(const std::string& binding);

// The split's panes in the order they are drawn, kept in the window's dock
// layout (the tab list holds the strip's order): `split_dock_layout` writes the
// tab ids, `split_places` reads them back (none for a text that does not read).
std::string split_dock_layout(const std::vector<RecordId>& panes);
std::vector<RecordId> split_places(const std::optional<std::string>& dock_layout);

// The saved workspace of the window's picture: one window, the tabs in order.
// A tab whose ids do not read (a tab made before the ids were record ids) gets
// a fresh tab id; a host tab without a readable host is left out.
vault::workspace::Workspace saved_workspace(const LayoutPicture& picture, const RecordId& window_id);

// What the start reopens of a saved workspace: the first window's tabs in
// saved order, the split (the first group with two members or more) and the
// active tab.
struct PlannedTab {
  enum Kind : std::uint8_t { local, remote } kind = local;
  std::string title;
  std::optional<std::string> cwd;  // local shells: an existing folder only; remote ones: the server's
  std::optional<RecordId> host;
  std::optional<std::string> mux_binding;  // remote tabs: the multiplexer session it showed
  bool split = false;  // a member of the split
  std::int64_t split_place = -1;  // its pane's place in the split, when saved
  bool active = false;
};
struct RestorePlan {
  RecordId window_id;
  std::vector<PlannedTab> tabs;
  std::optional<std::uint8_t> split_axis;  // 0 side by side, 1 stacked
};
RestorePlan restore_plan(const vault::workspace::Workspace& saved);

}  // namespace korvane::desktop::workspace
