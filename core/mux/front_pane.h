#pragma once
// The pane the user is looking at: a tmux session's focused pane or a herdr
// pane, in the front tab of an active window.
#include <string>

namespace korvane::core::multiplexer {

struct FrontPane {
  std::string session_key;  // the manager's key of the session that shows it
  std::string pane;         // the pane's id in that session
  bool operator==(const FrontPane&) const = default;
};

}  // namespace korvane::core::multiplexer
