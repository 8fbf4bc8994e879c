#pragma once
// herdr's terminal stream: the command that shows one pane over an exec
// channel, the lines the client writes (input, resize, release) and the
// reader of the lines herdr prints (frames, the closing notice).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "mux/error.h"
#include "mux/herdr/protocol.h"

namespace korvane::mux::herdr::terminal {

struct Frame {
  std::string bytes;  // decoded terminal output
  std::uint64_t seq = 0;
  std::uint16_t width = 0, height = 0;
  bool full = false;
  bool operator==(const Frame&) const = default;
};
struct Closed {
  std::string reason;  // cleaned, at most 200 characters
  bool operator==(const Closed&) const = default;
};
struct Ignored {
  bool operator==(const Ignored&) const = default;
};
using TerminalEvent = std::variant<Frame, Closed, Ignored>;

// "env HERDR_SOCKET_PATH={socket} {binary} terminal session {observe|control}
// {terminal} --cols C --rows R[ --takeover]"; "invalid input" for unsafe paths
// or a terminal id outside the identifier rule.
MuxResult<std::string> session_command(std::string_view binary, std::string_view socket, std::string_view terminal_id,
                                       std::uint16_t cols, std::uint16_t rows, bool takeover, bool observe);

std::string to_line(const protocol::Json& object);
std::string input_message(std::string_view bytes);
std::string resize_message(std::uint16_t cols, std::uint16_t rows);
std::string release_message();

// "invalid terminal line" (not JSON) or "invalid terminal frame" (bad bytes).
std::expected<TerminalEvent, std::string> parse_frame(std::string_view line);

}  // namespace korvane::mux::herdr::terminal
