#include "desktop/platform/notifications.h"

#include <limits>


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
  for (const auto& a : request.actions) {
    if (auto label = i18n::text(a.label_key, request.language)) out.emplace_back(a.id, std::string(*label));
  }
  return out;
}

std::string escape_body(std::string body) {
  i18n::replace_all(body, "&", "&amp;");
  i18n::replace_all(body, "<", "&lt;");
  i18n::replace_all(body, ">", "&gt;");
  return body;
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

asio::awaitable<void> run_notifier_loop(std::shared_ptr<EventChannel> events,
                                        std::function<bool(const NotificationEvent&)> deliver) {
  while (auto event = co_await events->receive()) {
    // No workspace (yet, or any more): the event is dropped, not kept for later.
    if (deliver) (void)deliver(*event);
  }
}

}  // namespace korvane::desktop::platform
