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

constexpr std::string_view kPrefix = "notice:";

notifier::Notification shown(const NotificationRequest& request, std::uint64_t unkeyed) {
  notifier::Notification n;
  n.target = request.target;
  // Without a key a notification replaces none: each gets one of its own.
  n.key = std::string(kPrefix) + (request.key.empty() ? "unkeyed:" + std::to_string(unkeyed) : "request:" + request.key);
  n.summary = request.title;
  n.body = request.body;
  n.sound = request.sound;
  for (auto& [id, label] : notification_actions(request)) n.actions.push_back({std::move(id), std::move(label)});
  return n;
}

}  // namespace

asio::awaitable<void> run_notification_service(std::shared_ptr<RequestChannel> requests,
                                               std::shared_ptr<EventChannel> events, async::CoreRuntime& runtime,
                                               std::shared_ptr<notifier::Notifier> out) {
  auto sink = [events](notifier::Event e) {
    NotificationEvent event{std::move(e.target), std::nullopt};
    if (e.kind == notifier::Event::Kind::action) event.action = std::move(e.action);
    events->try_send(std::move(event));
  };
  auto route = out ? out->route(std::string(kPrefix), std::move(sink)) : nullptr;
  std::uint64_t unkeyed = 0;
  while (auto request = co_await requests->receive()) {
    if (out) out->notify(shown(*request, ++unkeyed));
  }
  // The route goes (waiting out an event under way) before the events end:
  // nothing is sent after the close.
  auto drop = [&route] { route.reset(); };
  co_await async::run_blocking(runtime, drop);
  events->close();
}

}  // namespace korvane::desktop::platform
