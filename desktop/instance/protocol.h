#pragma once
// The message a second copy sends to the running one over the instance socket.
#include "common/result.h"
#include <optional>
#include <string>
#include <string_view>

namespace korvane::desktop::instance {

struct InstanceRequest {
  std::optional<std::string> link;
  bool local = false;
  bool operator==(const InstanceRequest&) const = default;
};

enum class ParseError { too_long, malformed };

inline constexpr std::size_t kMaxMessage = 4096;
inline constexpr std::string_view kHeader = "korvane-instance 1";
inline constexpr std::string_view kReply = "ok\n";

// Header line, "local", "link <text>" (only a valid link), then the empty line.
std::string build_request(const InstanceRequest& req);
Expected<InstanceRequest, ParseError> parse_request(std::string_view message);

// Whether the buffer read so far is complete enough to parse: ends in two line
// feeds or is already too long.
bool message_complete(std::string_view buffer);

}  // namespace korvane::desktop::instance
