#pragma once
// What a connecting host's tab offers before it opens a shell: the host's tmux
// sessions and herdr sessions, the one attached last first, and in the mode
// that reopens by itself the session to reopen without asking. Finding them
// never fails the open: every failure is a plain shell.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mux/error.h"
#include "mux/session_choice.h"
#include "mux/tmux/listing.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::multiplexer {

// One herdr session on the host: the command that opens it in a terminal.
struct HerdrTuiEntry {
  std::string launch_command;  // "env HERDR_SOCKET_PATH={socket} {herdr}[ session attach {name}]"
  std::string socket;
  std::optional<std::string> session_name;
  bool operator==(const HerdrTuiEntry&) const = default;
};

// What the chooser shows of each offered entry, and what an attach needs.
struct ChoiceDetails {
  std::optional<std::string> tmux_path, tmux_socket;
  std::map<std::string, mux::tmux::SessionRow> tmux_rows;  // by session key
  std::map<std::string, HerdrTuiEntry> herdr;              // by the candidate's session key
};
using HostChoice = mux::SessionChoice<ChoiceDetails>;

// The host's multiplexer settings as the tab's session has them.
struct ChoiceSettings {
  std::optional<std::string> tmux_path, herdr_path, tmux_socket;
  std::optional<std::string> last_attached_key;
  mux::StartMode mode = mux::StartMode::ask;
};

// The herdr sessions of the discovered sockets the chooser may offer (the
// socket's shape checked, the herdr program a safe absolute path), in order.
std::vector<HerdrTuiEntry> herdr_entries(const std::vector<std::string>& sockets, const std::optional<std::string>& herdr);

// The choice from what was found: tmux rows without a key are left out; none
// when nothing is offered or the mode never offers.
std::optional<HostChoice> build_choice(std::optional<std::string> tmux_path, std::vector<HerdrTuiEntry> herdr,
                                       std::optional<std::string> tmux_socket, std::vector<mux::tmux::SessionRow> rows,
                                       mux::StartMode mode, std::optional<std::string> last_key);

inline constexpr std::chrono::seconds kChoiceLimit{8};

// The discovery and the tmux listing over the connection, then build_choice,
// within 8 s ("timed out"). No discovery answer is no choice; a failed
// listing is no tmux rows when herdr sessions are offered, else the failure.
asio::awaitable<mux::MuxResult<std::optional<HostChoice>>> discover_choice(
    ssh::connection::Connection& connection, ChoiceSettings settings,
    std::chrono::steady_clock::duration limit = kChoiceLimit);

}  // namespace korvane::core::multiplexer
