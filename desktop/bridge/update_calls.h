#pragma once
// The update checker's start-up on the core: prepared once after the boot,
// before the workspace, and again after an unreadable state was reset.
#include <memory>

#include "common/result.h"
#include "core/update/updates.h"

namespace korvane::desktop::bridge {

struct CoreState;

// The checker for this installation (none for kinds that take no feed); never
// touches the network.
asio::awaitable<Result<update::UpdateContext>> prepare_updates(std::shared_ptr<CoreState> core, Cancel cancel);
// Removes the unreadable "update.json" and prepares the checker afresh.
asio::awaitable<Result<update::UpdateContext>> reset_updates(std::shared_ptr<CoreState> core, Cancel cancel);

}  // namespace korvane::desktop::bridge
