#pragma once
// The core calls of a tmux tab: attaching a host's tmux session in control
// mode over the connection of that host's session, and one command on it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/session/tmux_session.h"

namespace korvane::desktop::bridge {

struct CoreState;

struct TmuxOpen {
  RecordId host;
  RecordId session;  // the host's connected session whose connection carries the client
  std::string key;   // "tmux:{created}:${id}@{socket}"
  term::GridSize size;
  // The host's tmux program as its connection found it; none: the manager's.
  std::optional<std::string> tmux_path;
};

// Attaches the session the key names; the clients this device starts for it
// are remembered in the host's device-local record, so a later attach can
// detach one left behind.
asio::awaitable<Result<std::shared_ptr<core::session::TmuxSession>>> attach_tmux(std::shared_ptr<CoreState> core,
                                                                                 TmuxOpen open);

}  // namespace korvane::desktop::bridge
