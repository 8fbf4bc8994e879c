// The notification channels, their pure pieces, the service on a real bus and
// the notifier loop on the UI thread, with a QCoreApplication and the real
// core runtime.
#include <gtest/gtest.h>

#include "core/services/mux_transport.h"
#include "desktop/tests/core_application.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "common/async/runtime.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/notifications.h"
#include "common/record_id.h"
#include "core/mux/agent_service.h"
#include "platform-desktop/notifier/notifier.h"
#include "platform-desktop/tests/fake_notifications.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::desktop::platform {
namespace {
using namespace std::chrono_literals;
using i18n::Language;

using ::korvane::desktop::testing::pump_until;

// The application object comes first and the executor second, because the executor runs work on
// that application's thread. Several tests call this, so both steps may run again in one process.
void ensure_app() {
  ::korvane::desktop::testing::ensure_core_application();
  bridge::init_ui_executor();
}

// Only title, target and actions are set. The key stays at its default, so callers cannot rely on
// one such request replacing another.
NotificationRequest request_with(std::vector<NotificationAction> actions) {
  NotificationRequest r;
  r.title = "Command finished";
  r.target = "session:1";
  r.actions = std::move(actions);
  return r;
}

// No service runs here. The test reads the channel itself and so sees the requests just as the
// handle queued them.
TEST(Notifications, HandleTagsEachRequestWithTheLanguageOfItsTime) {
  auto requests = make_request_channel();
  auto handle = std::make_shared<NotifierHandle>(requests, Language::English);
  // Each pair is an action's id and the translation key of its label. The id goes to the server
  // unchanged, and the key is looked up only when the notification's actions are built.
  const std::vector<NotificationAction> actions{{"quit", "menu.file.quit"}, {"clear", "menu.edit.clear"}};
  ASSERT_TRUE(handle->submit(request_with(actions)));
  // The first request is still in the queue at this point. If the language were looked up at the
  // time of showing, its labels would turn German as well.
  handle->set_language("de");
  ASSERT_TRUE(handle->submit(request_with(actions)));
  // The handle is on German when the loop starts, and "en" brings it back to English. Neither
  // upper case, a region suffix nor an empty code then selects German.
  for (const char* code : {"en", "DE", "de_DE", ""}) {
    handle->set_language(code);
    EXPECT_EQ(handle->language(), Language::English) << code;
  }
  // Receiving without waiting is enough, since both submits have returned and nobody else reads
  // this channel.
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
  // The test still holds the channel through its own pointer, so what it sees is the handle
  // closing the channel and not the channel being destroyed.
  EXPECT_TRUE(requests->is_closed());
}

// Three parties take part: the service on the core runtime, the loop on the UI executor and the
// test body, which pumps the UI thread while it waits. The loop makes progress only inside
// pump_until.
TEST(Notifications, LoopOnTheUiThreadDropsEventsWithoutAWorkspace) {
  ensure_app();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto requests = make_request_channel();
  auto events = make_event_channel();
  // This flag is atomic because the completion handler runs on the core executor. The loop's own
  // variables can be plain ones, as they are touched only on the UI thread.
  std::atomic<bool> service_ended{false};
  // No session bus at all: the service drops what it cannot show.
  testsupport::TempDir nowhere;
  // Nothing listens at a path in a fresh, empty directory. The address has to be set before the
  // service starts, or the service could reach the session bus of whoever runs the test.
  testsupport::ScopedEnv no_bus({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (nowhere / "bus").string()});
  asio::co_spawn((*rt)->executor(), run_notification_service(requests, events, **rt, std::make_shared<notifier::Notifier>(std::string(app_id()))),
                 [&](std::exception_ptr) { service_ended = true; });

  // The loop's lambda captures these locals by reference, so they must outlive it. The wait for
  // both ends further down keeps them alive long enough.
  std::vector<NotificationEvent> delivered;
  bool workspace_open = false;
  bool on_ui = true;
  bool loop_ended = false;
  int calls = 0;
  asio::co_spawn(
      bridge::ui_executor(),
      [&]() -> asio::awaitable<void> {
        co_await run_notifier_loop(events, [&](const NotificationEvent& e) {
          // The results are joined with "and", so a single delivery on another thread leaves the
          // flag false for good.
          on_ui = on_ui && bridge::on_ui_thread();
          ++calls;
          // False says that no workspace took the event. The call is counted before this return,
          // which lets the test know that the drop has taken place.
          if (!workspace_open) return false;
          delivered.push_back(e);
          return true;
        });
        loop_ended = true;
      },
      asio::detached);

  // Sent from a core thread; without a workspace the first is dropped, not kept.
  std::thread([&] { events->try_send(NotificationEvent{"a", std::nullopt}); }).join();
  // Waiting for the call before opening the workspace makes sure that the first event met a closed
  // one. Without the wait, "a" could arrive after the flag had changed and be delivered.
  ASSERT_TRUE(pump_until([&] { return calls == 1; }));
  EXPECT_TRUE(delivered.empty());
  workspace_open = true;
  std::thread([&] { events->try_send(NotificationEvent{"b", "open"}); }).join();
  ASSERT_TRUE(pump_until([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], (NotificationEvent{"b", "open"}));
  EXPECT_TRUE(on_ui);

  // The service takes requests until the last handle goes, then ends the loop too.
  auto handle = std::make_shared<NotifierHandle>(requests, Language::German);
  EXPECT_TRUE(handle->submit(request_with({})));
  handle.reset();
  ASSERT_TRUE(pump_until([&] { return service_ended.load() && loop_ended; }));
  // The request submitted just before the handle went was still taken out of the channel, although
  // no bus could show it.
  EXPECT_EQ(requests->size(), 0u);
}


// A small notification server of the test's own on a private session bus: it
// owns "org.freedesktop.Notifications", records every call and sends signals.
class NotificationServer {
public:
  // One recorded Notify call. The members stand in the order of the method's arguments, and the
  // handler fills them by position, so a new or moved member has to be matched there.
  struct Notify {
    std::string app;
    std::uint32_t replaces = 0;
    std::string icon, summary, body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // booleans as "true"/"false"
    std::int32_t timeout = 0;
  };

  NotificationServer() {
    const std::string iface(kNotificationsInterface);
    // This connects to the bus named in the environment and claims the service's name, which is
    // the same text as the interface's. The environment must therefore be set before a server is
    // built.
    conn_ = sdbus::createSessionBusConnection(iface);
    obj_ = sdbus::createObject(*conn_, kPath);
    // The count shows how often a client asked for the capabilities, which a test uses to see that
    // the question is not repeated for each notification.
    obj_->registerMethod("GetCapabilities").onInterface(iface).implementedAs([this] {
      std::lock_guard l(m_);
      ++capabilities_;
      return std::vector<std::string>{"actions", "body", "body-markup"};
    });
    obj_->registerMethod("Notify").onInterface(iface).implementedAs(
        [this](const std::string& app, std::uint32_t replaces, const std::string& icon, const std::string& summary,
               const std::string& body, const std::vector<std::string>& actions,
               const std::map<std::string, sdbus::Variant>& hints, std::int32_t timeout) {
          Notify n{app, replaces, icon, summary, body, actions, {}, timeout};
          for (const auto& [k, v] : hints) {
            // Only boolean and string hints are understood. With another type the string read
            // throws, and the call is never recorded.
            n.hints[k] = v.peekValueType() == "b" ? (v.get<bool>() ? "true" : "false") : v.get<std::string>();
          }
          std::lock_guard l(m_);
          calls_.push_back(n);
          // As servers do: a replacement keeps its identifier.
          return replaces != 0 ? replaces : next_id_++;
        });
    // Accepted and ignored, as no test here looks at a client closing its own notifications.
    obj_->registerMethod("CloseNotification").onInterface(iface).implementedAs([](std::uint32_t) {});
    obj_->registerSignal("ActionInvoked").onInterface(iface).withParameters<std::uint32_t, std::string>();
    obj_->registerSignal("NotificationClosed").onInterface(iface).withParameters<std::uint32_t, std::uint32_t>();
    // Methods and signals must all be registered before this call, and the loop starts last, so no
    // request meets a half-built object.
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  // Stops the event loop's thread before the members go. The mutex and the recorded calls are
  // destroyed before the connection, and a handler still running would use them.
  ~NotificationServer() { conn_->leaveEventLoop(); }

  void action(std::uint32_t id, const std::string& key) {
    obj_->emitSignal("ActionInvoked").onInterface(std::string(kNotificationsInterface)).withArguments(id, key);
  }
  void closed(std::uint32_t id) {
    obj_->emitSignal("NotificationClosed").onInterface(std::string(kNotificationsInterface)).withArguments(id, 2u);
  }
  // Returns a copy made under the lock, so a test can look through it while the handler adds
  // further calls.
  std::vector<Notify> calls() {
    std::lock_guard l(m_);
    return calls_;
  }
  int capabilities() {
    std::lock_guard l(m_);
    return capabilities_;
  }

  static constexpr const char* kPath = "/org/freedesktop/Notifications";

private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  // Guards the recorded calls, the capability count and the next identifier: the handlers run on
  // the connection's thread while the tests read from their own.
  std::mutex m_;
  std::vector<Notify> calls_;
  int capabilities_ = 0;
  // New notifications are numbered 41, 42, 43 and so on. A replacement uses up no number, so after
  // k1, k1 again and k2 the next new one is 43.
  std::uint32_t next_id_ = 41;
};

// Someone else on the bus who claims to speak for notifications.
void spoof_action(std::uint32_t id) {
  // This connection claims no name, so its signal comes from a sender that does not own the
  // service's name. Path, interface, signal and identifier are all right, and only the sender
  // tells it from a real answer.
  auto conn = sdbus::createSessionBusConnection();
  auto obj = sdbus::createObject(*conn, NotificationServer::kPath);
  const std::string iface(kNotificationsInterface);
  obj->registerSignal("ActionInvoked").onInterface(iface).withParameters<std::uint32_t, std::string>();
  obj->finishRegistration();
  obj->emitSignal("ActionInvoked").onInterface(iface).withArguments(id, std::string("default"));

}

TEST(NotificationService, ShowsThroughTheSessionBusAndReportsWhatTheUserDid) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSession session({.keyring = false});
  // Both the test's server and the service find the private bus through this variable, so it is
  // set before either connects.
  testsupport::ScopedEnv bus_env({"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ensure_app();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  // Held by pointer so that the test can end this server midway and start another on the same bus.
  auto server = std::make_unique<NotificationServer>();

  auto requests = make_request_channel();
  auto events = make_event_channel();
  std::atomic<bool> service_ended{false};
  asio::co_spawn((*rt)->executor(), run_notification_service(requests, events, **rt, std::make_shared<notifier::Notifier>(std::string(app_id()))),
                 [&](std::exception_ptr) { service_ended = true; });
  std::vector<NotificationEvent> delivered;
  bool loop_ended = false;
  asio::co_spawn(
      bridge::ui_executor(),
      [&]() -> asio::awaitable<void> {
        co_await run_notifier_loop(events, [&](const NotificationEvent& e) {
          delivered.push_back(e);
          return true;
        });
        loop_ended = true;
      },
      asio::detached);

  auto handle = std::make_shared<NotifierHandle>(requests, Language::English);
  auto request = [](std::string key, std::string target, bool sound) {
    NotificationRequest r;
    r.key = std::move(key);
    r.title = "Done <b> & more";
    // The body is escaped character by character, with no regard to entities already in it:
    // "&amp;" becomes "&amp;amp;" and so shows as the text that was given.
    r.body = "a & b <i>x</i> &amp;";
    r.target = std::move(target);
    r.actions = {{"quit", "menu.file.quit"}, {"nope", "no.such.translation"}};
    r.sound = sound;
    return r;
  };
  ASSERT_TRUE(handle->submit(request("k1", "session:1", false)));
  // A submit only queues the request. The call is recorded later on another thread, so each look
  // at the calls by index first waits for their number.
  ASSERT_TRUE(pump_until([&] { return server->calls().size() == 1; }));
  auto first = server->calls()[0];
  EXPECT_EQ(first.app, "Korvane");
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.icon, "");
  EXPECT_EQ(first.summary, "Done <b> & more");  // the summary goes as it is
  EXPECT_EQ(first.body, "a &amp; b &lt;i&gt;x&lt;/i&gt; &amp;amp;");
  // The untranslatable action is not offered; "default" always is.
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "", "quit", "Quit"}));
  EXPECT_EQ(first.hints,
            (std::map<std::string, std::string>{{"desktop-entry", "org.korvane.Korvane"}, {"suppress-sound", "true"}}));
  EXPECT_EQ(first.timeout, -1);

  // The same key replaces; a new key does not; the owner is probed only once.
  handle->set_language("de");
  // The same key comes with a new target. The click on identifier 41 later reports "session:1b",
  // so a replacement takes over the target along with the text.
  ASSERT_TRUE(handle->submit(request("k1", "session:1b", true)));
  ASSERT_TRUE(handle->submit(request("k2", "session:2", true)));
  ASSERT_TRUE(pump_until([&] { return server->calls().size() == 3; }));
  auto calls = server->calls();
  EXPECT_EQ(calls[1].replaces, 41u);
  EXPECT_EQ(calls[1].actions, (std::vector<std::string>{"default", "", "quit", "Beenden"}));
  // With sound wanted, the hint is left out altogether and not sent as "false".
  EXPECT_EQ(calls[1].hints, (std::map<std::string, std::string>{{"desktop-entry", "org.korvane.Korvane"}}));
  EXPECT_EQ(calls[2].replaces, 0u);
  EXPECT_EQ(server->capabilities(), 1);

  // The user's clicks come back to the UI thread; a closed notification, one
  // used once already and signals from anyone but the service yield nothing.
  spoof_action(41);
  // Of the server's five signals only the first two count. The "default" on 41 arrives as an event
  // without an action, and the "quit" on 42 arrives with its name; from then on both identifiers
  // are used up.
  server->action(41, "default");
  server->action(42, "quit");
  server->closed(42);
  server->action(42, "quit");
  server->action(41, "quit");
  // The signals come in order: a new notification's click comes after those.
  ASSERT_TRUE(handle->submit(request("k3", "session:5", true)));
  ASSERT_TRUE(pump_until([&] { return server->calls().size() == 4; }));
  // This click also marks the end of the earlier signals. Once it is delivered, anything they
  // yielded by mistake is in the list too, which is why the wait asks for at least three and the
  // comparison for exactly three.
  server->action(43, "quit");
  ASSERT_TRUE(pump_until([&] { return delivered.size() >= 3; }));
  EXPECT_EQ(delivered, (std::vector<NotificationEvent>{
                           {"session:1b", std::nullopt}, {"session:2", "quit"}, {"session:5", "quit"}}));

  // Without a key a notification replaces none, not even another without one.
  ASSERT_TRUE(handle->submit(request("", "session:3", true)));
  ASSERT_TRUE(handle->submit(request("", "session:4", true)));
  ASSERT_TRUE(pump_until([&] { return server->calls().size() == 6; }));
  EXPECT_EQ(server->calls()[4].replaces, 0u);
  EXPECT_EQ(server->calls()[5].replaces, 0u);

  // Another service process: what the first one showed means nothing to it.
  server.reset();
  // The old server has to be gone first, since both claim the same bus name. The new one counts
  // from 41 again, so a remembered identifier could point at a different notification.
  server = std::make_unique<NotificationServer>();
  ASSERT_TRUE(handle->submit(request("k1", "session:1c", true)));
  ASSERT_TRUE(pump_until([&] { return server->calls().size() == 1; }));
  EXPECT_EQ(server->calls()[0].replaces, 0u);

  // The last handle gone ends the service and the loop.
  handle.reset();
  ASSERT_TRUE(pump_until([&] { return service_ended.load() && loop_ended; }));
  EXPECT_EQ(delivered.size(), 3u);
}

// The program's notices and the multiplexer manager's go through one
// notifier: one connection to the bus, and each hears only the answers to
// its own notifications.
TEST(NotificationService, SharesTheOneNotifierWithTheMultiplexerManager) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSession session({.keyring = false});
  testsupport::ScopedEnv bus_env({"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ensure_app();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  // This server is given the session's address directly, whereas the notifier finds the bus
  // through the environment.
  notifier::testing::FakeService server(session.address());
  testsupport::TempDir dir;

  auto requests = make_request_channel();
  auto events = make_event_channel();
  auto handle = std::make_shared<NotifierHandle>(requests, Language::English,
                                                 std::make_shared<notifier::Notifier>(std::string(app_id())));
  std::atomic<bool> service_ended{false};
  asio::co_spawn((*rt)->executor(), run_notification_service(requests, events, **rt, handle->desktop()),
                 [&](std::exception_ptr) { service_ended = true; });

  namespace mx = core::multiplexer;
  mx::AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = RecordId::make().to_string();
  o.transport = core::services::mux_transport;
  // The same notifier object that the service was given above. A second one here would mean a
  // second connection and a different sender.
  o.notifier = handle->desktop();
  auto agents = mx::AgentService::start((*rt)->executor(), std::move(o));
  std::mutex m;
  std::vector<std::string> opened;
  // The callback may run off the test's thread, so the list has its own lock. The delivered events
  // need none, because the loop adds them on the UI thread that the test itself pumps.
  agents->on_open([&](const std::string& host, const std::string& key, const std::string& pane) {
    std::lock_guard l(m);
    opened.push_back(host + " " + key + " " + pane);
  });
  const auto shell = RecordId::make().to_string();
  agents->plain_opened(mx::PlainShell{shell, "h1", "far"});
  agents->track_plain(mx::PlainEvent{shell, 7501, "state=blocked:kind=question:app=claude"});
  // Waiting here fixes the order: the manager's notification is the first call and the program's
  // the second. The identifiers and indexes below depend on it.
  ASSERT_TRUE(pump_until([&] { return server.calls().size() == 1; }));
  ASSERT_TRUE(handle->submit(request_with({{"quit", "menu.file.quit"}})));
  ASSERT_TRUE(pump_until([&] { return server.calls().size() == 2; }));
  const auto calls = server.calls();
  EXPECT_EQ(calls[0].summary, "claude needs you");  // no hub tells it: the manager's own words
  EXPECT_EQ(calls[1].summary, "Command finished");
  // Two empty senders would also be equal, so this check gives the comparison after it its
  // meaning.
  EXPECT_FALSE(calls[0].sender.empty());
  EXPECT_EQ(calls[0].sender, calls[1].sender);

  std::vector<NotificationEvent> delivered;
  // The loop may start this late because no notification has been answered yet, so no event has
  // been missed.
  asio::co_spawn(bridge::ui_executor(), run_notifier_loop(events, [&](const NotificationEvent& e) {
                   delivered.push_back(e);
                   return true;
                 }),
                 asio::detached);
  server.invoke(1, "default");
  server.invoke(2, "quit");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard l(m);
    return !opened.empty() && !delivered.empty();
  }));
  {
    std::lock_guard l(m);
    // The three parts are the host, a key made of "plain:" and the shell's id, and the pane, which
    // is 0 for a plain shell.
    EXPECT_EQ(opened, (std::vector<std::string>{"h1 plain:" + shell + " 0"}));
  }
  EXPECT_EQ(delivered, (std::vector<NotificationEvent>{{"session:1", "quit"}}));

  // Both shown again (a used notification is forgotten); the manager stopped:
  // its notifications' answers reach no one, while the service's still do.
  agents->track_plain(mx::PlainEvent{shell, 7501, "state=working:app=claude"});
  // The shell passes through working before it is blocked again, and this new block raises a
  // second notification.
  agents->track_plain(mx::PlainEvent{shell, 7501, "state=blocked:kind=question:app=claude"});
  ASSERT_TRUE(pump_until([&] { return server.calls().size() == 3; }));
  const auto again = server.calls()[2].id;
  ASSERT_TRUE(handle->submit(request_with({{"quit", "menu.file.quit"}})));
  ASSERT_TRUE(pump_until([&] { return server.calls().size() == 4; }));
  agents->stop();
  server.invoke(again, "default");
  // The program's answer is sent after the manager's, so its delivery is the sign to check that
  // the manager's callback was not called again.
  server.invoke(server.calls()[3].id, "default");
  ASSERT_TRUE(pump_until([&] { return delivered.size() == 2; }));
  {
    std::lock_guard l(m);
    EXPECT_EQ(opened.size(), 1u);
  }
  // The manager shared the notifier and not this handle, so this is the last handle and the
  // request channel closes.
  handle.reset();
  ASSERT_TRUE(pump_until([&] { return service_ended.load(); }));
}

}  // namespace
}  // namespace korvane::desktop::platform
