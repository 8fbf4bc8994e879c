#pragma once
// The start-up task: waits for the core boot, then lets the view open the main
// window and serve; or shows the start-up error the failure calls for. Runs as
// a coroutine on the UI thread; this header keeps asio out of its users.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "desktop/bridge/boot_services.h"
#include "desktop/entry/environment.h"

namespace korvane::async { class CoreRuntime; }
namespace korvane::core::session { struct OpenedTerminal; }
namespace korvane::update { struct UpdateContext; }

namespace korvane::desktop::bridge {

class StartupView {
public:
  virtual ~StartupView() = default;
  // `folder`: the folder that failed its check, when the failure names one.
  virtual void show_startup_error(const char* key, const std::string& folder = {}) = 0;
  // Opens the main window with the workspace; false when it could not.
  virtual bool open_main_window() = 0;
  // The "--local" start's shell, opened before the window: the workspace shows it as a tab.
  virtual void adopt_local_session(const core::session::OpenedTerminal& opened) = 0;
  // Once the core is up: whether the workspace's first view will be the host
  // list of a vault the keyring opens (else a screen that asks first).
  virtual void first_view_ahead(bool host_list) { (void)host_list; }
  // The update checker's start-up result, before the window opens.
  virtual void adopt_update_context(const update::UpdateContext& context) { (void)context; }
  // The window is up: hand over the command line's request and start serving.
  virtual void main_window_ready() = 0;
};

// Brings the core runtime up (once); false when it cannot be built.
bool core_runtime_available();

// "startup.storage" for invalid_input and local_io, "startup.runtime" otherwise.
const char* startup_key_for(ErrorCode code);

// Starts the bridge set-up (the core boot on the runtime, handed `services`) and
// the start-up task.
// `alive` going false stops the task at its next step.
void start_startup(StartupView* view, entry::StartConfig config, PlatformServices services,
                   async::CoreRuntime* runtime, bool local_requested, std::shared_ptr<bool> alive);

// The quit hook: shuts the installed core down, waiting at most `limit`. Prints
// the translation of "workspace.save_failed" when the shutdown reports an error.
// Returns false when the limit passed first.
bool shutdown_core(std::chrono::milliseconds limit);

// Drops the bridge global and its references (at the end of the application).
void release_bridge();

}  // namespace korvane::desktop::bridge
