#pragma once
// What the user sees of an error: title, message and the label of its next action.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/coded_error.h"

namespace korvane::localized {

struct Localized {
  std::string title;    // empty when there is no title text
  std::string message;  // empty when there is no message text
  std::optional<std::string> next_action_label;
  bool operator==(const Localized&) const = default;
};

// One field ("title", "message", "message_plain") of the error's texts: the key's
// own, else the code's; German falls back to English.
std::optional<std::string_view> error_text(const CodedError& e, std::uint8_t language, std::string_view field);

// The texts of the error, placeholders filled from its details; the plain message
// when a placeholder cannot be filled.
Localized describe(std::uint8_t language, CodedError e);

}  // namespace korvane::localized
