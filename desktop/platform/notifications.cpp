#include "desktop/platform/notifications.h"

#include <limits>

#include "common/log.h"

#ifndef KORVANE_APP_ID
#error "KORVANE_APP_ID is a setting of the build"
#endif

namespace korvane::desktop::platform {

std::string_view app_id() { return KORVANE_APP_ID; }

std::shared_ptr<RequestChannel> make_request_channel() {
  return std::make_shared<RequestChannel>(std::numeric_limits<std::size_t>::max());
}
std::shared_ptr<EventChannel> make_event_channel() {
  return std::make_shared<EventChannel>(std::numeric_limits<std::size_t>::max());
}

void NotifierHandle::set_language(std::string_view code) {
  language_ = static_cast<std::uint8_t>(i18n::language_from_code(code));
}

bool NotifierHandle::submit(NotificationRequest request) {
  request.language = language();
  return requests_->try_send(request);
}

std::map<std::string, HintValue> notification_hints(bool sound) {
  std::map<std::string, HintValue> hints;
  hints.emplace("desktop-entry", std::string(app_id()));
  if (!sound) hints.emplace("suppress-sound", true);
  return hints;
}

std::vector<std::pair<std::string, std::string>> notification_actions(const NotificationRequest& request) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(request.actions.size());
  for (const auto& a : request.actions) out.emplace_back(a.id, i18n::tr(request.language, a.label_key));
  return out;
}

std::optional<NotificationEvent> PendingNotifications::on_service_signal(const ServiceSignal& signal) {
  if (signal.interface != kNotificationsInterface) return std::nullopt;
  if (signal.member == "NotificationClosed") {
    targets_.erase(signal.id);
    return std::nullopt;
  }
  if (signal.member != "ActionInvoked") return std::nullopt;
  auto it = targets_.find(signal.id);
  if (it == targets_.end()) return std::nullopt;
  NotificationEvent event{it->second, std::nullopt};
  if (signal.action_key != "default") event.action = signal.action_key;
  return event;
}

asio::awaitable<void> run_notification_stand_in(std::shared_ptr<RequestChannel> requests,
                                                std::shared_ptr<EventChannel> events) {
  while (auto request = co_await requests->receive()) {
    // The texts may name hosts; only the fact is logged.
    log::logger("korvane_desktop::notifier")->info("notification not shown: no desktop notifier yet");
  }
  events->close();
}

asio::awaitable<void> run_notifier_loop(std::shared_ptr<EventChannel> events,
                                        std::function<bool(const NotificationEvent&)> deliver) {
  while (auto event = co_await events->receive()) {
    // No workspace (yet, or any more): the event is dropped, not kept for later.
    if (deliver) (void)deliver(*event);
  }
}

}  // namespace korvane::desktop::platform
