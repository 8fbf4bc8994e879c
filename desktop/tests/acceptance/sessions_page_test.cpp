// The Sessions page through the real window: a host whose user runs the
// stand-in herdr (its socket where herdr keeps it, its command line on PATH)
// with one agent blocked on a permission dialog and one at work, and a tmux
// session no client shows. The page lists all three groups, the approval bar
// offers the dialog's answers, and Allow sends the profile's keys to herdr,
// with the decision in the audit file.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/export_steps.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"
#include "platform-desktop/tests/fake_notifications.h"

namespace korvane::acceptance {
namespace {

TEST(SessionsPage, AWaitingAgentIsAllowedFromTheBarBesideTheRunningAndDetachedSessions) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  ASSERT_TRUE(herdr.tmux_ok) << "tmux did not start for the remote user";

  Program p(World::get(), "sessions");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-sessions", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  auto l = p.look();
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->find("nav-sessions") && l->find("nav-sessions")->enabled) << p.report();
  p.click(*l, "nav-sessions");
  // The host's discovery and herdr's snapshot arrive on their own.
  auto page = p.wait(
      [](const Look& m) {
        return m.shown("sessions-page") && m.shown("sessions-group-NeedsYou") && m.shown("sessions-group-Running") &&
               m.shown("sessions-group-Detached") && m.shown("approval-bar") && m.shown("approval-allow");
      },
      "the three groups and the approval bar", 90s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("sessions-title"), "Sessions");
  EXPECT_EQ(page->text("approval-title"), "Agent asks for approval \u00b7 claude");
  EXPECT_TRUE(page->shown("approval-deny"));
  EXPECT_TRUE(page->shown("approval-reply"));  // Claude takes a typed answer after its deny keys
  EXPECT_EQ(page->text("sessions-filter-All"), "All 3");
  EXPECT_EQ(page->text("sessions-filter-Tmux"), "tmux 1");
  EXPECT_EQ(page->text("sessions-filter-Herdr"), "Herdr 2");
  // The sidebar's Sessions button counts the one that waits.
  EXPECT_TRUE(page->shown("nav-sessions-badge"));
  EXPECT_EQ(page->text("nav-sessions-badge"), "Needs you: 1");
  // Card names come from escaped keys: nothing of the socket path is left raw.
  for (const auto* card : page->starting("session-card-")) {
    EXPECT_EQ(card->name.find('/'), std::string::npos) << card->name;
    EXPECT_EQ(card->name.find(':'), std::string::npos) << card->name;
  }
  p.screenshot("sessions-three-groups");
  // The look holds the places the screen draws, even taken the moment the bar
  // came in: the column below is laid out for the bar's whole height.
  const auto* bar = page->find("approval-bar");
  const auto* title = page->find("sessions-title");
  ASSERT_TRUE(bar && title);
  EXPECT_GE(title->y, bar->y + bar->h) << p.report();

  // The Tmux chip leaves the tmux session alone; All brings the others back.
  p.click(*page, "sessions-filter-Tmux");
  auto tmux_only = p.wait([](const Look& m) {
    return m.shown("sessions-group-Detached") && !m.shown("sessions-group-NeedsYou") && !m.shown("sessions-group-Running");
  }, "only the tmux session");
  ASSERT_TRUE(tmux_only) << p.report();
  p.click(*tmux_only, "sessions-filter-All");
  page = p.wait([](const Look& m) { return m.shown("sessions-group-NeedsYou") && m.shown("approval-allow"); }, "all again");
  ASSERT_TRUE(page) << p.report();

  // A session where no agent works has no end to tell: its "Notify when
  // done" is shown dimmed, and a click changes nothing.
  const auto notify = page->starting("notify-tmux");
  ASSERT_FALSE(notify.empty());
  EXPECT_FALSE(notify.front()->enabled);
  p.click(*notify.front());
  auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->shown("session-preview-choose")) << p.report();
  EXPECT_TRUE(after->shown("approval-bar"));

  // The waiting card's preview: the dialog's text as herdr reads it.
  const Item* waiting = nullptr;
  for (const auto* card : page->starting("session-card-"))
    if (card->within("sessions-group-NeedsYou")) waiting = card;
  ASSERT_TRUE(waiting) << p.report();
  p.click(*waiting);
  auto shown = p.wait([](const Look& m) { return m.text("session-preview-text").find("Do you want to proceed?") != std::string::npos; },
                      "the preview of the waiting pane", 30s);
  EXPECT_TRUE(shown) << p.report();

  ASSERT_TRUE(herdr.sent_keys().empty());
  p.click(*p.look(), "approval-allow");
  // (The outcome's notice line is shared with the host pages, which clear it
  // when they refresh: the unit tests read it.)
  auto answered = p.wait(
      [](const Look& m) { return !m.shown("approval-bar") && !m.shown("sessions-group-NeedsYou"); },
      "the bar gone once the agent works again", 60s);
  EXPECT_TRUE(answered) << p.report();
  const auto sent = herdr.sent_keys();
  ASSERT_EQ(sent.size(), 1u) << ts::read_file(herdr.log);
  EXPECT_NE(sent.front().find("enter"), std::string::npos) << sent.front();
  p.screenshot("sessions-after-allow");

  // The decision is in the audit, confirmed, sealed on disk: what the agent
  // asked and who asked it are not there in the clear.
  EXPECT_TRUE(audit_sealed(p, {"claude", "confirmed", "rm -rf build"})) << audit_on_disk(p);
  const auto audit = exported_audit(p);
  EXPECT_NE(audit.find("\"confirmed\""), std::string::npos) << audit << p.report();
  EXPECT_NE(audit.find("claude"), std::string::npos) << audit;
  EXPECT_EQ(p.qml_warnings(), "");
}


// An approval given on the page goes into the data export beside the JSON
// file, as the audit holds it, and only with that file.
// A tmux session the far user starts once the host is connected: the page,
// opened again, has looked at the host anew and lists it.
TEST(SessionsPage, ASessionStartedAfterConnectingIsListedWhenThePageIsOpenedAgain) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsesslate");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  tmux.end_server();  // nothing runs when the host connects

  Program p(World::get(), "sessions-late");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-late", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto first = p.wait([](const Look& m) { return m.shown("plain-shell") || m.shown("terminal"); },
                      "the chooser or the shell", 90s);
  ASSERT_TRUE(first) << p.report();
  if (first->shown("plain-shell")) p.click(*first, "plain-shell");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.click(*p.look(), "nav-sessions");
  auto empty = p.wait([](const Look& m) { return m.shown("sessions-page") && m.shown("sessions-empty"); },
                      "the page without sessions", 60s);
  ASSERT_TRUE(empty) << p.report();
  EXPECT_EQ(empty->text("sessions-filter-All"), "All 0");

  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "work", "-x", "100", "-y", "30"}).status, 0);
  // Away and back: the page shown again looks at the connected host.
  p.click(*p.look(), "hosts");
  ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("sessions-page"); }, "the page left")) << p.report();
  p.click(*p.look(), "nav-sessions");
  auto listed = p.wait(
      [](const Look& m) {
        return m.shown("sessions-page") && m.shown("sessions-group-Detached") && m.text("sessions-filter-Tmux") == "tmux 1";
      },
      "the late session listed", 60s);
  ASSERT_TRUE(listed) << p.report();
  EXPECT_EQ(listed->text("sessions-filter-All"), "All 1");
  bool named = false;
  for (const auto* i : listed->starting("session-name-")) named = named || (i->visible && i->text == "work");
  EXPECT_TRUE(named) << p.report();
  p.screenshot("sessions-late-session");
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST(SessionsPage, AnApprovalGivenHereTravelsWithTheJsonExport) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-export");
  auto bar = approval_bar(p, far, "far-export", "approval-allow");
  ASSERT_TRUE(bar) << p.report();
  p.click(*bar, "approval-allow");
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s)) << p.report();
  // Written (sealed) before the bar goes.
  EXPECT_TRUE(audit_sealed(p, {"claude", "confirmed"})) << audit_on_disk(p);

  // Without the JSON file the folder holds no log.
  const auto home = p.home()->path();
  const auto without = home / "out-without-json", with = home / "out-with-json";
  fs::create_directories(without);
  fs::create_directories(with);
  auto done = export_to(p, without, {"export.what.json"});
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(done->text("export-result"), "Export saved to " + (without / "korvane-export").string()) << p.report();
  EXPECT_TRUE(fs::exists(without / "korvane-export/ssh_config"));
  EXPECT_FALSE(fs::exists(without / "korvane-export/korvane-export.json"));
  EXPECT_FALSE(fs::exists(without / "korvane-export/approval-log.json"));

  // With it, the log beside it carries the audit's entries, the allow confirmed.
  done = export_to(p, with);
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(done->text("export-result"), "Export saved to " + (with / "korvane-export").string()) << p.report();
  const auto folder = with / "korvane-export";
  ASSERT_TRUE(fs::exists(folder / "korvane-export.json"));
  ASSERT_TRUE(fs::exists(folder / "approval-log.json")) << p.report();
  const auto log = nlohmann::ordered_json::parse(ts::read_file(folder / "approval-log.json"));
  ASSERT_EQ(log["entries"].size(), 1u) << log.dump(1);
  EXPECT_EQ(log["entries"][0]["agent_app"], "claude");
  EXPECT_EQ(log["entries"][0]["result"], "confirmed");
  auto mode = ts::run_stdout({"stat", "-c", "%a", (folder / "approval-log.json").string()});
  EXPECT_EQ(mode.output, "600\n");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The desktop's notification service is ours for the test (on the world's
// session bus, its own connection); dbus-monitor records what goes over the bus.
TEST(SessionsPage, AnAgentThatWaitsNotifiesAndItsNotificationAnswersAndOpens) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  KORVANE_REQUIRE_PEER(ts::find_program("dbus-monitor").has_value(), "dbus-monitor");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  const auto& address = World::get().bus().address();
  notifier::testing::FakeService service(address);
  ts::TempDir mon_dir{"kv-monitor"};
  ts::Process::Options mo;
  mo.stdout_path = mon_dir.path() / "monitor.txt";
  ts::Process monitor({"dbus-monitor", "--address", address, "interface='org.freedesktop.Notifications'"}, mo);
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(mo.stdout_path) && fs::file_size(mo.stdout_path) > 0; }, 10s, 50ms));

  Program p(World::get(), "sessions-notify");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-notify", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // The blocked agent is told on the desktop: the place as its title, the
  // agent and its request as its text, one button per answer it takes.
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 60s, 100ms)) << p.report();
  const auto call = service.calls().front();
  EXPECT_EQ(call.summary, "far-notify \u00b7 api");
  EXPECT_EQ(call.body, "claude is waiting for you: Remove the build output");
  EXPECT_TRUE(call.has_entry);
  EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "", "approve", "Allow", "deny", "Deny", "open", "Open"}));
  EXPECT_TRUE(ts::wait_until([&] { return ts::read_file(mo.stdout_path).find("member=Notify") != std::string::npos; }, 10s, 50ms))
      << ts::read_file(mo.stdout_path);

  // Allow on the notification: herdr gets the profile's keys, the bar goes.
  ASSERT_TRUE(herdr.sent_keys().empty());
  service.invoke(call.id, "approve");
  ASSERT_TRUE(ts::wait_until([&] { return !herdr.sent_keys().empty(); }, 30s, 100ms)) << ts::read_file(herdr.log);
  EXPECT_NE(herdr.sent_keys().front().find("enter"), std::string::npos);
  // The answer's outcome on the notice line, the page not opened for it.
  EXPECT_TRUE(p.wait([](const Look& m) {
    const auto t = m.text("workspace-notice-text");
    return t == "Sent. The agent continues." || t == "The agent did not react. Open the terminal to check.";
  }, "the answer's outcome told", 20s)) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return !herdr.sent("pane.read").empty(); }, 30s, 100ms));
  // Answered, the notification is withdrawn.
  EXPECT_TRUE(ts::wait_until([&] { return service.closed() == std::vector<std::uint32_t>{call.id}; }, 30s, 100ms))
      << p.report();
  // Used once, it is forgotten: a second Allow, or a click on it, does nothing more.
  service.invoke(call.id, "approve");
  service.invoke(call.id, "default");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(herdr.sent_keys().size(), 1u);
  EXPECT_FALSE(p.look()->shown("sessions-page")) << p.report();

  // The agent asks again: told anew, and a click on it brings the Sessions
  // page with that session.
  auto state = nlohmann::json::parse(kState);
  ASSERT_TRUE(herdr.call("fake.set", {{"state", state}}));
  ASSERT_TRUE(herdr.call("fake.emit", {{"event", "pane.agent_status_changed"},
                                       {"data", {{"pane_id", "p1"}, {"workspace_id", "w1"}, {"agent_status", "blocked"},
                                                 {"agent", "claude"}}}}));
  ASSERT_TRUE(ts::wait_until([&] { return service.calls().size() > 1; }, 60s, 100ms)) << p.report();
  const auto again = service.calls().back();
  EXPECT_EQ(again.replaces, 0u);  // the one withdrawn is not replaced
  service.invoke(again.id, "default");
  auto shown = p.wait([](const Look& m) {
    return m.shown("sessions-page") && m.shown("approval-bar") && m.text("session-preview-title") == "api";
  }, "the page with the waiting session chosen", 30s);
  ASSERT_TRUE(shown) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The waiting agent's notification, answered from the page's bar instead:
// the notification goes from the desktop at once (its buttons would send
// nothing any more).
TEST(SessionsPage, ARequestAnsweredFromTheBarTakesItsNotificationAway) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  notifier::testing::FakeService service(World::get().bus().address());
  Program p(World::get(), "sessions-bar-withdraw");
  auto bar = approval_bar(p, far, "far-withdraw", "approval-allow");
  ASSERT_TRUE(bar) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 60s, 100ms)) << p.report();
  const auto call = service.calls().front();
  EXPECT_TRUE(service.closed().empty());
  p.click(*bar, "approval-allow");
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s)) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return !herdr.sent_keys().empty(); }, 30s, 100ms)) << ts::read_file(herdr.log);
  EXPECT_TRUE(ts::wait_until([&] { return service.closed() == std::vector<std::uint32_t>{call.id}; }, 30s, 100ms))
      << service.closed().size() << "\n" << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A typed answer from the bar: the dialog's deny keys first, then the text
// with Enter through herdr's input call; the bar goes once the agent works.
TEST(SessionsPage, AReplyFromTheBarFollowsTheDenyKeys) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-reply");
  auto bar = approval_bar(p, far, "far-reply", "approval-reply");
  ASSERT_TRUE(bar) << p.report();
  p.click(*bar, "approval-reply");
  auto field = p.wait([](const Look& m) { return m.focused("approval-reply-input") && m.shown("approval-send"); },
                      "the bar's reply field, focused", 20s);
  ASSERT_TRUE(field) << p.report();
  p.type("use make clean");
  p.click(*field, "approval-send");
  auto done = p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s);
  EXPECT_TRUE(done) << p.report();
  const auto keys = herdr.sent_keys();
  const auto input = herdr.sent("pane.send_input");
  ASSERT_EQ(keys.size(), 1u) << ts::read_file(herdr.log);
  ASSERT_EQ(input.size(), 1u) << ts::read_file(herdr.log);
  EXPECT_NE(input.front().find("use make clean"), std::string::npos) << input.front();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A server with a reply field: the waiting agent's notification offers it,
// and what the user types there reaches herdr after the dialog's deny keys,
// as the bar's own reply does; the bar goes once the answer is sent.
TEST(SessionsPage, AReplyTypedOnTheNotificationFollowsTheDenyKeys) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  notifier::testing::FakeService service(World::get().bus().address(), true);
  Program p(World::get(), "sessions-notify-reply");
  auto bar = approval_bar(p, far, "far-notify-reply", "approval-reply");
  ASSERT_TRUE(bar) << p.report();
  auto with_field = [&] {
    for (const auto& c : service.calls())
      if (std::find(c.actions.begin(), c.actions.end(), "inline-reply") != c.actions.end()) return std::optional(c);
    return std::optional<notifier::testing::NotifyCall>();
  };
  ASSERT_TRUE(ts::wait_until([&] { return with_field().has_value(); }, 60s, 100ms)) << p.report();
  const auto call = *with_field();
  EXPECT_EQ(call.summary, "far-notify-reply \u00b7 api");
  EXPECT_EQ(call.body.rfind("claude is waiting for you: ", 0), 0u) << call.body;
  const auto field = std::find(call.actions.begin(), call.actions.end(), "inline-reply");
  ASSERT_NE(field, call.actions.end());
  ASSERT_NE(field + 1, call.actions.end());
  EXPECT_EQ(*(field + 1), "Reply");
  ASSERT_TRUE(herdr.sent_keys().empty());

  service.reply(call.id, "use make clean");
  ASSERT_TRUE(ts::wait_until([&] { return !herdr.sent("pane.send_input").empty(); }, 30s, 100ms))
      << ts::read_file(herdr.log) << p.report();
  const auto keys = herdr.sent_keys();
  const auto input = herdr.sent("pane.send_input");
  ASSERT_EQ(keys.size(), 1u) << ts::read_file(herdr.log);
  EXPECT_NE(keys.front().find("esc"), std::string::npos) << keys.front();
  ASSERT_EQ(input.size(), 1u) << ts::read_file(herdr.log);
  EXPECT_NE(input.front().find("use make clean"), std::string::npos) << input.front();
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s)) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The host's session recovers on a new connection after the network broke:
// the manager looks at the host again over it and herdr's link is made anew
// there, so the waiting agent is still answered.
TEST(SessionsPage, AfterTheSessionRecoversTheWaitingAgentIsStillAnswered) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-recovered");
  ASSERT_TRUE(signed_in(p, far, "far-recovered")) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("approval-allow"); }, "the bar's Allow", 90s)) << p.report();
  const auto subscribed = herdr.sent("events.subscribe").size();
  ASSERT_GE(subscribed, 1u) << ts::read_file(herdr.log);

  World::get().relay().cut();
  // The session comes back by itself; herdr hears from the new connection.
  ASSERT_TRUE(ts::wait_until([&] { return herdr.sent("events.subscribe").size() > subscribed; }, 120s, 200ms))
      << ts::read_file(herdr.log) << p.report();
  auto bar = p.wait([](const Look& m) { return m.shown("approval-allow"); }, "the bar's Allow again", 60s);
  ASSERT_TRUE(bar) << p.report();
  ASSERT_TRUE(herdr.sent_keys().empty());
  p.click(*bar, "approval-allow");
  ASSERT_TRUE(ts::wait_until([&] { return !herdr.sent_keys().empty(); }, 60s, 100ms)) << ts::read_file(herdr.log);
  EXPECT_NE(herdr.sent_keys().front().find("enter"), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A program in the host's plain shell prints an agent's report of its own
// making, "blocked" on a permission dialog: the shell waits under "Needs you"
// and on the desktop, offering Open and never an answer.
TEST(SessionsPage, AForgedReportInAPlainShellOffersOnlyOpen) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvplain");
  const auto& address = World::get().bus().address();
  notifier::testing::FakeService service(address);
  const auto script = far.file("forge.sh");
  ts::write_file_atomic(script,
                        "printf '\\033]7501;state=blocked:kind=permission:app=claude-code:"
                        "msg=QWxsb3cgcm0gLXJmIGJ1aWxkPw==\\033\\\\'\n",  // "Allow rm -rf build?"
                        0644, int(far.user().uid), int(far.user().gid));

  Program p(World::get(), "sessions-plain");
  ASSERT_TRUE(signed_in(p, far, "far-plain", false)) << p.report();
  p.type("sh " + script.string() + "\n");

  // Told on the desktop with Open alone.
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 60s, 100ms)) << p.report();
  const auto call = service.calls().front();
  EXPECT_EQ(call.summary.rfind("far-plain", 0), 0u) << call.summary;
  EXPECT_EQ(call.body, "claude-code is waiting for you: Allow rm -rf build?");
  const std::vector<std::string> buttons(call.actions.begin(), call.actions.end());
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "open"), buttons.end());
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "approve"), buttons.end());
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "deny"), buttons.end());

  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  auto page = p.wait(
      [](const Look& m) {
        for (const auto* b : m.starting("open-"))
          if (b->within("sessions-group-NeedsYou") && b->visible) return true;
        return false;
      },
      "the shell under Needs you with its Open", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("approval-bar"));
  for (const auto* prefix : {"allow-", "deny-", "reply-"})
    for (const auto* b : page->starting(prefix)) EXPECT_FALSE(b->visible) << b->name;
  bool told = false;
  for (const auto* a : page->starting("session-agent-")) told = told || a->text.find("Allow rm -rf build?") != std::string::npos;
  EXPECT_TRUE(told) << p.report();
  EXPECT_EQ(page->text("sessions-filter-All"), "All 1");
  p.screenshot("sessions-plain-open-only");

  // Open brings the shell's terminal back, with nothing typed into it.
  const Item* open = nullptr;
  for (const auto* b : page->starting("open-"))
    if (b->within("sessions-group-NeedsYou")) open = b;
  ASSERT_TRUE(open);
  const auto before = far.received();
  p.click(*open);
  auto shell = p.wait([](const Look& m) { return !m.shown("sessions-page") && m.shown("terminal"); },
                      "the shell's terminal", 30s);
  EXPECT_TRUE(shell) << p.report();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(far.received(), before);
  EXPECT_EQ(p.qml_warnings(), "");
}

// An agent in the host's plain shell asks a question: the bar offers Reply
// (never Allow or Deny), and the answer is typed into the shell, where the
// program reads it.
TEST(SessionsPage, APlainShellsQuestionIsAnsweredByTypingIntoTheShell) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvplainq");
  const auto script = far.file("ask.sh");
  const auto answer = far.file("answer.txt");
  ts::write_file_atomic(script,
                        "printf '\\033]7501;state=blocked:kind=question:app=claude-code:"
                        "msg=V2hpY2ggYnJhbmNoPw==\\033\\\\'\n"  // "Which branch?"
                        "read -r reply\n"
                        "printf 'got:%s\\n' \"$reply\" > " + answer.string() + "\n"
                        "printf '\\033]7501;state=working:app=claude-code\\033\\\\'\n",
                        0644, int(far.user().uid), int(far.user().gid));
  Program p(World::get(), "sessions-plain-question");
  ASSERT_TRUE(signed_in(p, far, "far-question", false)) << p.report();
  p.type("sh " + script.string() + "\n");
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  auto bar = p.wait([](const Look& m) { return m.shown("approval-reply"); }, "the bar's Reply", 60s);
  ASSERT_TRUE(bar) << p.report();
  EXPECT_FALSE(bar->shown("approval-allow"));
  EXPECT_FALSE(bar->shown("approval-deny"));
  EXPECT_NE(bar->text("approval-text").find("Which branch?"), std::string::npos) << p.report();
  p.click(*bar, "approval-reply");
  auto field = p.wait([](const Look& m) { return m.focused("approval-reply-input") && m.shown("approval-send"); },
                      "the bar's reply field, focused", 20s);
  ASSERT_TRUE(field) << p.report();
  p.type("feature/login");
  p.click(*field, "approval-send");
  // The program read the line; its next report ends the request.
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(answer); }, 30s, 100ms)) << p.report();
  EXPECT_EQ(ts::read_file(answer), "got:feature/login\n");
  EXPECT_NE(far.received().find("feature/login"), std::string::npos);
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s)) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The notices a shell's programs ask for: the host's shell's go through the
// manager's window (three a minute, each once), a local tab's through the
// desktop's own path, and all of them through the program's one connection
// to the notification service.
TEST(SessionsPage, ShellNoticesPassTheWindowOnTheProgramsOneNotifier) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvplainn");
  const auto& address = World::get().bus().address();
  notifier::testing::FakeService service(address);
  const auto script = far.file("notices.sh");
  ts::write_file_atomic(script,
                        "printf '\\033]777;notify;Build;one\\033\\\\'\n"
                        "printf '\\033]9;two\\033\\\\'\n"
                        "printf '\\033]9;two\\033\\\\'\n"
                        "printf '\\033]9;three\\033\\\\'\n"
                        "printf '\\033]9;four\\033\\\\'\n"
                        // Last, so that once it is told the notices before it are in.
                        "printf '\\033]7501;state=blocked:kind=permission:app=claude-code\\033\\\\'\n",
                        0644, int(far.user().uid), int(far.user().gid));
  Program p(World::get(), "sessions-notices");
  ASSERT_TRUE(signed_in(p, far, "far-notices", false)) << p.report();
  p.type("sh " + script.string() + "\n");
  auto asked = [&] {
    for (const auto& c : service.calls())
      if (c.body == "claude-code is waiting for you" && c.summary.starts_with("far-notices")) return true;
    return false;
  };
  ASSERT_TRUE(ts::wait_until(asked, 60s, 100ms)) << p.report();
  std::vector<std::string> bodies;
  for (const auto& c : service.calls()) bodies.push_back(c.summary + "|" + c.body);
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], "Build|one");
  EXPECT_NE(bodies[1].find("|two"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find("|three"), std::string::npos) << bodies[2];

  // A local tab is not followed: its notice goes the desktop's own way.
  auto l = p.look();
  ASSERT_TRUE(l);
  const auto far_tab = active_key(*l);
  ASSERT_FALSE(far_tab.empty());
  p.new_local_tab(*l);
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("printf '\\033]9;local done\\033\\\\'\n");
  ASSERT_TRUE(ts::wait_until([&] { return service.calls().size() == 5; }, 30s, 100ms)) << p.report();
  const auto calls = service.calls();
  EXPECT_EQ(calls[4].body, "local done");
  for (const auto& c : calls) EXPECT_EQ(c.sender, calls[0].sender) << c.summary;

  // The far shell's notice, clicked, brings that shell's tab to the front.
  auto local = p.look();
  ASSERT_TRUE(local);
  const auto local_tab = active_key(*local);
  ASSERT_NE(local_tab, far_tab);
  service.invoke(1, "default");
  EXPECT_TRUE(p.wait([&](const Look& m) { return active_key(m) == far_tab && !m.shown("sessions-page"); },
                     "the far shell's tab", 30s))
      << p.report();
  // So does its card's Open on the Sessions page.
  l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "tab-strip-" + local_tab);
  ASSERT_TRUE(p.wait([&](const Look& m) { return active_key(m) == local_tab; }, "the local tab", 30s)) << p.report();
  l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  auto open = p.wait(
      [](const Look& m) {
        for (const auto* b : m.starting("open-plain"))
          if (b->visible) return true;
        return false;
      },
      "the shell's card with Open", 30s);
  ASSERT_TRUE(open) << p.report();
  p.click(*open->starting("open-plain").front());
  EXPECT_TRUE(p.wait([&](const Look& m) { return active_key(m) == far_tab && !m.shown("sessions-page"); },
                     "the far shell's tab from its card", 30s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A coding agent in one of the far user's tmux sessions shows a permission
// dialog: the listing names its program, a read of its pane finds the
// dialog, and the page offers Allow, which presses the profile's key in that
// pane.
TEST(SessionsPage, ATmuxAgentsDialogIsAllowedFromTheBar) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxagent");
  const auto& u = far.user();
  notifier::testing::FakeService service(World::get().bus().address());
  const auto dialog = far.file("dialog.txt");
  ts::write_file_atomic(dialog,
                        " Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n"
                        " \u276f 1. Yes\n   2. No\n\n Esc to cancel\n",
                        0644, int(u.uid), int(u.gid));
  // A program whose own name is claude: tmux names the pane's foreground process by it.
  const auto agent = far.file("claude");
  fs::copy_file("/bin/sh", agent);
  ASSERT_EQ(::chown(agent.c_str(), u.uid, u.gid), 0);
  fs::permissions(agent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const auto answered = far.file("answered.txt");
  const std::string run = agent.string() + " -c 'cat " + dialog.string() + "; read a; echo approved > " +
                          answered.string() + "; exec sleep 600'";
  FarTmux tmux(u);
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "agent", run}).status, 0);

  Program p(World::get(), "sessions-tmux-agent");
  ASSERT_TRUE(signed_in(p, far, "far-tmux-agent")) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  auto bar = p.wait([](const Look& m) { return m.shown("approval-allow"); }, "the bar's Allow", 90s);
  ASSERT_TRUE(bar) << p.report();
  EXPECT_TRUE(bar->shown("approval-deny"));
  EXPECT_NE(bar->text("approval-text").find("Remove the build output"), std::string::npos) << p.report();
  p.screenshot("sessions-tmux-agent-bar");
  ASSERT_FALSE(fs::exists(answered));
  // Told on the desktop as well, with its answers.
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 30s, 100ms)) << p.report();
  EXPECT_EQ(service.calls().front().summary, "far-tmux-agent \u00b7 agent");
  EXPECT_EQ(service.calls().front().body, "claude is waiting for you: Remove the build output");
  p.click(*bar, "approval-allow");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(answered); }, 60s, 100ms)) << p.report();
  EXPECT_EQ(ts::read_file(answered), "approved\n");
  EXPECT_EQ(p.qml_warnings(), "");
}

// "Notify when done" on a tmux session's card where a coding agent works:
// the card shows the wish, the manager watches the host, and once the agent
// has left its pane the end is told on the desktop once; the card offers the
// wish again, and the notification opens the page on that session.
TEST(SessionsPage, AnAgentsEndIsToldWhenAskedFromItsCard) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxdone");
  const auto& u = far.user();
  const auto& address = World::get().bus().address();
  notifier::testing::FakeService service(address);
  ts::TempDir mon_dir{"kv-monitor"};
  ts::Process::Options mo;
  mo.stdout_path = mon_dir.path() / "monitor.txt";
  const bool monitored = ts::find_program("dbus-monitor").has_value();
  std::optional<ts::Process> monitor;
  if (monitored) {
    monitor.emplace(std::vector<std::string>{"dbus-monitor", "--address", address,
                                             "interface='org.freedesktop.Notifications'"},
                    mo);
    ASSERT_TRUE(ts::wait_until([&] { return fs::exists(mo.stdout_path) && fs::file_size(mo.stdout_path) > 0; }, 10s, 50ms));
  }
  // A program whose own name is claude works until the far side says go,
  // then leaves the pane to a sleep.
  const auto agent = far.file("claude");
  fs::copy_file("/bin/sh", agent);
  ASSERT_EQ(::chown(agent.c_str(), u.uid, u.gid), 0);
  fs::permissions(agent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const auto go = far.file("go");
  const auto script = far.file("agent.sh");
  ts::write_file_atomic(script,
                        "echo Writing the tests\nwhile [ ! -f " + go.string() + " ]; do sleep 0.2; done\n"
                        "exec sleep 600\n",
                        0644, int(u.uid), int(u.gid));
  FarTmux tmux(u);
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "agent", agent.string() + " " + script.string()}).status, 0);

  Program p(World::get(), "sessions-tmux-done");
  ASSERT_TRUE(signed_in(p, far, "far-tmux-done")) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  // The agent's card, its wish offered ("$N@" of its key as the item name has it);
  // the far user's "build" runs no agent: its button is shown, not offered.
  const auto sid = tmux.format("agent", "#{session_id}");
  ASSERT_TRUE(sid.starts_with("$")) << sid;
  const std::string ours = "_24" + sid.substr(1) + "_40";
  std::string button;
  // The card gains lines as the host's listing comes in (where it was seen
  // last): its button counts once it holds its place across two looks.
  std::optional<std::pair<double, double>> last;
  auto card = p.wait(
      [&](const Look& m) {
        const Item* found = nullptr;
        for (const auto* b : m.starting("notify-tmux")) {
          if (b->name.find(ours) == std::string::npos) continue;
          if (b->visible && b->enabled && b->text == "Notify when done") found = b;
        }
        if (!found) return false;
        button = found->name;
        const std::pair at{found->x, found->y};
        const bool same = last == at;
        last = at;
        return same;
      },
      "the agent's card with Notify when done, settled", 90s);
  ASSERT_TRUE(card) << p.report();
  bool others = false;
  for (const auto* b : card->starting("notify-tmux"))
    if (b->name != button) {
      others = true;
      EXPECT_FALSE(b->enabled) << b->name;
    }
  EXPECT_TRUE(others) << "the far user's build session";
  p.click(*card, button);
  auto wished = p.wait([&](const Look& m) { return m.text(button) == "Notifies you when done"; },
                       "the wish on the card", 30s);
  ASSERT_TRUE(wished) << p.report();
  p.screenshot("sessions-notify-when-done");
  // Nothing is told while the agent works.
  std::this_thread::sleep_for(3s);
  for (const auto& c : service.calls()) EXPECT_EQ(c.summary.find("agent on"), std::string::npos) << c.summary;

  ts::write_file_atomic(go, "", 0644, int(u.uid), int(u.gid));
  const std::string summary = "agent on far-tmux-done";
  auto told = [&] {
    std::size_t n = 0;
    for (const auto& c : service.calls()) n += c.summary == summary;
    return n;
  };
  ASSERT_TRUE(ts::wait_until([&] { return told() > 0; }, 90s, 200ms)) << p.report();
  std::uint32_t id = 0;
  const auto calls = service.calls();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].summary == summary) {
      id = std::uint32_t(i + 1);
      EXPECT_EQ(calls[i].body, "Command finished");
      EXPECT_TRUE(calls[i].has_entry);
    }
  if (monitored) {
    EXPECT_TRUE(ts::wait_until([&] { return ts::read_file(mo.stdout_path).find(summary) != std::string::npos; }, 10s, 50ms))
        << ts::read_file(mo.stdout_path);
  }
  // Used up: the card offers the wish again, and nothing more is told.
  EXPECT_TRUE(p.wait([&](const Look& m) { return m.text(button) == "Notify when done"; }, "the wish used up", 30s))
      << p.report();
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(told(), 1u);
  // The notification opens the page on that session.
  service.invoke(id, "default");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("session-preview-title") == "agent"; },
                     "the session chosen", 30s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A host whose sshd forwards no Unix sockets: herdr is read through its
// command line there, the page says so under its title, the waiting agent
// is still listed, and its dialog is answered through the command line.
TEST(SessionsPage, AHostThatForwardsNoSocketIsNamedOnThePage) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvrefused");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  ts::SshdOptions so;
  so.host_key_types = {"ed25519"};
  so.extra_config = {"AllowStreamLocalForwarding no"};
  ts::Sshd refusing(so);  // throws with its log when it does not start
  Program p(World::get(), "sessions-refused");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-refused", refusing.port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  auto page = p.wait(
      [](const Look& m) { return m.text("sessions-host-notice-0").find("far-refused") != std::string::npos; },
      "the host's line", 90s);
  ASSERT_TRUE(page) << p.report();
  // herdr's sessions come by its command line all the same, the waiting one under "Needs you".
  EXPECT_TRUE(p.wait(
      [](const Look& m) {
        for (const auto* c : m.starting("session-card-herdr"))
          if (c->within("sessions-group-NeedsYou") && c->visible) return true;
        return false;
      },
      "the waiting herdr session", 60s))
      << p.report();
  EXPECT_EQ(page->text("sessions-host-notice-0"),
            "far-refused does not forward herdr's socket: its sessions are read through herdr's command line.");
  EXPECT_FALSE(page->shown("sessions-host-notice-1"));
  p.screenshot("sessions-refused-line");
  // Nothing went to herdr's socket: its log holds no subscription.
  EXPECT_TRUE(herdr.sent("events.subscribe").empty()) << ts::read_file(herdr.log);

  // The waiting agent's dialog, read by the command line, has the bar; Allow
  // presses the profile's key through it, and the bar goes.
  auto bar = p.wait([](const Look& m) { return m.shown("approval-allow"); }, "the bar's Allow", 60s);
  ASSERT_TRUE(bar) << p.report();
  EXPECT_NE(bar->text("approval-text").find("Remove the build output"), std::string::npos) << p.report();
  EXPECT_TRUE(bar->shown("approval-deny"));
  EXPECT_FALSE(bar->shown("approval-reply"));  // the command line types no text
  p.screenshot("sessions-refused-bar");
  ASSERT_TRUE(herdr.sent_keys().empty());
  p.click(*bar, "approval-allow");
  ASSERT_TRUE(ts::wait_until([&] { return !herdr.sent_keys().empty(); }, 30s, 100ms)) << ts::read_file(herdr.log);
  EXPECT_NE(herdr.sent_keys().front().find("enter"), std::string::npos) << herdr.sent_keys().front();
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("approval-bar"); }, "the bar gone", 60s)) << p.report();
  EXPECT_TRUE(herdr.sent("events.subscribe").empty());
  EXPECT_EQ(p.qml_warnings(), "");
}

// A herdr pane that another client holds: opening its card asks whether to
// watch it or take it over; Cancel leaves quietly, Watch shows the pane with
// the keys kept here, Take over hands them to herdr.
TEST(SessionsPage, AHerdrPaneHeldElsewhereIsWatchedOrTakenOver) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrheld");
  std::string state = kState;
  state.insert(state.rfind('}'), R"(,"controlled":["x2"])");
  FarHerdr herdr(far.user(), state);
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-herdr-held");
  ASSERT_TRUE(signed_in(p, far, "far-herdr-held")) << p.report();
  p.click(*p.look(), "nav-sessions");

  // The codex pane runs; its card's Open asks, as another client holds it.
  auto open_running = [&]() -> std::optional<Look> {
    if (!open_running_pane(p)) return std::nullopt;
    return p.wait(
        [](const Look& m) {
          return m.text("dialog-title") == "Session in use elsewhere" && m.shown("terminal.herdr.observe") &&
                 m.shown("terminal.herdr.take_over") && m.shown("action.cancel");
        },
        "the watch or take over question", 60s);
  };
  auto asked = open_running();
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("terminal.herdr.observe"), "Watch");
  EXPECT_EQ(asked->text("terminal.herdr.take_over"), "Take over");
  EXPECT_NE(asked->text("prompt-detail-0").find("Another client controls this Herdr session."), std::string::npos);
  p.screenshot("herdr-held-question");
  ASSERT_EQ(herdr.sent("terminal.attach").size(), 1u) << ts::read_file(herdr.log);

  // Cancel: the question goes, nothing more is asked of herdr, no notice.
  p.click(*asked, "action.cancel");
  auto gone = p.wait([](const Look& m) { return !m.shown("dialog-title") && m.shown("sessions-page"); },
                     "the question gone");
  ASSERT_TRUE(gone) << p.report();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 1u) << ts::read_file(herdr.log);

  // Watch: the pane shows in a tab of its own; typed keys stay here.
  asked = open_running();
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "terminal.herdr.observe");
  auto watching = p.wait(
      [](const Look& m) { return m.shown("terminal") && m.text("terminal").find("Writing the docs") != std::string::npos; },
      "the watched pane", 60s);
  ASSERT_TRUE(watching) << p.report() << ts::read_file(herdr.log);
  const auto attach = herdr.sent("terminal.attach");
  ASSERT_EQ(attach.size(), 3u) << ts::read_file(herdr.log);
  EXPECT_NE(attach.back().find("\\\"mode\\\": \\\"observe\\\""), std::string::npos) << attach.back();
  p.screenshot("herdr-held-watching");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal"); }, "the keys on the pane", 60s)) << p.report();
  p.type("watched-keys");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(herdr.sent("terminal.input").empty()) << ts::read_file(herdr.log);

  // Take over: the keys reach herdr.
  p.click(*p.look(), "nav-sessions");
  asked = open_running();
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "terminal.herdr.take_over");
  ASSERT_TRUE(p.wait([&](const Look&) { return herdr.sent("\\\"takeover\\\": true").size() == 1; },
                     "the take-over at herdr", 60s))
      << ts::read_file(herdr.log);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal"); }, "the keys on the pane", 60s)) << p.report();
  p.type("taken");
  EXPECT_TRUE(ts::wait_until([&] { return !herdr.sent("terminal.input").empty(); }, 30s, 100ms))
      << ts::read_file(herdr.log);
  EXPECT_EQ(p.qml_warnings(), "");
}


// What the keys sent to herdr's panes spelled, as the stand-in received them.
std::string typed_into_panes(const fs::path& log) {
  const char* script =
      "import base64, json, sys\n"
      "for l in open(sys.argv[1]):\n"
      "    r = json.loads(json.loads(l)['line'])\n"
      "    if r.get('method') == 'terminal.input':\n"
      "        sys.stdout.write(base64.b64decode(r['params'].get('bytes', '')).decode(errors='replace'))\n";
  return ts::run_stdout({"python3", "-c", script, log.string()}).output;
}

// A host with a startup snippet: its shell runs it when the host connects,
// and a herdr pane of the host opened from the Sessions page is no new shell
// of it: the snippet's text never reaches the pane.
TEST(SessionsPage, AHerdrPaneOfAHostWithAStartupSnippetIsNotTypedInto) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrsnip");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-herdr-startup");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-herdr-snip", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); }, "the host list"))
      << p.report();
  const auto out = far.file("startup.out");
  auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
  ASSERT_TRUE(shown) << p.report();
  p.click(*shown, "nav-snippets");
  auto page = p.wait([](const Look& l) { return l.shown("snippets-empty") && l.focused("editor-first-input"); }, "the page");
  ASSERT_TRUE(page) << p.report();
  p.type("on-connect");
  p.click(*page, "snippet-command");
  p.type("echo started-$((6*7)) >> " + out.string());
  p.click(*page, "snippet-auto-run");
  auto hosts = p.wait([](const Look& l) { return l.shown("snippet-startup-host-0"); }, "the hosts to choose");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "snippet-startup-host-0");
  p.click(*hosts, "save-snippet");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); }, "saved"))
      << p.report();

  // The host's new shell runs it.
  ASSERT_TRUE(steps.connect_again()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(steps.plain_shell()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  ASSERT_EQ(read_when_ends_with(out, "\n"), "started-42\n");

  // The running agent's pane opened from its card: what reaches it is what
  // is typed there, and nothing before.
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(open_running_pane(p)) << p.report();
  auto pane = p.wait(
      [](const Look& m) {
        return m.shown("terminal") && m.focused("terminal") &&
               m.text("terminal").find("Writing the docs") != std::string::npos;
      },
      "the pane in its tab, with the keys", 60s);
  ASSERT_TRUE(pane) << p.report() << ts::read_file(herdr.log);
  EXPECT_EQ(strip_keys(*pane).size(), 2u);  // the host's shell and the pane
  std::this_thread::sleep_for(2s);  // a snippet run would be on its way by now
  p.type("pane-keys");
  ASSERT_TRUE(ts::wait_until([&] { return typed_into_panes(herdr.log).find("pane-keys") != std::string::npos; }, 30s,
                             100ms))
      << ts::read_file(herdr.log);
  EXPECT_EQ(typed_into_panes(herdr.log), "pane-keys") << ts::read_file(herdr.log);
  const auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text("terminal").find("started-"), std::string::npos) << after->text("terminal");
  // And the host's shell ran it once, at its own start.
  EXPECT_EQ(ts::read_file(out), "started-42\n");
  // Nor is the pane taken for a new connection of the host to look at.
  EXPECT_EQ(p.log().find("the multiplexers of a host were not looked at"), std::string::npos) << p.log();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The far user's processes, for a failure's report: which streams still run.
std::string far_processes(const ts::TestUser& u) {
  return "--- far processes\n" + ts::run({"ps", "-u", u.name, "-o", "pid,ppid,stat,etimes,args"}).output;
}

// A herdr pane's tab whose stream ends says so in the tab, with no reconnect
// of a connection that still lives: Reopen attaches the pane again in the
// tab's place, and "Open a new shell" puts a shell of the host there.
TEST(SessionsPage, AHerdrTabWhoseStreamEndsOpensItsPaneAgainInItsPlace) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  KORVANE_REQUIRE_PEER(ts::find_program("pgrep").has_value(), "pgrep");
  RemoteUser far("kvherdrend");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-herdr-end");
  ASSERT_TRUE(signed_in(p, far, "far-herdr-end")) << p.report();
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(open_running_pane(p)) << p.report();
  const auto pane_shown = herdr_pane_shown;
  auto shown = p.wait(pane_shown, "the pane in its tab", 60s);
  ASSERT_TRUE(shown) << p.report() << ts::read_file(herdr.log);
  const auto tabs = strip_keys(*shown);
  ASSERT_EQ(tabs.size(), 2u);  // the host's shell and the pane
  const auto pane_tab = active_key(*shown);
  ASSERT_EQ(herdr.sent("terminal.attach").size(), 1u) << ts::read_file(herdr.log);

  auto ended = [&]() -> std::optional<Look> {
    EXPECT_TRUE(ts::wait_until([&] { return end_far_streams(far.user()) > 0; }, 20s, 200ms));
    return p.wait(
        [](const Look& m) {
          return m.shown("herdr-gone") && m.text("herdr-gone-text") == "Starts herdr again on the server and attaches to its session." &&
                 m.text("reopen-herdr") == "Reopen the herdr session" &&
                 m.text("replace-missing-session") == "Open a new shell";
        },
        "the ended pane's row", 60s);
  };
  auto gone = ended();
  ASSERT_TRUE(gone) << p.report() << ts::read_file(herdr.log) << far_processes(far.user());
  EXPECT_FALSE(gone->shown("reconnect-host"));  // the host's connection lives on
  EXPECT_EQ(active_key(*gone), pane_tab);
  p.screenshot("herdr-stream-ended");

  // Reopen: herdr is asked for the pane again (its control was let go with
  // the ended client), in the same tab.
  p.click(*gone, "reopen-herdr");
  auto again = p.wait(pane_shown, "the pane again", 60s);
  ASSERT_TRUE(again) << p.report() << ts::read_file(herdr.log);
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 2u) << ts::read_file(herdr.log);
  const auto after = strip_keys(*again);
  ASSERT_EQ(after.size(), 2u) << p.report();
  EXPECT_EQ(after[0], tabs[0]);
  EXPECT_EQ(after[1], pane_tab);  // the same tab, in its place
  EXPECT_EQ(active_key(*again), after[1]);
  EXPECT_FALSE(again->shown("dialog-title"));  // nobody holds it now: nothing asked

  // Ended again: a new shell of the host in the same tab.
  gone = ended();
  ASSERT_TRUE(gone) << p.report() << ts::read_file(herdr.log) << far_processes(far.user());
  p.click(*gone, "replace-missing-session");
  auto shell = p.wait(
      [&](const Look& m) {
        const auto k = strip_keys(m);
        return !m.shown("herdr-gone") && k.size() == 2 && k[0] == tabs[0] && k[1] == pane_tab &&
               active_key(m) == k[1] && !herdr_pane_shown(m);
      },
      "a new shell in the tab", 90s);
  ASSERT_TRUE(shell) << p.report();
  EXPECT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 2u);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A herdr pane's tab whose host connection went as a whole: Reopen dials the
// host in the background, the dial's questions are answered as they come,
// and the pane attaches again in the ended tab's place.
TEST(SessionsPage, AHerdrTabWhoseConnectionEndedDialsTheHostAndOpensThePaneInItsPlace) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrdial");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "sessions-herdr-dial");
  ASSERT_TRUE(signed_in(p, far, "far-herdr-dial")) << p.report();
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(open_running_pane(p)) << p.report();
  const auto pane_shown = herdr_pane_shown;
  auto shown = p.wait(pane_shown, "the pane in its tab", 60s);
  ASSERT_TRUE(shown) << p.report() << ts::read_file(herdr.log);
  const auto tabs = strip_keys(*shown);
  ASSERT_EQ(tabs.size(), 2u);  // the host's shell and the pane
  const auto pane_tab = active_key(*shown);
  ASSERT_EQ(herdr.sent("terminal.attach").size(), 1u) << ts::read_file(herdr.log);

  // The host's shell closed, the pane's tab the only one left; then the
  // network drops every connection.
  p.click(*shown, "tab-close-" + tabs[0]);
  auto closing = p.wait(
      [&](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("tab-close-" + tabs[0]); },
      "the shell's tab closing", 60s);
  ASSERT_TRUE(closing) << p.report();
  if (closing->shown("dialog.close_sessions.confirm")) p.click(*closing, "dialog.close_sessions.confirm");
  ASSERT_TRUE(p.wait([&](const Look& m) { return strip_keys(m).size() == 1; }, "the shell's tab gone", 60s))
      << p.report();
  // The network goes away: every try to come back hangs until the user
  // stops them, and the whole connection is gone.
  auto& relay = World::get().relay();
  struct Unstall {
    ts::TcpRelay& r;
    ~Unstall() { r.stall(false); }
  } unstall{relay};
  relay.stall(true);
  relay.cut();
  auto ended_row = [](const Look& m) {
    return m.shown("herdr-gone") && m.text("herdr-gone-text") == "Starts herdr again on the server and attaches to its session." &&
           m.text("reopen-herdr") == "Reopen the herdr session";
  };
  auto lost = p.wait(
      [&](const Look& m) {
        if (ended_row(m) || m.shown("stop-recovery")) return true;
        relay.cut();  // a try that hangs on the stalled relay fails at once
        return false;
      },
      "the pane's tab reconnecting", 90s);
  ASSERT_TRUE(lost) << p.report() << ts::read_file(herdr.log);
  if (!ended_row(*lost)) p.click(*lost, "stop-recovery");
  auto gone = p.wait(ended_row, "the ended pane's row", 90s);
  ASSERT_TRUE(gone) << p.report() << ts::read_file(herdr.log);
  relay.stall(false);  // the network back
  EXPECT_EQ(active_key(*gone), pane_tab);
  p.screenshot("herdr-connection-ended");

  // Reopen: the host is dialled; whatever the dial asks is answered as a
  // user would, until the pane is back.
  p.click(*gone, "reopen-herdr");
  bool asked_password = false, chose_shell = false;
  auto again = p.wait(
      [&](const Look& m) {
        if (pane_shown(m)) return true;
        if (!asked_password && m.shown("prompt-dialog") && m.focused("credential")) {
          asked_password = true;
          p.type(far.password() + "\n");
        } else if (!chose_shell && m.shown("session-chooser") && m.shown("plain-shell")) {
          chose_shell = true;
          p.click(m, "plain-shell");
        }
        return false;
      },
      "the pane again after the dial", 120s);
  ASSERT_TRUE(again) << p.report() << ts::read_file(herdr.log);
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 2u) << ts::read_file(herdr.log);
  const auto after = strip_keys(*again);
  ASSERT_FALSE(after.empty()) << p.report();
  EXPECT_EQ(active_key(*again), after[0]);
  EXPECT_EQ(after[0], pane_tab);  // the ended tab itself
  EXPECT_FALSE(again->shown("dialog-title"));
  p.screenshot("herdr-dialled-again");
  EXPECT_EQ(p.qml_warnings(), "");
}

// An agent that asks in the herdr pane the user is looking at is not told on
// the desktop: the user sees its question in front of them. Once the pane's
// tab is in the background, its next question is told.
TEST(SessionsPage, AnAgentAskingInThePaneInFrontIsNotToldOnTheDesktop) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrfront");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  notifier::testing::FakeService service(World::get().bus().address());
  auto told = [&](const std::string& text) {
    for (const auto& c : service.calls())
      if (c.body.find(text) != std::string::npos) return true;
    return false;
  };
  Program p(World::get(), "sessions-herdr-front");
  ASSERT_TRUE(signed_in(p, far, "far-herdr-front")) << p.report();
  // With the host's shell in front, the waiting agent elsewhere is told.
  ASSERT_TRUE(ts::wait_until([&] { return told("Remove the build output"); }, 60s, 100ms)) << p.report();

  // The running pane opened in its tab: it is in front of an active window.
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(open_running_pane(p)) << p.report();
  auto shown = p.wait(
      [](const Look& m) { return herdr_pane_shown(m) && m.focused("terminal") && m.active; },
      "the pane in front, its window active", 60s);
  ASSERT_TRUE(shown) << p.report() << ts::read_file(herdr.log);
  const auto tabs = strip_keys(*shown);
  ASSERT_EQ(tabs.size(), 2u);  // the host's shell and the pane
  const auto pane_tab = active_key(*shown);
  ASSERT_NE(pane_tab, tabs[0]);

  // Its agent stops on a question; herdr says so.
  auto state = nlohmann::json::parse(kState);
  auto ask = [&](const std::string& what) {
    for (auto& pane : state["snapshot"]["panes"])
      if (pane["pane_id"] == "p2") pane["agent_status"] = "blocked";
    for (auto& agent : state["snapshot"]["agents"])
      if (agent["pane_id"] == "p2") agent["agent_status"] = "blocked";
    state["pane_text"]["p2"] = " Would you like to run the following command?\n\n   $ " + what +
                               "\n\n \u203a 1. Yes, proceed (y)\n   2. No, and tell Codex what to do differently (esc)\n";
    auto reads_of_p2 = [&] {
      const auto reads = herdr.sent("pane.read");
      return std::count_if(reads.begin(), reads.end(), [](const std::string& l) { return l.find("p2") != std::string::npos; });
    };
    const auto reads = reads_of_p2();
    const bool set = herdr.call("fake.set", {{"state", state}});
    const bool emitted = herdr.call(
        "fake.emit",
        {{"event", "pane.agent_status_changed"},
         {"data", {{"pane_id", "p2"}, {"workspace_id", "w2"}, {"agent_status", "blocked"}, {"agent", "codex"}}}});
    // The window's side read the pane's new question.
    return set && emitted && ts::wait_until([&] { return reads_of_p2() > reads; }, 60s, 100ms);
  };
  ASSERT_TRUE(ask("rm -rf docs/build")) << ts::read_file(herdr.log);
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(told("rm -rf docs/build")) << "told while the pane was in front";
  p.screenshot("herdr-front-asking");

  // The host's shell in front: the pane's next question is told.
  p.click(*p.look(), "tab-" + tabs[0]);
  ASSERT_TRUE(p.wait([&](const Look& m) { return active_key(m) == tabs[0]; }, "the shell's tab in front", 60s))
      << p.report();
  ASSERT_TRUE(ask("rm -rf docs/old")) << ts::read_file(herdr.log);
  EXPECT_TRUE(ts::wait_until([&] { return told("rm -rf docs/old"); }, 60s, 100ms)) << p.report();
  EXPECT_FALSE(told("rm -rf docs/build"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// The cards' session names, top to bottom, as the page lays them out.
std::vector<std::string> card_names(const Look& l) {
  std::vector<const Item*> names;
  for (const auto* i : l.starting("session-name-"))
    if (i->visible) names.push_back(i);
  std::stable_sort(names.begin(), names.end(), [](const Item* a, const Item* b) { return a->y < b->y; });
  std::vector<std::string> out;
  for (const auto* i : names) out.push_back(i->text);
  return out;
}

// Next and previous tab go on from the tabs through the session rows of the
// Sessions page: a row reached is chosen there (its preview read from the far
// side), nothing is attached, and from the last row the ring comes back to
// the first tab, whose shell takes the keys again.
TEST(SessionsPage, TheTabKeysWalkOnThroughTheSessionRows) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtabring");
  FarTmux tmux(far.user());  // its "build" session
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "work", "-x", "100", "-y", "30",
                      "echo ring-mark-work; exec sleep 600"}).status, 0);
  ASSERT_EQ(tmux.run({"send-keys", "-t", "build", "echo ring-mark-build", "Enter"}).status, 0);
  ASSERT_TRUE(ts::wait_until(
      [&] {
        return tmux.pane_text("build").find("\nring-mark-build") != std::string::npos &&
               tmux.pane_text("work").find("ring-mark-work") != std::string::npos;
      },
      10s, 50ms));

  Program p(World::get(), "sessions-tab-ring");
  ASSERT_TRUE(signed_in(p, far, "far-ring")) << p.report();
  auto shell = p.look();
  ASSERT_TRUE(shell);
  const auto far_tab = active_key(*shell);
  ASSERT_FALSE(far_tab.empty()) << p.report();
  p.new_local_tab(*shell);
  auto local = p.wait_prompt(60s);
  ASSERT_TRUE(local) << p.report();
  const auto tabs = strip_keys(*local);
  ASSERT_EQ(tabs, (std::vector<std::string>{far_tab, active_key(*local)})) << p.report();
  const auto last_tab = tabs[1];

  // The page lists both sessions; opened from the sidebar it has none chosen,
  // so the next tab starts the ring at its first place, the first tab.
  p.click(*p.look(), "nav-sessions");
  auto listed = p.wait(
      [](const Look& m) { return m.shown("sessions-page") && card_names(m).size() == 2; }, "both sessions listed", 90s);
  ASSERT_TRUE(listed) << p.report();
  const auto rows = card_names(*listed);
  ASSERT_EQ(std::set<std::string>(rows.begin(), rows.end()), (std::set<std::string>{"build", "work"})) << p.report();
  EXPECT_EQ(listed->text("session-preview-title"), "");
  p.key("ctrl+shift+Next");
  ASSERT_TRUE(p.wait([&](const Look& m) { return !m.shown("sessions-page") && active_key(m) == far_tab; },
                     "the first tab from the page with nothing chosen"))
      << p.report();

  // The page shows the row the ring stands on, chosen as a click chooses it.
  const auto chosen = [&](const std::string& name, const std::string& what) {
    return p.wait(
        [&](const Look& m) {
          return m.shown("sessions-page") && active_key(m).empty() && m.text("session-preview-title") == name &&
                 m.text("session-preview-text").find("ring-mark-" + name) != std::string::npos;
        },
        what, 60s);
  };
  p.click(*p.look(), "tab-" + last_tab);
  ASSERT_TRUE(p.wait([&](const Look& m) { return active_key(m) == last_tab; }, "the last tab")) << p.report();
  p.key("ctrl+shift+Next");
  auto first_row = chosen(rows[0], "the first row chosen from the last tab");
  ASSERT_TRUE(first_row) << p.report();
  p.screenshot("tab-ring-first-row");
  p.key("ctrl+shift+Next");
  ASSERT_TRUE(chosen(rows[1], "the second row chosen")) << p.report();
  p.key("ctrl+shift+Next");
  auto back = p.wait([&](const Look& m) { return !m.shown("sessions-page") && active_key(m) == far_tab; },
                     "the first tab after the last row");
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(strip_keys(*back), tabs) << "a row chosen by the ring opened a tab";
  p.type("echo ring-back\n");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("terminal").find("\nring-back\n") != std::string::npos; },
                     "the first tab's shell taking the keys", 30s))
      << p.report();

  // Previous from the first tab goes to the last row, then back up the rows and to the last tab.
  p.key("ctrl+shift+Prior");
  ASSERT_TRUE(chosen(rows[1], "the last row from the first tab")) << p.report();
  p.key("ctrl+shift+Prior");
  ASSERT_TRUE(chosen(rows[0], "the first row again")) << p.report();
  p.key("ctrl+shift+Prior");
  auto end = p.wait([&](const Look& m) { return !m.shown("sessions-page") && active_key(m) == last_tab; },
                    "the last tab before the rows");
  ASSERT_TRUE(end) << p.report();
  EXPECT_EQ(strip_keys(*end), tabs);
  // Choosing is not opening: no client attached to either session.
  EXPECT_EQ(tmux.out({"list-clients"}), "");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The Sessions page reached by the tab keys or its section holds the keys
// itself (its chosen row is where they go), not the sidebar's host search:
// no caret waits there, typed letters filter no host, the tab keys go on from
// the chosen row; only a click puts the keys into the search.
TEST(SessionsPage, ThePageReachedByTheTabKeysKeepsTheKeysOutOfTheHostSearch) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvringfocus");
  FarTmux tmux(far.user());  // its "build" session
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"send-keys", "-t", "build", "echo focus-mark-build", "Enter"}).status, 0);

  Program p(World::get(), "sessions-ring-focus");
  ASSERT_TRUE(signed_in(p, far, "far-ring-focus")) << p.report();
  auto shell = p.look();
  ASSERT_TRUE(shell);
  const auto far_tab = active_key(*shell);
  ASSERT_FALSE(far_tab.empty()) << p.report();

  const auto on_page = [&](const std::string& what) {
    return p.wait(
        [](const Look& m) {
          return m.shown("sessions-page") && active_key(m).empty() && m.text("session-preview-title") == "build" &&
                 m.shown("host-search") && m.focus_item() && m.focus_item()->name == "sessions-page";
        },
        what, 60s);
  };
  const auto search_empty = [](const Look& m) { return m.text("host-search") == "" && m.shown("host-search"); };

  // Opened from its section, the page holds the keys: typed letters filter no host.
  p.click(*shell, "nav-sessions");
  auto opened = p.wait(
      [](const Look& m) {
        return m.shown("sessions-page") && card_names(m) == std::vector<std::string>{"build"} && m.focus_item() &&
               m.focus_item()->name == "sessions-page";
      },
      "the page from the sidebar listing the session, holding the keys", 90s);
  ASSERT_TRUE(opened) << p.report();
  p.type("far");
  std::this_thread::sleep_for(500ms);  // a letter in the search is drawn by now
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_TRUE(search_empty(*still)) << "typed into the search: " << still->text("host-search");

  // From the tab, the ring's next place is the page's one row.
  p.click(*still, "tab-" + far_tab);
  ASSERT_TRUE(p.wait([&](const Look& m) { return active_key(m) == far_tab && m.focused("terminal"); }, "the tab"))
      << p.report();
  p.key("ctrl+shift+Next");
  auto ringed = on_page("the row chosen by the ring, the page holding the keys");
  ASSERT_TRUE(ringed) << p.report();
  p.screenshot("ring-focus-row");
  EXPECT_FALSE(ringed->focused("host-search"));
  p.type("far");
  std::this_thread::sleep_for(500ms);
  auto typed = p.look();
  ASSERT_TRUE(typed);
  EXPECT_TRUE(search_empty(*typed)) << "typed into the search: " << typed->text("host-search");
  EXPECT_FALSE(typed->focused("host-search"));
  // The keys still walk the ring from the chosen row: back to the tab, whose shell takes them.
  p.key("ctrl+shift+Next");
  ASSERT_TRUE(p.wait([&](const Look& m) { return !m.shown("sessions-page") && active_key(m) == far_tab; },
                     "the tab after the row"))
      << p.report();
  p.type("echo ring-focus-back\n");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("terminal").find("\nring-focus-back\n") != std::string::npos; },
                     "the tab's shell taking the keys", 30s))
      << p.report();

  // Back on the page, a click on the search gives it the keys.
  p.click(*p.look(), "nav-sessions");
  still = p.wait([](const Look& m) { return m.shown("sessions-page") && m.shown("host-search"); }, "the page again");
  ASSERT_TRUE(still) << p.report();
  p.click(*still, "host-search");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("host-search"); }, "the search clicked")) << p.report();
  p.type("zz");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("host-search") == "zz"; }, "the search typed into")) << p.report();
  // Choosing is not opening: no client attached.
  EXPECT_EQ(tmux.out({"list-clients"}), "");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
