#pragma once
// The channels the launch creates for the core: the prompt channel (its
// receiving end kept for the workspace) and the notification channels with the
// notification service on the core runtime and the notifier loop on the UI
// thread. Kept free of asio for the UI's translation units.
#include <functional>
#include <memory>
#include <optional>

#include "desktop/i18n/text.h"

namespace korvane::async { class CoreRuntime; }
namespace korvane::prompt { class PromptUi; }
namespace korvane::desktop::platform {
class NotifierHandle;
struct NotificationEvent;
}

namespace korvane::desktop::bridge {

class PromptReceiver;

class LaunchChannels {
public:
  // Call on the UI thread, with the UI executor set up.
  LaunchChannels(async::CoreRuntime* runtime, i18n::Language language);
  // Drops the senders and the waiting receiver: the service, the notifier loop
  // and any asker waiting for an answer wind down.
  ~LaunchChannels();
  LaunchChannels(const LaunchChannels&) = delete;
  LaunchChannels& operator=(const LaunchChannels&) = delete;

  // What the core gets with the platform services.
  std::shared_ptr<prompt::PromptUi> prompt_ui() const;
  std::shared_ptr<platform::NotifierHandle> notifier() const;
  // The prompt inbox: the receiving end, taken at most once (by the workspace).
  std::optional<PromptReceiver> take_prompts();
  // Who carries out what the user did with a notification (false: nobody
  // took it, and it is dropped); until one is set, events are dropped.
  void on_notification(std::function<bool(const platform::NotificationEvent&)> deliver);

private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

}  // namespace korvane::desktop::bridge
