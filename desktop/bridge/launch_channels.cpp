#include "desktop/bridge/launch_channels.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "desktop/bridge/prompt_channel.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/notifications.h"
#include "platform-desktop/notifier/notifier.h"

namespace korvane::desktop::bridge {

struct LaunchChannels::Parts {
  std::shared_ptr<UserPromptHandler> prompts;
  std::optional<PromptInbox> inbox;
  std::shared_ptr<platform::NotifierHandle> notifier;
  // The loop's receiver of the user's actions, set once there is a window to act in.
  std::shared_ptr<std::function<bool(const platform::NotificationEvent&)>> deliver =
      std::make_shared<std::function<bool(const platform::NotificationEvent&)>>();
};

LaunchChannels::LaunchChannels(async::CoreRuntime* runtime, i18n::Language language)
    : p_(std::make_unique<Parts>()) {
  init_ui_executor();
  auto prompts = make_prompt_channel(runtime);
  p_->prompts = std::move(prompts.handler);
  p_->inbox.emplace(std::move(prompts.receiver));

  auto requests = platform::make_request_channel();
  auto events = platform::make_event_channel();
  // The program's one desktop notifier: the service's notices and the multiplexer manager's share it.
  auto desktop = std::make_shared<notifier::Notifier>(std::string(platform::app_id()));
  // On a strand: the service races two waits, whose branches must not run on two workers.
  asio::co_spawn(async::make_strand(runtime->executor()),
                 platform::run_notification_service(requests, events, *runtime, desktop), asio::detached);
  // Events reach the workspace once there is one; until then they are dropped.
  auto deliver = [to = p_->deliver](const platform::NotificationEvent& e) { return *to && (*to)(e); };
  asio::co_spawn(ui_executor(), platform::run_notifier_loop(events, std::move(deliver)), asio::detached);
  p_->notifier = std::make_shared<platform::NotifierHandle>(std::move(requests), language, std::move(desktop));
}

LaunchChannels::~LaunchChannels() = default;

std::shared_ptr<prompt::PromptUi> LaunchChannels::prompt_ui() const { return p_->prompts; }
std::shared_ptr<platform::NotifierHandle> LaunchChannels::notifier() const { return p_->notifier; }

void LaunchChannels::on_notification(std::function<bool(const platform::NotificationEvent&)> deliver) {
  *p_->deliver = std::move(deliver);
}

std::optional<PromptReceiver> LaunchChannels::take_prompts() {
  if (!p_->inbox) return std::nullopt;
  return p_->inbox->take();
}

}  // namespace korvane::desktop::bridge
