#include "desktop/bridge/startup_flow.h"

#include <cstdio>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::bridge {

bool core_runtime_available() { return async::core_runtime().has_value(); }

const char* startup_key_for(ErrorCode code) {
  return code == ErrorCode::invalid_input || code == ErrorCode::local_io ? "startup.storage" : "startup.runtime";
}

namespace {

// The bridge set-up: boot on the core runtime, install the bridge on success.
asio::awaitable<Result<void>> set_up_bridge(entry::StartConfig config, PlatformServices services,
                                            async::CoreRuntime* runtime) {
  auto boot_task = CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
      runtime, nullptr,
      [config = std::move(config), services = std::move(services), runtime](std::shared_ptr<CoreState>,
                                                                             Cancel) mutable {
        return boot(std::move(config), runtime, std::move(services));
      });
  auto booted = co_await boot_task.result();
  if (!booted) co_return fail(booted.error());
  CoreBridge::install(CoreBridge(runtime, std::move(*booted)));
  co_return Result<void>{};
}

asio::awaitable<void> run_startup(StartupView* view, entry::StartConfig config, PlatformServices services,
                                  async::CoreRuntime* runtime, bool local_requested, std::shared_ptr<bool> alive) {
  auto ready = co_await set_up_bridge(std::move(config), std::move(services), runtime);
  if (!*alive) co_return;
  if (!ready) {
    view->show_startup_error(startup_key_for(ready.error().code), std::string(ready.error().detail("folder")));
    co_return;
  }
  // The update checker's start-up state comes with the update subsystem.
  if (local_requested) {
    auto reopened = co_await CoreBridge::global()
                        .call([](std::shared_ptr<CoreState> core, Cancel) -> asio::awaitable<Result<void>> {
                          if (core->open_workspace_sessions) co_return core->open_workspace_sessions();
                          co_return Result<void>{};
                        })
                        .result();
    if (!*alive) co_return;
    if (!reopened) {
      view->show_startup_error("startup.shell");
      co_return;
    }
  }
  if (!view->open_main_window()) {
    view->show_startup_error("startup.window");
    co_return;
  }
  // The workspace's long-lived core call.
  CoreBridge::global().call(core_watch).detach();
  view->main_window_ready();
}

}  // namespace

void start_startup(StartupView* view, entry::StartConfig config, PlatformServices services,
                   async::CoreRuntime* runtime, bool local_requested, std::shared_ptr<bool> alive) {
  init_ui_executor();
  asio::co_spawn(ui_executor(),
                 run_startup(view, std::move(config), std::move(services), runtime, local_requested, std::move(alive)),
                 asio::detached);
}

bool shutdown_core(std::chrono::milliseconds limit) {
  if (!CoreBridge::installed()) return true;
  auto core = CoreBridge::global().core();
  auto* runtime = CoreBridge::global().runtime();
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto outcome = done->get_future();
  asio::co_spawn(runtime->executor(), shutdown(core), [done](std::exception_ptr e, Result<void> r) {
    done->set_value(e ? fail(CodedError::internal()) : std::move(r));
  });
  // Quitting must not hang on the core: after the limit the program ends anyway.
  if (outcome.wait_for(limit) != std::future_status::ready) return false;
  if (!outcome.get()) {
    auto text = i18n::tr(core->language, "workspace.save_failed");
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return true;
}

void release_bridge() { CoreBridge::uninstall();
}

}  // namespace korvane::desktop::bridge
