#pragma once
// The values the window's parts and the pages share: focus stops, the editors'
// draft as navigation sees it, a tab as the frame keeps it.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "desktop/workspace/frame/dialog.h"
#include "desktop/workspace/terminals/layout_picture.h"

namespace korvane::desktop::workspace {

// Element identifiers (objectNames) the model moves focus between.
inline constexpr const char* kRootFocus = "workspace-root";
inline constexpr const char* kWaitFocus = "wait-layer";
inline constexpr const char* kDialogFocus = "dialog-focus-trap";
inline constexpr const char* kHostSearch = "host-search";
inline constexpr const char* kTerminalFocus = "terminal-view";
// The Sessions page itself: its chosen row is where its keys go, not the host search.
inline constexpr const char* kSessionsFocus = "sessions-page";

inline constexpr std::uint8_t kNoSettings = 255;

// How a split lays out its tabs: side by side or stacked.
enum class SplitAxis : std::uint8_t { right = 0, down = 1 };

// Where a closing host editor goes.
struct ReturnTo {
  enum Kind : std::uint8_t { hosts, keys, tab } kind = hosts;
  std::string session_id;  // for tab
};

// An open editor, reduced to what navigation asks of it; the editor pages fill it.
struct DraftEditor {
  bool changed = false;
  bool busy = false;
  ReturnTo return_to;
  // Saves and, once the save succeeded, runs the continuation.
  std::function<void(Workspace&, Continuation)> save;
};

struct SessionTab {
  std::uint64_t tab_key = 0;  // stable across reordering
  std::string session_id;     // empty for a tab without a session
  std::string title;
  TabEntry entry;  // what the saved layout keeps of it
  std::deque<ModalDialog> dialogs;
};

struct HostPage {
  std::string host_id;
  std::optional<DraftEditor> parked_editor;
  std::optional<ModalDialog> parked_dialog;
};

struct SessionEntry {
  std::string session_id;
  std::optional<ModalDialog> pending_dialog;
};

}  // namespace korvane::desktop::workspace
