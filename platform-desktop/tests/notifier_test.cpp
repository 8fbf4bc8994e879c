// The notifier against a Notifications service of our own on a private bus:
// what Notify carries, replacement and withdrawal, answers routed back, a
// restarted service, and signals forged by another client.
#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <mutex>

#include "platform-desktop/notifier/notifier.h"
#include "platform-desktop/tests/fake_notifications.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"

namespace korvane::notifier {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using testing::FakeService;
using testing::NotifyCall;

struct Events {
  std::mutex m;
  std::vector<Event> got;
  std::function<void(Event)> sink() {
    return [this](Event e) {
      std::lock_guard l(m);
      got.push_back(std::move(e));
    };
  }
  std::size_t size() {
    std::lock_guard l(m);
    return got.size();
  }
};

Notification approval(std::string key) {
  Notification n;
  n.target = "session:" + key;
  n.key = std::move(key);
  n.summary = "Claude needs you";
  n.body = "rm -rf build <now> & later";
  n.actions = {{"allow", "Allow", false, true}, {"open", "Open", true, false}, {"untranslated", "", false, false}};
  return n;
}

TEST(Notifier, ShowsReplacesRoutesAndWithdraws) {
  KORVANE_REQUIRE_PEER(DbusSession::available(false), "dbus-daemon");
  DbusSession bus(DbusSessionOptions{.keyring = false});
  ScopedEnv env(bus.env());
  auto service = std::make_unique<FakeService>(bus.address());
  Events events;
  Notifier notifier(events.sink());

  notifier.notify(approval("a"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 1; }, 10s));
  auto first = service->calls()[0];
  EXPECT_EQ(first.app, "Korvane");
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.body, "rm -rf build &lt;now&gt; &amp; later");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "", "allow", "Allow", "open", "Open"}));
  EXPECT_TRUE(first.has_entry);
  EXPECT_FALSE(first.silent);

  // The same key replaces the shown one.
  auto quiet = approval("a");
  quiet.sound = false;
  notifier.notify(quiet);
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 2; }, 10s));
  EXPECT_EQ(service->calls()[1].replaces, 1u);
  EXPECT_TRUE(service->calls()[1].silent);

  service->invoke(1, "allow");
  ASSERT_TRUE(wait_until([&] { return events.size() == 1; }, 10s));
  // Used once, the notification is forgotten: a second click is nothing,
  // until it is shown again under its key.
  service->invoke(1, "open");
  service->invoke(1, "default");
  notifier.notify(approval("a"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 3; }, 10s));
  EXPECT_EQ(service->calls()[2].replaces, 1u);
  service->invoke(1, "default");
  ASSERT_TRUE(wait_until([&] { return events.size() >= 2; }, 10s));
  {
    std::lock_guard l(events.m);
    ASSERT_EQ(events.got.size(), 2u);
    EXPECT_EQ(events.got[0].kind, Event::Kind::action);
    EXPECT_EQ(events.got[0].action, "allow");
    EXPECT_EQ(events.got[0].target, "session:a");
    EXPECT_TRUE(events.got[0].flag);
    EXPECT_EQ(events.got[1].kind, Event::Kind::activate);
  }

  // Another client on the bus sends the same signal: nothing happens.
  notifier.notify(approval("a"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 4; }, 10s));
  auto forged = run({"dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications.ActionInvoked", "uint32:1", "string:allow"});
  EXPECT_EQ(forged.status, 0) << forged.output;
  // The service's own next signal arrives after the forged one: it is the only event.
  service->invoke(1, "open");
  ASSERT_TRUE(wait_until([&] { return events.size() >= 3; }, 10s));
  {
    std::lock_guard l(events.m);
    ASSERT_EQ(events.got.size(), 3u);
    EXPECT_EQ(events.got[2].kind, Event::Kind::activate);
  }
  notifier.notify(approval("b"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 5; }, 10s));

  notifier.withdraw("a");
  ASSERT_TRUE(wait_until([&] { return service->closed().size() == 1; }, 10s));
  EXPECT_EQ(service->closed()[0], 1u);
  // A withdrawn notification's late answer goes nowhere; an unknown key sends nothing.
  service->invoke(1, "allow");
  notifier.withdraw("nobody");
  notifier.notify(approval("c"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 6; }, 10s));
  service->close(2);
  // The server's signals come in order: once c's answer is in, b's close is too.
  service->invoke(3, "open");
  ASSERT_TRUE(wait_until([&] { return events.size() == 4; }, 10s));
  notifier.notify(approval("b"));  // b was closed by the server: shown anew
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 7; }, 10s));
  EXPECT_EQ(service->calls()[6].replaces, 0u);
  EXPECT_EQ(service->closed().size(), 1u);

  // The service restarts under a new unique name: old ids are forgotten.
  service.reset();
  service = std::make_unique<FakeService>(bus.address());
  notifier.notify(approval("b"));
  ASSERT_TRUE(wait_until([&] { return service->calls().size() == 1; }, 10s));
  EXPECT_EQ(service->calls()[0].replaces, 0u);
  service->invoke(1, "allow");
  ASSERT_TRUE(wait_until([&] { return events.size() == 5; }, 10s));
}

TEST(Notifier, WithoutAServiceRequestsAreDropped) {
  KORVANE_REQUIRE_PEER(DbusSession::available(false), "dbus-daemon");
  DbusSession bus(DbusSessionOptions{.keyring = false});
  ScopedEnv env(bus.env());
  Events events;
  {
    Notifier notifier(events.sink());
    notifier.notify(approval("a"));
    notifier.withdraw("a");
  }  // joins without waiting on anything
  EXPECT_EQ(events.size(), 0u);
  EXPECT_EQ(escape_body("a<b>&c"), "a&lt;b&gt;&amp;c");
}

// The program's users share one notifier: each hears the answers to the
// notifications shown under its own prefix, all of them on one connection,
// and a user that lets go hears nothing more.
TEST(Notifier, RoutesHandEachUserTheAnswersToItsOwnNotifications) {
  KORVANE_REQUIRE_PEER(DbusSession::available(false), "dbus-daemon");
  DbusSession bus(DbusSessionOptions{.keyring = false});
  ScopedEnv env(bus.env());
  FakeService service(bus.address());
  Events rest, agents, notices, nested;
  auto notifier = std::make_shared<Notifier>(rest.sink());
  auto agent_route = notifier->route("agent:", agents.sink());
  auto notice_route = notifier->route("notice:", notices.sink());
  // The longer prefix wins over the shorter one it begins with.
  auto nested_route = notifier->route("agent:deep:", nested.sink());

  for (const char* key : {"agent:s#1", "notice:request:k", "other", "agent:deep:x"}) notifier->notify(approval(key));
  ASSERT_TRUE(wait_until([&] { return service.calls().size() == 4; }, 10s));
  const auto calls = service.calls();
  EXPECT_FALSE(calls[0].sender.empty());
  for (const auto& c : calls) EXPECT_EQ(c.sender, calls[0].sender);
  for (std::uint32_t id = 1; id <= 4; ++id) service.invoke(id, "allow");
  ASSERT_TRUE(wait_until([&] { return agents.size() + notices.size() + rest.size() + nested.size() == 4; }, 10s));
  {
    std::lock_guard a(agents.m), n(notices.m), r(rest.m), d(nested.m);
    ASSERT_EQ(agents.got.size(), 1u);
    EXPECT_EQ(agents.got[0].target, "session:agent:s#1");
    EXPECT_EQ(agents.got[0].action, "allow");
    ASSERT_EQ(notices.got.size(), 1u);
    EXPECT_EQ(notices.got[0].key, "notice:request:k");
    ASSERT_EQ(rest.got.size(), 1u);
    EXPECT_EQ(rest.got[0].key, "other");
    ASSERT_EQ(nested.got.size(), 1u);
  }

  // A route that went hears nothing more: its keys fall to the sink for the rest.
  agent_route.reset();
  notifier->notify(approval("agent:s#1"));  // shown again: answered once, it was forgotten
  ASSERT_TRUE(wait_until([&] { return service.calls().size() == 5; }, 10s));
  service.invoke(1, "allow");
  ASSERT_TRUE(wait_until([&] { return rest.size() == 2; }, 10s));
  EXPECT_EQ(agents.size(), 1u);

  // A sink may drop its own route, and the last owner may let go, inside a call.
  std::mutex m;
  std::unique_ptr<Notifier::Route> self_dropping;
  std::shared_ptr<Notifier> last = notifier;
  bool called = false;
  self_dropping = notifier->route("gone:", [&](Event) {
    std::lock_guard l(m);
    called = true;
    self_dropping.reset();
    last.reset();
  });
  notifier->notify(approval("gone:1"));
  ASSERT_TRUE(wait_until([&] { return service.calls().size() == 6; }, 10s));
  notifier.reset();  // `last` still holds it: the thread runs on
  service.invoke(5, "open");
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard l(m);
    return called && !last;
  }, 10s));
}

// A typed answer: offered as the server's reply field only where the server
// has one and the notification takes a reply; what the user typed comes back
// as an event of its own, from the server process alone.
TEST(Notifier, ATypedReplyComesBackWhereTheServerOffersAReplyField) {
  KORVANE_REQUIRE_PEER(DbusSession::available(false), "dbus-daemon");
  DbusSession bus(DbusSessionOptions{.keyring = false});
  ScopedEnv env(bus.env());
  struct Case {
    bool server_field, takes_reply;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "server field " << c.server_field << ", takes a reply " << c.takes_reply);
    FakeService service(bus.address(), c.server_field);
    Events events;
    Notifier notifier(events.sink());
    const bool offered = c.server_field && c.takes_reply;
    for (const char* key : {"a", "b"}) {
      auto n = approval(key);
      if (c.takes_reply) n.reply_label = "Reply";
      notifier.notify(n);
    }
    ASSERT_TRUE(wait_until([&] { return service.calls().size() == 2; }, 10s));
    EXPECT_EQ(service.capability_reads(), 1);  // once for the server, not per notification
    std::vector<std::string> actions{"default", "", "allow", "Allow", "open", "Open"};
    if (offered) actions.insert(actions.end(), {"inline-reply", "Reply"});
    EXPECT_EQ(service.calls()[0].actions, actions);

    // Another client's forged reply is nothing; so is one where no field was offered.
    auto forged = run({"dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications.NotificationReplied", "uint32:1", "string:forged"});
    EXPECT_EQ(forged.status, 0) << forged.output;
    service.reply(1, "use make clean");
    service.reply(2, "");  // an empty answer is still an answer
    service.reply(1, "again");  // answered once: forgotten
    service.invoke(2, "open");  // answered: nothing; unanswered: the click
    notifier.notify(approval("c"));
    ASSERT_TRUE(wait_until([&] { return service.calls().size() == 3; }, 10s));
    service.invoke(3, "open");  // comes after the others: once it is in, they are
    ASSERT_TRUE(wait_until([&] { return events.size() == (offered ? 3u : 2u); }, 10s));
    std::lock_guard l(events.m);
    ASSERT_EQ(events.got.size(), offered ? 3u : 2u);
    if (offered) {
      EXPECT_EQ(events.got[0].kind, Event::Kind::reply);
      EXPECT_EQ(events.got[0].target, "session:a");
      EXPECT_EQ(events.got[0].key, "a");
      EXPECT_EQ(events.got[0].action, "reply");
      EXPECT_EQ(events.got[0].text, "use make clean");
      EXPECT_EQ(events.got[1].kind, Event::Kind::reply);
      EXPECT_EQ(events.got[1].key, "b");
      EXPECT_EQ(events.got[1].text, "");
    }
    EXPECT_EQ(events.got.back().kind, Event::Kind::activate);
  }

  // A new server process is asked again: it may offer what the last did not.
  auto first = std::make_unique<FakeService>(bus.address(), false);
  Events events;
  Notifier notifier(events.sink());
  auto n = approval("a");
  n.reply_label = "Reply";
  notifier.notify(n);
  ASSERT_TRUE(wait_until([&] { return first->calls().size() == 1; }, 10s));
  EXPECT_EQ(first->calls()[0].actions.size(), 6u);
  first.reset();
  FakeService second(bus.address(), true);
  notifier.notify(n);
  ASSERT_TRUE(wait_until([&] { return second.calls().size() == 1; }, 10s));
  EXPECT_EQ(second.capability_reads(), 1);
  EXPECT_EQ(second.calls()[0].actions.back(), "Reply");
  second.reply(1, "yes");
  ASSERT_TRUE(wait_until([&] { return events.size() == 1; }, 10s));
  std::lock_guard l(events.m);
  EXPECT_EQ(events.got[0].text, "yes");
}

}  // namespace
}  // namespace korvane::notifier
