#pragma once
// The desktop's handles on the core record: each takes the core weakly, so a
// window that outlives the core (or a test without one) changes nothing and
// keeps nothing alive.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

struct TerminalView {
  // The plain session the user last pressed a pointer button in, or none (a
  // multiplexer pane, a text that is no canonical session id).
  static void session_action(const std::weak_ptr<CoreState>& core, std::optional<std::string> text);
};

// The core's sessions, as the workspace holds them.
struct SessionRef {
  // Hands the watching mode to the multiplexer manager, once it runs.
  static void set_mode(const std::weak_ptr<CoreState>& core, std::uint8_t mode);
};

// The installed bridge's core, weakly; empty before the bridge is installed.
std::weak_ptr<CoreState> core_weakly();

}  // namespace korvane::desktop::bridge
