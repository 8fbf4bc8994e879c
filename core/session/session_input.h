#pragma once
#include <string>

namespace korvane::core::session {

// Text written into a tab as if typed or pasted; `submit` presses Enter after
// it. Restricted text (lines the user has yet to confirm) goes in only for a
// caller that holds the confirmation.
struct SessionInput {
  std::string text;
  bool submit = false;
  bool restricted = false;
};

// Refused before anything else: a closed tab still answers this way.
inline bool refused(const SessionInput& input, bool allow_restricted) { return input.restricted && !allow_restricted; }

}  // namespace korvane::core::session
