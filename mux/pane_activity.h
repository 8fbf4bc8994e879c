#pragma once
// Whether the work in a watched pane has finished, from one observation to the next.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mux/records.h"

namespace korvane::mux {

// The last path component, leading "-" removed, is a known shell (case matters).
bool is_shell_command(std::string_view command) noexcept;

struct PaneObservation {
  bool present = true;  // false only when the session lists panes and this one is not among them
  bool dead = false;
  std::optional<bool> running;
  std::optional<AgentState> agent_state;
  std::optional<std::string> command;
};

struct PaneActivity {
  std::optional<std::string> pane;
  std::int64_t started_ms = 0;
  std::optional<std::string> command;
  bool dead = false;
  std::optional<bool> running;
  std::optional<AgentState> agent_state;

  // Folds the observation in; true when the change means the work finished.
  bool update(const PaneObservation& o);
  bool operator==(const PaneActivity&) const = default;
};

}  // namespace korvane::mux
