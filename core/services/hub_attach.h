#pragma once
// Attaching a host's tmux session through the core's one hub: the session of
// the host whose connection carries it, a new tmux session when none is
// named, the control client, the link entered in the hub with the attached
// session's pane link and binding, and the task that keeps the hub and the
// manager in step with the client until the session ends.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/mux/hub.h"
#include "core/session/session.h"
#include "core/session/tmux_session.h"

namespace korvane::core::multiplexer {
class AgentService;
}
namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::services {

struct HubParts {
  std::shared_ptr<multiplexer::MuxHub> hub;
  std::weak_ptr<session::SessionRegistry> registry;
  // The manager's service: told of the attach, the windows and the end (may be none).
  std::weak_ptr<multiplexer::AgentService> agents;
  asio::any_io_executor executor;  // the follow task's
};

struct TmuxAttachRequest {
  RecordId host;
  // The caller's session of the host; none, closing or another host's: the
  // host's newest open session.
  std::optional<RecordId> via;
  // "tmux:{created}:${id}@{socket}"; none: a new detached session is made first.
  std::optional<std::string> key;
  // The socket a new session is made on (none: tmux's default).
  std::optional<std::string> socket;
  std::uint16_t cols = 0, rows = 0;  // 0 is taken as 1
  // The tmux program, own clients, the attached callback, the pane settings;
  // the target and socket come from the key.
  session::TmuxStart start;
  // Each client that came up with the key of the session it serves, named or
  // made (set: takes the place of `start.attached`).
  std::function<void(const std::string& key, mux::OwnClient)> client_up;
};

struct HubAttached {
  std::shared_ptr<session::TmuxSession> tmux;
  std::string key;
  std::shared_ptr<session::Session> session;  // whose connection carries the client
  // What the hub knows the attach by (its link's session, its binding).
  std::string hub_session;
};

// The errors are the multiplexer's ("mux.cancelled" for a core going away,
// "mux.unsupported_host" for no open session of the host) or the session
// layer's; on any of them nothing stays in the hub.
asio::awaitable<Result<HubAttached>> attach_tmux(HubParts parts, TmuxAttachRequest request, term::Dispatcher events);

// The session's current connection; none while it reconnects, is closing or has none.
std::shared_ptr<ssh::connection::Connection> connection_of(const session::Session& s);
// The registry's held sessions told to the hub, which keeps their deadlines by
// host (what the sessions page shows as "held until").
void publish_holds(session::SessionRegistry& registry, std::weak_ptr<multiplexer::MuxHub> hub);

// The host's session an attach goes through (as above); none when it has no open one.
std::shared_ptr<session::Session> attach_session(const session::SessionRegistry& registry, const RecordId& host,
                                                 const std::optional<RecordId>& via);

}  // namespace korvane::core::services
