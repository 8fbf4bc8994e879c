#pragma once
// The window's own handling of input before its focused item sees it.
class QQuickWindow;

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::ui {

// Watches the window's keys and pointer for the workspace (owned by the window).
void watch_window_input(QQuickWindow* window, workspace::Workspace* ws);

}  // namespace korvane::desktop::ui
