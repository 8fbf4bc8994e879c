/*
 * Carries notification requests one way and user events the other over two channels.
 * NotifierHandle stamps and queues requests, notification_actions() turns their label keys into
 * text, and run_notifier_loop() hands events to the UI.
 */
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
  // Overwrites whatever language the caller set; a later set_language() leaves requests already
  // queued as they are.
  request.language = language();
  return requests_->try_send(request);
}

std::vector<std::pair<std::string, std::string>> notification_actions(const NotificationRequest& request) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(request.actions.size());
  for (const auto& a : request.actions) {
    if (auto label = i18n::text(a.label_key, request.language)) out.emplace_back(a.id, std::string(*label));
  }
  return out;
}

// Both parameters are taken by value, so the coroutine's frame keeps them alive across each wait.
asio::awaitable<void> run_notifier_loop(std::shared_ptr<EventChannel> events,
                                        std::function<bool(const NotificationEvent&)> deliver) {
  // An empty result from receive() ends the loop; a false from deliver does not.
  while (auto event = co_await events->receive()) {
    // No workspace (yet, or any more): the event is dropped, not kept for later.
    if (deliver) (void)deliver(*event);
  }
}

}  // namespace korvane::desktop::platform
