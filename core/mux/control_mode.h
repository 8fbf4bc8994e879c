#pragma once
// Whether a host's tmux sessions attach in control mode (panes of their own)
// or in an ordinary terminal running `tmux attach-session`.
#include <optional>
#include <string_view>

#include "mux/tmux/parser.h"

namespace korvane::core::multiplexer {

// The first tmux whose control mode has what the client relies on (pause-after flow control).
inline constexpr mux::tmux::control::Version kControlModeSince{3, 2};

struct ControlModeInputs {
  // The device's setting ("mux.control_mode"): off sends every host's
  // sessions to an ordinary terminal.
  bool switched_off = false;
  // The device can show control mode's panes as terminals of their own.
  bool device_capable = true;
  // The host's tmux as discovery found it ("3.3a"); none or unreadable: not known.
  std::optional<std::string_view> version;
  // The host's own choice; none: not made.
  std::optional<bool> host_choice;
};

// In this order: the switch, the device, a tmux older than 3.2 (whose control
// mode lacks what the client relies on), then the host's choice.
bool control_mode_allowed(const ControlModeInputs& in);

}  // namespace korvane::core::multiplexer
