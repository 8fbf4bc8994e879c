#pragma once
// The window's say in the core's one multiplexer hub (the attached sessions'
// links are entered by the attach itself, core/services/hub_attach.h).
#include <memory>

namespace korvane::desktop::bridge {

struct CoreState;

// The vault locked or opened: while it is locked the hub raises no notice
// (the desktop shows no agent that asks for the user).
void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked);

}  // namespace korvane::desktop::bridge
