#pragma once
// What a host offers: the fixed discovery command and the reading of its answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mux/local_state.h"

namespace korvane::mux::discovery {

// Run on the host as it stands (the login shell finds sh) or behind "/bin/".
inline constexpr std::string_view kDiscoveryScript =
    "sh -c 'PATH=\"$PATH:$HOME/.local/bin:$HOME/bin:$HOME/.cargo/bin:/usr/local/bin:/opt/homebrew/bin:"
    "/home/linuxbrew/.linuxbrew/bin:/snap/bin:$HOME/.nix-profile/bin:/run/current-system/sw/bin:/opt/local/bin\"; "
    "export PATH; echo \"korvane-discovery 1\"; echo \"uid=$(id -u)\"; echo \"home=$HOME\"; for t in tmux herdr hc; "
    "do p=$(command -v \"$t\" 2>/dev/null) && echo \"bin.$t=$p\"; done; p=$(command -v tmux 2>/dev/null) && echo "
    "\"ver.tmux=$(\"$p\" -V 2>/dev/null)\"; for t in herdr hc; do p=$(command -v \"$t\" 2>/dev/null) && echo "
    "\"ver.$t=$(\"$p\" --version 2>/dev/null)\"; done; d=\"${XDG_CONFIG_HOME:-$HOME/.config}/herdr\"; for s in "
    "\"$d\"/herdr.sock \"$d\"/sessions/*/herdr.sock \"$HOME\"/.config/herdr/herdr.sock; do [ -S \"$s\" ] && echo "
    "\"sock.herdr=$s\"; done; echo \"korvane-discovery end\"'";

// Bounds on what is read of an answer: the output beyond the first 64 KiB and
// lines longer than 4096 bytes are not read (a hostile or broken start-up file
// cannot make the answer grow without end).
inline constexpr std::size_t kMaxAnswer = 64 * 1024;
inline constexpr std::size_t kMaxLine = 4096;

struct DiscoveryAnswer {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> home;
  std::optional<std::string> tmux_bin, herdr_bin, hc_bin;
  std::optional<std::string> tmux_version, herdr_version, hc_version;
  std::vector<std::string> herdr_sockets;  // as printed, a path found twice twice
  bool partial = true;                     // the end line was not seen
  bool operator==(const DiscoveryAnswer&) const = default;
};

// None when the start line never occurs; lines before it (greetings) are skipped.
std::optional<DiscoveryAnswer> parse_answer(std::string_view output);

// A herdr socket the session chooser may offer: the path, with the herdr
// session's name for a socket under ".../herdr/sessions/NAME/", none for the
// default ".../herdr/herdr.sock"; nothing for any other path.
std::optional<std::pair<std::string, std::optional<std::string>>> herdr_socket_ok(std::string_view path);

// The host's own program paths, which win over what the answer found.
struct KnownPaths {
  std::optional<std::string> tmux, herdr;
};
// The host's discovery record from an answer: `at` is when the discovery
// began; tmux versions and control capability, and herdr core's running flag,
// are the listing's to fill.
MuxDiscovery discovery_record(std::string host_id, std::int64_t at, const DiscoveryAnswer& answer, const KnownPaths& paths,
                              std::vector<RemoteSession> sessions);

}  // namespace korvane::mux::discovery
