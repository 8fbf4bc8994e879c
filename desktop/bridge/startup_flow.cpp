/*
 * Takes the program from launch to a main window that serves, and shuts the core down at quit.
 * start_startup launches the boot on the core runtime and spawns run_startup on the UI executor,
 * which awaits the boot, installs the bridge global and then goes through updates, the optional
 * local shell and the window. The later steps call through CoreBridge::global(), so the install
 * has to come first. At quit, shutdown_core has to run before release_bridge, since it does
 * nothing once the bridge is gone.
 */
#include "desktop/bridge/startup_flow.h"

#include <cstdio>
#include <future>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/session/service.h"

#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/bridge/update_calls.h"
#include "desktop/entry/start_trace.h"

namespace korvane::desktop::bridge {

bool core_runtime_available() { return async::core_runtime().has_value(); }

const char* startup_key_for(ErrorCode code) {
  return code == ErrorCode::invalid_input || code == ErrorCode::local_io ? "startup.storage" : "startup.runtime";
}

namespace {

using BootTask = CoreTask<Result<std::shared_ptr<CoreState>>>;

// The boot on the core runtime; it starts at once, while the UI thread still
// brings up the window.
BootTask start_boot(entry::StartConfig config, PlatformServices services, async::CoreRuntime* runtime) {
  // No core exists yet, so null is passed for it and the callable ignores that argument. The
  // callable moves `config` and `services` out of itself, so it can run only once.
  return CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
      runtime, nullptr,
      [config = std::move(config), services = std::move(services), runtime](std::shared_ptr<CoreState>,
                                                                             Cancel) mutable {
        entry::start_mark("boot");
        return boot(std::move(config), runtime, std::move(services));
      });
}

// The bridge set-up: the boot's outcome, and the bridge installed on success.
asio::awaitable<Result<void>> set_up_bridge(BootTask boot_task, async::CoreRuntime* runtime) {
  // A failed boot returns from here with its error and nothing is installed; shutdown_core then
  // finds no bridge and returns true at once.
  CO_TRY(booted, co_await boot_task.result());
  CoreBridge::install(CoreBridge(runtime, std::move(booted)));
  co_return Result<void>{};
}

// The "--local" core call: the user's login shell as a local session.
asio::awaitable<Result<core::session::OpenedTerminal>> open_local_shell(std::shared_ptr<CoreState> core, Cancel) {
  if (!core->sessions || !core->runtime) co_return fail(CodedError::core(ErrorCode::unsupported));
  // The pty and the shell start off the core's workers.
  co_await asio::post(asio::bind_executor(core->runtime->pool(), asio::use_awaitable));
  core::session::LocalRequest request;
  request.terminal.size = {80, 24, 8, 17};  // the pane sets the real size once drawn
  request.title = "local";
  co_return core->sessions->open_local_session(request);
}

void close_local(const core::session::OpenedTerminal& opened) {
  if (auto core = CoreBridge::global().core(); core && core->sessions) core->sessions->close_session(opened.session);
}

// `view` is a plain pointer, so `*alive` is tested after each await before the view is touched
// again. The flag is an unsynchronised bool: it has to be cleared on the UI thread, and before the
// view goes away.
asio::awaitable<void> run_startup(StartupView* view, BootTask boot_task, async::CoreRuntime* runtime,
                                  bool local_requested, std::shared_ptr<bool> alive) {
  entry::start_mark("startup-run");
  auto ready = co_await set_up_bridge(std::move(boot_task), runtime);
  entry::start_mark("booted");
  if (!*alive) co_return;
  if (!ready) {
    view->show_startup_error(startup_key_for(ready.error().code), std::string(ready.error().detail("folder")));
    co_return;
  }
  if (auto core = CoreBridge::global().core()) view->first_view_ahead(core->opens_quietly);
  // The update checker, prepared once before the workspace that keeps it.
  {
    auto task = CoreBridge::global().call(prepare_updates);
    auto prepared = co_await task.result();
    if (!*alive) co_return;
    // A failed preparation does not stop the start; the view just gets no update context.
    if (prepared) view->adopt_update_context(*prepared);
  }
  std::optional<core::session::OpenedTerminal> local;
  if (local_requested) {
    auto task = CoreBridge::global().call(open_local_shell);
    auto opened = co_await task.result();
    if (!*alive) {
      // The shell was opened while the start was being abandoned, and no workspace will take it
      // over, so it is closed here.
      if (opened) close_local(*opened);
      co_return;
    }
    if (!opened) {
      view->show_startup_error("startup.shell");
      co_return;
    }
    local = std::move(*opened);
  }
  if (!view->open_main_window()) {
    // Without a window no tab can own the shell, so it is closed before the error is shown.
    if (local) close_local(*local);
    view->show_startup_error("startup.window");
    co_return;
  }
  if (local) view->adopt_local_session(*local);
  // The workspace's long-lived core call.
  CoreBridge::global().call(core_watch).detach();
  view->main_window_ready();
}

}  // namespace

void start_startup(StartupView* view, entry::StartConfig config, PlatformServices services,
                   async::CoreRuntime* runtime, bool local_requested, std::shared_ptr<bool> alive) {
  // Has to come before ui_executor() is used for the spawn below.
  init_ui_executor();
  auto boot_task = start_boot(std::move(config), std::move(services), runtime);
  asio::co_spawn(ui_executor(), run_startup(view, std::move(boot_task), runtime, local_requested, std::move(alive)),
                 asio::detached);
}

bool shutdown_core(std::chrono::milliseconds limit) {
  if (!CoreBridge::installed()) return true;
  auto core = CoreBridge::global().core();
  auto* runtime = CoreBridge::global().runtime();
  // Shared with the completion handler, which may still run after the limit has passed and this
  // function has returned; a promise on the stack would be gone by then.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto outcome = done->get_future();
  asio::co_spawn(runtime->executor(), shutdown(core), [done](std::exception_ptr e, Result<void> r) {
    // An exception is turned into an error result, so `outcome.get()` below does not throw and the
    // failure is reported like any other.
    done->set_value(e ? fail(CodedError::internal()) : std::move(r));
  });
  // Quitting must not hang on the core: after the limit the program ends anyway.
  if (outcome.wait_for(limit) != std::future_status::ready) return false;
  // A reported error is printed but still returns true: the result tells only whether the shutdown
  // ended within the limit.
  if (!outcome.get()) {
    auto text = i18n::tr(core->language, "workspace.save_failed");
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return true;
}

void release_bridge() { CoreBridge::uninstall();
}

}  // namespace korvane::desktop::bridge
