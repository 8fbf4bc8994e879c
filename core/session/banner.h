#pragma once
// The line written into a terminal whose shell was restarted after a reconnect.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::core::session {

enum class BannerKind : std::uint8_t { NewShell = 0, RequestedDirectory = 1, DirectoryUnavailable = 2 };

// Bytes for the terminal as if from the server: first they leave any half-read
// sequence, the alternate screen, mouse modes, focus reports, bracketed paste
// and the extended keyboard protocol, then the text on the bottom line.
std::string recovery_banner(BannerKind kind, std::optional<std::string_view> directory, bool german);

}  // namespace korvane::core::session
