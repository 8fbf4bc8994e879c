// The hub decides which of the manager's agent notices the desktop shows:
// through the program's one notifier on a real session bus, each request of
// an agent is shown once, nothing while the vault is locked, and the hub's
// ring keeps what was shown.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "platform-desktop/tests/fake_notifications.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

using namespace std::chrono_literals;

std::string blocked(std::string_view question) {
  return "state=blocked:kind=question:app=claude:msg=" + crypto::base64_encode(as_bytes(question));
}

TEST(HubNotices, EachRequestIsShownOnceAndNoneWhileTheVaultIsLocked) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  testsupport::DbusSession dbus(testsupport::DbusSessionOptions{.keyring = false});
  testsupport::ScopedEnv env(dbus.env());
  notifier::testing::FakeService desktop(dbus.address());
  testsupport::TempDir dir;
  asio::thread_pool pool(1);

  AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = "0190aa00-0000-7000-8000-0000000000dd";
  o.notifier = std::make_shared<notifier::Notifier>();
  auto service = AgentService::start(pool.get_executor(), std::move(o));
  auto hub = std::make_shared<MuxHub>();
  service->tell_through(hub, "en");

  const std::string shell = "0190aa00-0000-7000-8000-000000000001";
  service->plain_opened(PlainShell{shell, "h1", "far"});
  auto report = [&](const std::string& r) { service->track_plain(PlainEvent{shell, 7501, r}); };
  auto bodies = [&] {
    std::vector<std::string> out;
    for (const auto& c : desktop.calls()) out.push_back(c.body);
    return out;
  };

  report(blocked("First?"));
  ASSERT_TRUE(testsupport::wait_until([&] { return desktop.calls().size() == 1; }, 30s, 20ms));
  // Titled by the place, the agent and its request in the text.
  EXPECT_EQ(desktop.calls()[0].summary, "h1 \u00b7 far");
  // The same request reported again is no second notification.
  report(blocked("First?"));
  // The vault locked (said twice, as a timed lock after the user's may): the
  // next request is not shown ...
  report("state=working:app=claude");
  hub->set_locked(true);
  hub->set_locked(true);
  report(blocked("Second?"));
  hub->set_locked(false);
  // ... and the one after is, in order: the suppressed one never comes.
  report("state=working:app=claude");
  report(blocked("Third?"));
  ASSERT_TRUE(testsupport::wait_until([&] { return desktop.calls().size() >= 2; }, 30s, 20ms));
  EXPECT_EQ(bodies(), (std::vector<std::string>{"claude is waiting for you: First?", "claude is waiting for you: Third?"}));

  // The ring holds what was shown, with what it is about.
  const auto ring = hub->notices();
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].session_key, "plain:" + shell);
  EXPECT_EQ(ring[0].host_id, "h1");
  ASSERT_TRUE(ring[1].agent && ring[1].agent->pending);
  EXPECT_EQ(ring[1].agent->pending->summary, "Third?");

  // While the user looks at the agent's pane its next request is not shown;
  // once another pane is in front, the one after is.
  hub->set_active_pane(FrontPane{ring[1].session_key, ring[1].pane});
  report("state=working:app=claude");
  report(blocked("Fourth?"));
  hub->set_active_pane(FrontPane{ring[1].session_key, ring[1].pane + "9"});
  report("state=working:app=claude");
  report(blocked("Fifth?"));
  ASSERT_TRUE(testsupport::wait_until([&] { return desktop.calls().size() >= 3; }, 30s, 20ms));
  EXPECT_EQ(bodies(), (std::vector<std::string>{"claude is waiting for you: First?", "claude is waiting for you: Third?",
                                                "claude is waiting for you: Fifth?"}));
  service->stop();
  pool.join();
}

}  // namespace
}  // namespace korvane::core::multiplexer
