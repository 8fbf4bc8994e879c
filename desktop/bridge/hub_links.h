#pragma once
// An attached tmux session in the core's one multiplexer hub: its link is
// entered under the session's key while the session lives, and the manager
// follows what the session's control client sees (the host's listing again
// on attach and on the end, the windows in between).
#include <memory>
#include <string>

#include "common/record_id.h"

namespace korvane::core::session { class TmuxSession; }

namespace korvane::desktop::bridge {

struct CoreState;

// `key` is the session's key as the manager lists it. Nothing without a hub. The link goes with
// the session's end (its tab closed, the session gone at the server).
void link_tmux(const std::shared_ptr<CoreState>& core, const RecordId& host, std::string key,
               const std::shared_ptr<core::session::TmuxSession>& tmux);

// The vault locked or opened: while it is locked the hub raises no notice
// (the desktop shows no agent that asks for the user).
void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked);

}  // namespace korvane::desktop::bridge
