#pragma once
// The two bridge calls of "shortcuts.json" and the window tasks that apply their
// results: the load when the workspace is made, the save of the keyboard page.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/workspace/frame/shortcuts.h"

namespace korvane::desktop::workspace {

class Workspace;

// Core side. Without a data folder the load is empty and the save refused.
asio::awaitable<Result<NameMap>> load_shortcuts(std::shared_ptr<bridge::CoreState> core);
asio::awaitable<Result<void>> save_shortcuts(std::shared_ptr<bridge::CoreState> core, NameMap m);

// Reads the file once; the overrides it holds (conflicts dropped) replace the
// workspace's. A failed load leaves the defaults, silently.
void start_shortcut_load(Workspace& ws, bridge::CoreBridge& bridge);
// Saves the complete new overrides. Saved: they become the workspace's, and
// `done` hears no error. Failed: the old ones stay, and `done` hears why.
using ShortcutSaved = std::function<void(Workspace&, std::optional<std::string> error)>;
void start_shortcut_save(Workspace& ws, bridge::CoreBridge& bridge, ShortcutMap next, ShortcutSaved done);

}  // namespace korvane::desktop::workspace
