#pragma once
// The opener of saved hosts for the sessions of the workspace: the open host
// book, the platform's prompts and the core's runtime.
#include <memory>

#include "core/connect/agent_check.h"
#include "core/connect/prepare.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

// Holds the core weakly: a dial after the shutdown ends with "core.cancelled";
// a locked vault with "core.vault_locked".
core::connect::HostOpener host_opener(std::shared_ptr<CoreState> core);

// Before a saved host is dialled: whether the user picks one of the agent's keys.
using AgentKeyChecker = std::function<asio::awaitable<Result<core::connect::AgentKeyCheck>>(RecordId host)>;
AgentKeyChecker agent_key_checker(std::shared_ptr<CoreState> core);

}  // namespace korvane::desktop::bridge
