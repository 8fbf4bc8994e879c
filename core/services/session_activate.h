#pragma once
// Bringing a host's tmux session to the front for the user (the Sessions
// page's Open): the attach that shows it already, when one does (the fast
// path), else the host looked at again over the connection of the session
// given and the listed session attached over it (the slow path).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "core/services/hub_attach.h"

namespace korvane::core::services {

struct Activation {
  std::string key;          // the key asked for, or the one made when none was
  std::string hub_session;  // the hub's session that shows it
  // The attach the slow path made; none: an attach showed it already.
  std::optional<HubAttached> attached;
};

// `session` carries the attach (its host is the session's); `request` holds
// the size and the start of the attach, its key is `key`. "core.cancelled"
// for no hub or registry, or a token fired first; "core.invalid_input" for
// a key that is not tmux's; "core.unsupported" for a session without a
// host; "core.vault_locked" for a hub without its manager; "core.not_found"
// for a key the host's sessions do not list; the look's errors as the
// multiplexer's; the attach's as they are.
asio::awaitable<Result<Activation>> activate(HubParts parts, std::optional<std::string> key,
                                             std::shared_ptr<session::Session> session, TmuxAttachRequest request,
                                             term::Dispatcher events, std::optional<Cancel> cancel = std::nullopt);

}  // namespace korvane::core::services
