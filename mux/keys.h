#pragma once
// Session keys ("tmux:{created}:${id}@{socket}", "herdr:{id}@{socket}",
// "plain:{id}") and the herdr command prefixes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mux/error.h"

namespace korvane::mux::herdr {

struct SessionKey {
  // The text after the first "@" of a "herdr:" key; none without the prefix or an "@".
  static std::optional<std::string_view> socket(std::string_view key);
};

// "env HERDR_SOCKET_PATH={socket} {herdr}"; both safe paths, else "invalid input".
MuxResult<std::string> command_prefix(std::string_view herdr_binary, std::string_view socket);

// A herdr session name: 1 to 64 letters, digits, "-", "." or "_".
bool session_name_ok(std::string_view id) noexcept;

struct AttachTarget {
  std::string command;
  std::string socket;
  std::optional<std::string> session;
  bool operator==(const AttachTarget&) const = default;
};
// "env HERDR_SOCKET_PATH={socket} {herdr}[ session attach {id}]"; none when a
// path is not safe or the session id is not a herdr session name.
std::optional<AttachTarget> attach_target(std::string_view herdr_binary, std::string_view socket,
                                          std::optional<std::string_view> session);

}  // namespace korvane::mux::herdr
