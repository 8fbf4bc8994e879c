/*
 * Takes the socket out of a session key and builds the command text that runs herdr against a
 * socket. attach_target builds on command_prefix, so both paths have passed their check before any
 * text is joined, and the session id is checked before it is appended.
 */
#include "mux/keys.h"

#include <fmt/format.h>

#include "mux/text.h"

namespace korvane::mux::herdr {

std::optional<std::string_view> SessionKey::socket(std::string_view key) {
  if (key.size() < 6 || !key.starts_with("herdr:")) return std::nullopt;
  // The search starts after the 6-character prefix, so "herdr:work@/tmp/a@b" gives "/tmp/a@b" and
  // "herdr:work@" gives an empty view, not none. The view points into key's storage.
  const auto at = key.find('@', 6);
  if (at == std::string_view::npos) return std::nullopt;
  return key.substr(at + 1);
}

MuxResult<std::string> command_prefix(std::string_view herdr_binary, std::string_view socket) {
  if (!is_safe_path(herdr_binary) || !is_safe_path(socket)) return invalid_input();
  return fmt::format("env HERDR_SOCKET_PATH={} {}", socket, herdr_binary);
}

bool session_name_ok(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (const unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<AttachTarget> attach_target(std::string_view herdr_binary, std::string_view socket,
                                          std::optional<std::string_view> session) {
  // The socket and the session id come from the server: both are checked like
  // every other path and name put on a command line.
  auto prefix = command_prefix(herdr_binary, socket);
  if (!prefix) return std::nullopt;
  if (session && !session_name_ok(*session)) return std::nullopt;
  AttachTarget out{*prefix, std::string(socket), std::nullopt};
  // Without a session the command stays the bare prefix.
  if (session) {
    out.command += fmt::format(" session attach {}", *session);
    out.session = std::string(*session);
  }
  return out;
}

}  // namespace korvane::mux::herdr
