/*
 * Carries the shortcut overrides between the workspace and their file. The two coroutines check
 * their input and hand the file work to run_blocking on the core's runtime. The start functions
 * pass them to spawn_in_window as the work, together with a step that applies the result to the
 * workspace.
 */
#include "desktop/workspace/frame/shortcut_tasks.h"

#include <utility>

#include "common/async/hop.h"
#include "common/input_checks.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_task.h"

namespace korvane::desktop::workspace {

asio::awaitable<Result<NameMap>> load_shortcuts(std::shared_ptr<bridge::CoreState> core) {
  if (!core || !core->runtime || core->config.data_dir.empty()) co_return NameMap{};
  auto dir = core->config.data_dir;
  // The folder is captured by value, so the read does not depend on the core state.
  auto read = [dir] { return load_shortcuts_file(dir); };
  co_return co_await async::run_blocking(*core->runtime, std::move(read));
}

asio::awaitable<Result<void>> save_shortcuts(std::shared_ptr<bridge::CoreState> core, NameMap m) {
  // Both refusals come before any file work.
  if (!core || !core->runtime || core->config.data_dir.empty()) co_return fail_core(ErrorCode::invalid_input);
  if (!::korvane::shortcuts::is_valid(m)) co_return fail_core(ErrorCode::invalid_input);
  auto dir = core->config.data_dir;
  auto write = [dir, m = std::move(m)] { return save_shortcuts_file(dir, m); };
  co_return co_await async::run_blocking(*core->runtime, std::move(write));
}

void start_shortcut_load(Workspace& ws, bridge::CoreBridge& bridge) {
  auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) { return load_shortcuts(std::move(core)); };
  auto apply = [](Workspace& w, Result<NameMap> r) {
    if (r) w.set_shortcuts(apply_loaded(*r));
  };
  spawn_in_window(ws, bridge, std::move(work), std::move(apply), TaskWait::none);
}

void start_shortcut_save(Workspace& ws, bridge::CoreBridge& bridge, ShortcutMap next, ShortcutSaved done) {
  // The names must be made here, because `next` is moved into the apply step below.
  auto names = to_name_map(next);
  auto work = [names = std::move(names)](std::shared_ptr<bridge::CoreState> core, Cancel) mutable {
    return save_shortcuts(std::move(core), std::move(names));
  };
  auto apply = [next = std::move(next), done = std::move(done)](Workspace& w, Result<void> r) mutable {
    std::optional<std::string> error;
    if (r) w.set_shortcuts(std::move(next));
    else error = error_text(w.language(), r.error());
    // Called last, so on success set_shortcuts has already run; an empty callback is allowed.
    if (done) done(w, std::move(error));
  };
  spawn_in_window(ws, bridge, std::move(work), std::move(apply), TaskWait::none);
}

}  // namespace korvane::desktop::workspace
