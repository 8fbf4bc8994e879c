// The notification channels, their pure pieces and the notifier loop on the UI
// thread, with a QCoreApplication and the real core runtime.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/runtime.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/notifications.h"

namespace korvane::desktop::platform {
namespace {
using namespace std::chrono_literals;
using i18n::Language;

bool pump_until(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void ensure_app() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "notifications_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives to the end of the test program
  }
  bridge::init_ui_executor();
}

NotificationRequest request_with(std::vector<NotificationAction> actions) {
  NotificationRequest r;
  r.title = "Command finished";
  r.target = "session:1";
  r.actions = std::move(actions);
  return r;
}

TEST(Notifications, HintsFollowTheSoundFlag) {
  auto quiet = notification_hints(false);
  ASSERT_EQ(quiet.size(), 2u);
  EXPECT_EQ(std::get<std::string>(quiet.at("desktop-entry")), "org.korvane.Korvane");
  EXPECT_TRUE(std::get<bool>(quiet.at("suppress-sound")));
  auto loud = notification_hints(true);
  ASSERT_EQ(loud.size(), 1u);
  EXPECT_EQ(std::get<std::string>(loud.at("desktop-entry")), "org.korvane.Korvane");
}

TEST(Notifications, HandleTagsEachRequestWithTheLanguageOfItsTime) {
  auto requests = make_request_channel();
  auto handle = std::make_shared<NotifierHandle>(requests, Language::English);
  const std::vector<NotificationAction> actions{{"quit", "menu.file.quit"}, {"clear", "menu.edit.clear"}};
  ASSERT_TRUE(handle->submit(request_with(actions)));
  handle->set_language("de");
  ASSERT_TRUE(handle->submit(request_with(actions)));
  for (const char* code : {"en", "DE", "de_DE", ""}) {
    handle->set_language(code);
    EXPECT_EQ(handle->language(), Language::English) << code;
  }
  auto first = requests->try_receive();
  auto second = requests->try_receive();
  ASSERT_TRUE(first && second);
  // Labels follow each request's own language, in the request's order.
  EXPECT_EQ(notification_actions(*first),
            (std::vector<std::pair<std::string, std::string>>{{"quit", "Quit"}, {"clear", "Clear scrollback"}}));
  EXPECT_EQ(notification_actions(*second),
            (std::vector<std::pair<std::string, std::string>>{{"quit", "Beenden"}, {"clear", "Verlauf leeren"}}));
  EXPECT_TRUE(notification_actions(request_with({})).empty());
  // The last handle gone closes the channel.
  handle.reset();
  EXPECT_TRUE(requests->is_closed());
}

TEST(Notifications, ServiceSignals) {
  PendingNotifications pending;
  pending.add(7, "session:7");
  pending.add(8, "session:8");
  const std::string iface(kNotificationsInterface);
  struct Case {
    ServiceSignal signal;
    std::optional<NotificationEvent> event;
  };
  const Case cases[] = {
      {{iface, "ActionInvoked", 7, "default"}, NotificationEvent{"session:7", std::nullopt}},
      {{iface, "ActionInvoked", 7, "open"}, NotificationEvent{"session:7", "open"}},
      {{iface, "ActionInvoked", 9, "open"}, std::nullopt},            // never shown
      {{"org.example.Other", "ActionInvoked", 7, "open"}, std::nullopt},  // another interface
      {{iface, "SomethingElse", 7, "open"}, std::nullopt},
      {{iface, "NotificationClosed", 8, ""}, std::nullopt},
      {{iface, "ActionInvoked", 8, "open"}, std::nullopt},            // closed before
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending.on_service_signal(c.signal), c.event) << c.signal.member << " " << c.signal.id;
  }
  EXPECT_EQ(pending.size(), 1u);
}

TEST(Notifications, LoopOnTheUiThreadDropsEventsWithoutAWorkspace) {
  ensure_app();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto requests = make_request_channel();
  auto events = make_event_channel();
  std::atomic<bool> service_ended{false};
  asio::co_spawn((*rt)->executor(), run_notification_stand_in(requests, events),
                 [&](std::exception_ptr) { service_ended = true; });

  std::vector<NotificationEvent> delivered;
  bool workspace_open = false;
  bool on_ui = true;
  bool loop_ended = false;
  int calls = 0;
  asio::co_spawn(
      bridge::ui_executor(),
      [&]() -> asio::awaitable<void> {
        co_await run_notifier_loop(events, [&](const NotificationEvent& e) {
          on_ui = on_ui && bridge::on_ui_thread();
          ++calls;
          if (!workspace_open) return false;
          delivered.push_back(e);
          return true;
        });
        loop_ended = true;
      },
      asio::detached);

  // Sent from a core thread; without a workspace the first is dropped, not kept.
  std::thread([&] { events->try_send(NotificationEvent{"a", std::nullopt}); }).join();
  ASSERT_TRUE(pump_until([&] { return calls == 1; }));
  EXPECT_TRUE(delivered.empty());
  workspace_open = true;
  std::thread([&] { events->try_send(NotificationEvent{"b", "open"}); }).join();
  ASSERT_TRUE(pump_until([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], (NotificationEvent{"b", "open"}));
  EXPECT_TRUE(on_ui);

  // The stand-in takes requests until the last handle goes, then ends the loop too.
  auto handle = std::make_shared<NotifierHandle>(requests, Language::German);
  EXPECT_TRUE(handle->submit(request_with({})));
  handle.reset();
  ASSERT_TRUE(pump_until([&] { return service_ended.load() && loop_ended; }));
  EXPECT_EQ(requests->size(), 0u);
}

}  // namespace
}  // namespace korvane::desktop::platform
