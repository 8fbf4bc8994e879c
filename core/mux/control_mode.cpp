/*
 * Decides whether control mode may be used; an absent or unparsable version does not forbid it,
 * leaving the host's choice, yes by default.
 */
#include "core/mux/control_mode.h"

namespace korvane::core::multiplexer {

bool control_mode_allowed(const ControlModeInputs& in) {
  if (in.switched_off || !in.device_capable) return false;
  if (in.version)
    if (auto v = mux::tmux::control::parse_version(*in.version); v && *v < kControlModeSince)
      return false;
  return in.host_choice.value_or(true);
}

}  // namespace korvane::core::multiplexer
