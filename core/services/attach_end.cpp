/*
 * Tells a takeover from a plain failure by the message text alone.
 */
#include "core/services/attach_end.h"

namespace korvane::core::services {

namespace {
constexpr std::string_view kFailedPrefix = "terminal attach failed:";
constexpr std::string_view kTakeoverHint = "retry with --takeover";
}  // namespace

AttachEnd classify_attach_end(std::string_view message) noexcept {
  // The prefix is 23 bytes, so a match already satisfies the size test.
  if (message.size() > 22 && message.starts_with(kFailedPrefix) && message.find(kTakeoverHint) != std::string_view::npos)
    return AttachEnd::takeover;
  return AttachEnd::failed;
}

}  // namespace korvane::core::services
