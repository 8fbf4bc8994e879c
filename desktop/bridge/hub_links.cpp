/*
 * Passes the window's lock state and front pane on to the core's hub, doing nothing when the core
 * or its hub is absent.
 */
#include "desktop/bridge/hub_links.h"

#include "core/mux/hub.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked) {
  if (core && core->hub) core->hub->set_locked(locked);
}

void show_pane_in_front(const std::shared_ptr<CoreState>& core, std::optional<core::multiplexer::FrontPane> pane) {
  if (core && core->hub) core->hub->set_active_pane(std::move(pane));
}

}  // namespace korvane::desktop::bridge
