#pragma once
// The core calls of a tmux tab: attaching a host's tmux session in control
// mode over the connection of that host's session, and one command on it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/session/tmux_session.h"

namespace korvane::desktop::bridge {

struct CoreState;

struct TmuxOpen {
  RecordId host;
  RecordId session;  // the host's connected session whose connection carries the client
  // "tmux:{created}:${id}@{socket}"; empty: the attach makes a new detached session.
  std::string key;
  term::GridSize size;
  // The host's tmux program as its connection found it; none: the manager's.
  std::optional<std::string> tmux_path;
  // The socket a new session is made on (none: tmux's default).
  std::optional<std::string> socket;
  // The tmux sessions the program's open tabs show: their clients are live,
  // not left behind, and the new client's start leaves them attached.
  std::vector<std::weak_ptr<core::session::TmuxSession>> live;
};

struct TmuxAttached {
  std::shared_ptr<core::session::TmuxSession> tmux;
  std::string key;  // the attached session's, named or made
  std::string hub_session;  // what the hub knows the attach by
};

// Attaches the session the key names, or one made for it; the clients this
// device starts for it are remembered in the host's device-local record, so a
// later attach can detach one left behind.
asio::awaitable<Result<TmuxAttached>> attach_tmux(std::shared_ptr<CoreState> core, TmuxOpen open);

// The tmux session of `open` brought to the front (an empty key: a new
// one): the hub's session that shows it already, or the attach made for it
// after the host was looked at again; "core.not_found" for a key the host
// no longer lists.
struct TmuxActivated {
  std::string key;
  std::string hub_session;
  std::optional<TmuxAttached> attached;  // none: an attach shows it already
};
asio::awaitable<Result<TmuxActivated>> activate_tmux(std::shared_ptr<CoreState> core, TmuxOpen open, Cancel cancel);

}  // namespace korvane::desktop::bridge
