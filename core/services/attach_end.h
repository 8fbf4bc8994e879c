#pragma once
// The end of a remote terminal attach. A server that refuses the attach
// because another client holds the terminal says so in its message; the
// session then needs a takeover.
#include <cstdint>
#include <string_view>

namespace korvane::core::services {

enum class AttachEnd : std::uint8_t { takeover = 1, failed = 2 };

// takeover: longer than 22 bytes, beginning with "terminal attach failed:"
// and containing "retry with --takeover"; anything else is failed.
AttachEnd classify_attach_end(std::string_view message) noexcept;

}  // namespace korvane::core::services
