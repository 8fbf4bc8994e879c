/*
 * Compares each new observation of a pane with the last known values to tell when its work has
 * ended.
 */
#include "mux/pane_activity.h"

#include <array>

namespace korvane::mux {

bool is_shell_command(std::string_view command) noexcept {
  static constexpr std::array<std::string_view, 12> kShells{"sh",   "nu",   "zsh",  "ksh",  "csh",   "bash",
                                                            "fish", "dash", "tcsh", "pwsh", "xonsh", "elvish"};
  // "-zsh" and "/bin/zsh" both come down to "zsh".
  if (const auto slash = command.rfind('/'); slash != std::string_view::npos) command.remove_prefix(slash + 1);
  while (!command.empty() && command.front() == '-') command.remove_prefix(1);
  for (const auto s : kShells)
    if (command == s) return true;
  return false;
}

bool PaneActivity::update(const PaneObservation& o) {
  // Tested before the new values are folded in, as it needs the old ones. An unknown running
  // equals neither true nor false, so only a known true to a known false counts.
  const bool finished =
      !o.present || (o.dead && !dead) || (running == true && o.running == false) ||
      (command && !command->empty() && !is_shell_command(*command) && o.command && is_shell_command(*o.command)) ||
      (agent_state == AgentState::working &&
       (o.agent_state == AgentState::done || o.agent_state == AgentState::idle));
  dead = o.dead;
  // A missing value keeps the last known one.
  if (o.running) running = o.running;
  if (o.command) command = o.command;
  if (o.agent_state) agent_state = o.agent_state;
  return finished;
}

}  // namespace korvane::mux
