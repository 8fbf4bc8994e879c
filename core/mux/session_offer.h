#pragma once
// The host's choice on connect as the chooser shows it, and what opening a
// pick needs on the server (a new tmux session, the herdr socket still there).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/mux/host_choice.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::multiplexer {

struct TmuxOffer {
  std::string key;  // "tmux:{created}:${id}@{socket}"
  std::string name;
  std::uint32_t windows = 0, clients = 0;
  std::int64_t activity_ms = 0;
};
struct HerdrOffer {
  std::string socket;
  std::optional<std::string> name;  // none: herdr's default session
  std::string launch;               // the command that shows it
  std::string key() const { return "herdr-tui:" + socket; }
};
struct SessionOffer {
  std::vector<TmuxOffer> tmux;
  std::vector<HerdrOffer> herdr;
  std::optional<std::string> tmux_path, tmux_socket;  // no path: no new tmux session
  std::optional<std::string> tmux_version;  // the server's, as its listing told ("3.3a")
  std::optional<std::string> remembered;  // the last attached key, when it is on offer
  std::optional<std::string> pick;        // opened without asking
};

// What the chooser shows, from the host's choice (`discover_choice`) run on
// the connection's own executor. None when nothing is on offer, or the look
// failed or ran out of time (the user gets the plain shell then, as on a host
// without a multiplexer).
asio::awaitable<std::optional<SessionOffer>> offer_sessions(std::shared_ptr<ssh::connection::Connection> connection,
                                                            ChoiceSettings settings);

// A new detached tmux session: its key. What the login shell prints first is
// passed over; tmux's answer must be the one session it made, with its
// socket ("unexpected multiplexer output: ..." otherwise).
asio::awaitable<Result<std::string>> new_tmux_session(std::shared_ptr<ssh::connection::Connection> connection,
                                                      std::string tmux_path, std::optional<std::string> socket);

// Whether the discovery still reports the herdr socket.
asio::awaitable<Result<bool>> herdr_socket_present(std::shared_ptr<ssh::connection::Connection> connection,
                                                   std::string socket);

}  // namespace korvane::core::multiplexer
