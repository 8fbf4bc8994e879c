#pragma once
// The notification channels between the core and the desktop: requests from
// the core's NotifierHandle to the notification service, and what the user did
// with a notification back to the UI's notifier loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>


#include <asio/awaitable.hpp>

#include "common/async/channel.h"
#include "desktop/i18n/text.h"

namespace korvane::async { class CoreRuntime; }
namespace korvane::notifier { class Notifier; }

namespace korvane::desktop::platform {

// The application identifier of the build (the desktop file name).
std::string_view app_id();

struct NotificationAction {
  std::string id;
  std::string label_key;  // translated in the request's language when shown
};

struct NotificationRequest {
  // A later notification with the same key replaces the one on screen; empty: none.
  std::string key;
  std::string title;
  std::string body;
  std::string target;  // what the notification opens when used
  std::vector<NotificationAction> actions;
  bool sound = false;
  i18n::Language language = i18n::Language::English;  // set by the NotifierHandle
};

struct NotificationEvent {
  std::string target;
  std::optional<std::string> action;  // none: the notification itself was activated
  bool operator==(const NotificationEvent&) const = default;
};

// Both channels are unbounded: the core never waits to hand over a notification.
using RequestChannel = async::Channel<NotificationRequest>;
using EventChannel = async::Channel<NotificationEvent>;
std::shared_ptr<RequestChannel> make_request_channel();
std::shared_ptr<EventChannel> make_event_channel();

// The core's side: submits requests tagged with the current language.
class NotifierHandle {
public:
  NotifierHandle(std::shared_ptr<RequestChannel> requests, i18n::Language language,
                 std::shared_ptr<notifier::Notifier> desktop = nullptr)
      : requests_(std::move(requests)), desktop_(std::move(desktop)), language_(static_cast<std::uint8_t>(language)) {}
  // The last handle gone ends the notification service.
  ~NotifierHandle() { requests_->close(); }
  NotifierHandle(const NotifierHandle&) = delete;
  NotifierHandle& operator=(const NotifierHandle&) = delete;

  // "de" selects German, anything else English.
  void set_language(std::string_view code);
  i18n::Language language() const { return static_cast<i18n::Language>(language_.load()); }
  // False when the service is gone.
  bool submit(NotificationRequest request);
  // The program's one desktop notifier, which the service shows through; the
  // multiplexer manager's notifications take it too.
  const std::shared_ptr<notifier::Notifier>& desktop() const { return desktop_; }

private:
  std::shared_ptr<RequestChannel> requests_;
  std::shared_ptr<notifier::Notifier> desktop_;
  std::atomic<std::uint8_t> language_;
};

// (identifier, label) per action in the request's order, labels in the request's
// language; an action whose label has no translation is left out.
std::vector<std::pair<std::string, std::string>> notification_actions(const NotificationRequest& request);

inline constexpr std::string_view kNotificationsInterface = "org.freedesktop.Notifications";

// The notification service on the core runtime: shows each request through
// the program's desktop notifier `out` (which connects to the session bus on
// the first request, and again after a failed connection) and sends what the
// user did with one as an event. A request that cannot be shown is dropped
// without a word. Ends, closing the event channel, when the request channel
// closes; the notifier stays for its other users.
asio::awaitable<void> run_notification_service(std::shared_ptr<RequestChannel> requests,
                                               std::shared_ptr<EventChannel> events, async::CoreRuntime& runtime,
                                               std::shared_ptr<notifier::Notifier> out);

// The notifier loop: hands each event to the main workspace when there is one
// (`deliver` returns false when there is none or it is gone: the event is
// dropped); ends when the event channel closes. Runs on the UI thread.
asio::awaitable<void> run_notifier_loop(std::shared_ptr<EventChannel> events,
                                        std::function<bool(const NotificationEvent&)> deliver);

}  // namespace korvane::desktop::platform
