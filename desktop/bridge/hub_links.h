#pragma once
// The window's say in the core's one multiplexer hub (the attached sessions'
// links are entered by the attach itself, core/services/hub_attach.h).
#include <memory>
#include <optional>

#include "core/mux/front_pane.h"

namespace korvane::desktop::bridge {

struct CoreState;

// The vault locked or opened: while it is locked the hub raises no notice
// (the desktop shows no agent that asks for the user).
void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked);

// The pane the user is looking at now (none: no multiplexer pane in front of
// an active window): the hub raises no notice about it.
void show_pane_in_front(const std::shared_ptr<CoreState>& core, std::optional<core::multiplexer::FrontPane> pane);

}  // namespace korvane::desktop::bridge
