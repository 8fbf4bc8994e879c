#pragma once
// The updates section's calls through the bridge, over the checker prepared
// at start.
#include <memory>

#include "desktop/workspace/settings/updates_section.h"

namespace korvane::desktop::bridge {
class CoreBridge;
}

namespace korvane::desktop::workspace::settings {

// `context` is the start-up's; a reset replaces what it holds.
UpdateCalls bridge_update_calls(const bridge::CoreBridge& bridge, std::shared_ptr<update::UpdateContext> context);

}  // namespace korvane::desktop::workspace::settings
