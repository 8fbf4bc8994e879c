#pragma once
// The window's own handling of input before its focused item sees it.
#include <memory>
#include <optional>
#include <string>

#include "desktop/workspace/frame/ui_clock.h"

class QQuickWindow;

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::ui {

// Watches the window's keys and pointer for the workspace (owned by the window).
void watch_window_input(QQuickWindow* window, workspace::Workspace* ws);

// The workspace's focus in a window that may come after the workspace's tree
// is built: a focus asked for before the window is given once it is there.
class WindowFocusSlot final : public workspace::FocusHost {
public:
  std::optional<std::string> focused() const override;
  void focus(const std::string& id) override;
  void blur() override;
  void set_window(QQuickWindow* window);

private:
  std::unique_ptr<workspace::FocusHost> window_;
  std::optional<std::string> asked_;
  bool blur_asked_ = false;
};

}  // namespace korvane::desktop::ui
