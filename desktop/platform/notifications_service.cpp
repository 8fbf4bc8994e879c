// The notification service: the core's requests shown through the program's
// one desktop notifier (platform-desktop/notifier), and what the user did with
// them sent back as events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "desktop/platform/notifications.h"
#include "platform-desktop/notifier/notifier.h"

namespace korvane::desktop::platform {
namespace {

notifier::Notification shown(const NotificationRequest& request, std::uint64_t unkeyed) {
  notifier::Notification n;
  n.target = request.target;
  // Without a key a notification replaces none: each gets one of its own.
  n.key = request.key.empty() ? "unkeyed:" + std::to_string(unkeyed) : "request:" + request.key;
  n.summary = request.title;
  n.body = request.body;
  n.sound = request.sound;
  for (auto& [id, label] : notification_actions(request)) n.actions.push_back({std::move(id), std::move(label)});
  return n;
}

}  // namespace

asio::awaitable<void> run_notification_service(std::shared_ptr<RequestChannel> requests,
                                               std::shared_ptr<EventChannel> events, async::CoreRuntime& runtime) {
  // Made on the first request: no bus connection (nor thread) before one is needed.
  std::unique_ptr<notifier::Notifier> out;
  std::uint64_t unkeyed = 0;
  while (auto request = co_await requests->receive()) {
    if (!out) {
      auto sink = [events](notifier::Event e) {
        NotificationEvent event{std::move(e.target), std::nullopt};
        if (e.kind == notifier::Event::Kind::action) event.action = std::move(e.action);
        events->try_send(std::move(event));
      };
      out = std::make_unique<notifier::Notifier>(std::move(sink), std::string(app_id()));
    }
    out->notify(shown(*request, ++unkeyed));
  }
  // Its thread is joined before the events end: nothing is sent after the close.
  auto drop = [&out] { out.reset(); };
  co_await async::run_blocking(runtime, drop);
  events->close();
}

}  // namespace korvane::desktop::platform
