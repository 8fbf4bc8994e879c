#pragma once
// The erase's two calls through the bridge, as window tasks without a wait.
#include <functional>

#include "desktop/workspace/settings/erase_flow.h"

namespace korvane::desktop::bridge {
class CoreBridge;
}

namespace korvane::desktop::workspace::settings {

// `desktop_paths`: asked when the erase starts (what the desktop made by then).
EraseCalls bridge_erase_calls(const bridge::CoreBridge& bridge,
                              std::function<bridge::erase::RuntimePaths()> desktop_paths);

}  // namespace korvane::desktop::workspace::settings
