#include "desktop/bridge/hub_links.h"

#include "core/mux/hub.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked) {
  if (core && core->hub) core->hub->set_locked(locked);
}

}  // namespace korvane::desktop::bridge
