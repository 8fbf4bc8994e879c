// The first-run screen of the window: shown when the core found no vault and
// no dismissal at boot, unless the start opens a local shell at once.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/core_task.h"
#include "desktop/bridge/setup_marker.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/onboarding/onboarding_screen.h"

namespace korvane::desktop::ui {

namespace ob = workspace::onboarding;

void Startup::start_first_run() {
  if (!workspace_ || !bridge::CoreBridge::installed()) return;
  auto core = bridge::CoreBridge::global().core();
  const bool pending = core && core->setup_pending.load(std::memory_order_acquire) && !input_.local_requested;
  ob::OnboardingActions actions;
  actions.add_host = [this] {
    if (workspace_ && workspace_->hooks().edit_host) workspace_->hooks().edit_host(*workspace_, std::nullopt);
  };
  actions.dismiss = [](std::function<void(Result<void>)> done) {
    auto work = [](std::shared_ptr<bridge::CoreState> c, Cancel) { return bridge::dismiss_setup(std::move(c)); };
    auto task = std::make_shared<bridge::CoreTask<Result<void>>>(bridge::CoreBridge::global().call(std::move(work)));
    task->async_result(asio::bind_executor(bridge::ui_executor(), [task, done = std::move(done)](Result<void> r) {
      task->release_cancel();
      done(std::move(r));
    }));
  };
  actions.notice = [this](std::string text) {
    if (!workspace_) return;
    workspace_->layout().set_notice(std::move(text));
    workspace_->notify();
  };
  onboarding_ = std::make_unique<ob::OnboardingScreen>(*workspace_, std::move(actions));
  QObject::connect(onboarding_.get(), &ob::OnboardingScreen::changed, this, [this] { settle_probe(); });
  onboarding_->start(pending);
}

}  // namespace korvane::desktop::ui
