#include "desktop/workspace/settings/erase_backend.h"

#include <QPointer>

#include "desktop/workspace/frame/window_task.h"

namespace korvane::desktop::workspace::settings {

namespace erase = bridge::erase;

EraseCalls bridge_erase_calls(Workspace& ws, bridge::CoreBridge& bridge,
                              std::function<erase::RuntimePaths()> desktop_paths) {
  EraseCalls c;
  auto* b = &bridge;
  QPointer<Workspace> w(&ws);
  c.begin = [w, b](EraseCalls::Begun done) {
    if (!w) return;
    auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) { return erase::begin(std::move(core)); };
    spawn_in_window(*w, *b, std::move(work),
                    [done = std::move(done)](Workspace&, Result<EraseSummary> r) { done(std::move(r)); },
                    TaskWait::none);
  };
  c.erase = [w, b, desktop_paths = std::move(desktop_paths)](std::uint64_t token, EraseCalls::Erased done) {
    if (!w) return;
    auto paths = desktop_paths ? desktop_paths() : erase::RuntimePaths{};
    auto work = [token, paths = std::move(paths)](std::shared_ptr<bridge::CoreState> core, Cancel) mutable {
      return erase::erase_local_data(std::move(core), token, std::move(paths));
    };
    spawn_in_window(*w, *b, std::move(work),
                    [done = std::move(done)](Workspace&, Result<EraseOutcome> r) { done(std::move(r)); },
                    TaskWait::none);
  };
  c.now = [] { return erase::now_ms(); };
  return c;
}

}  // namespace korvane::desktop::workspace::settings
