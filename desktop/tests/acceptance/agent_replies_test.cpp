// Answers to coding agents through the real window, read on the far side: a
// typed reply to an agent in a tmux pane from its card, from the approval
// bar and from its desktop notification (the dialog's deny keys, then the
// text and Enter, in the pane), each outcome on the screen at once and the
// preview read again; an answer to a request the server no longer shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"
#include "platform-desktop/tests/fake_notifications.h"

namespace korvane::acceptance {
namespace {

// A claude in the far user's tmux session `name` that shows its dialog, reads
// an answer (appended to `answers`, one a line), says what it does with it
// and, when `again`, asks once more a moment later.
std::string asking_agent(const RemoteUser& far, const fs::path& dialog, const fs::path& answers, bool again) {
  const std::string ask = "cat " + dialog.string() + "; read a; printf '%s\\n' \"$a\" >> " + answers.string() +
                          "; clear; echo \"Thinking about $a\"; ";
  return claude_running(far, again ? ask + "sleep 2; clear; " + ask + "exec sleep 600\n" : ask + "exec sleep 600\n");
}

fs::path dialog_file(const RemoteUser& far) {
  const auto dialog = far.file("dialog.txt");
  ts::write_file_atomic(dialog, kClaudeDialog, 0644, int(far.user().uid), int(far.user().gid));
  return dialog;
}

// The Sessions page opened once signed in, until the card of the session
// `name` offers `act`: its id.
std::string card_offering(Program& p, RemoteUser& far, const std::string& host, const std::string& name,
                          const std::string& act) {
  if (!signed_in(p, far, host)) return {};
  auto l = p.look();
  if (!l) return {};
  p.click(*l, "nav-sessions");
  std::string id;
  auto card = p.wait(
      [&](const Look& m) {
        id = card_id(m, name);
        const auto* b = id.empty() ? nullptr : m.find(act + "-" + id);
        return b && b->visible && b->enabled;
      },
      "the card of " + name + " with " + act, 90s);
  return card ? id : std::string();
}

// A reply from the card of a tmux agent: its Reply gives the preview's field
// the keys, the text typed there and Enter reach the pane after the
// dialog's Esc; "Sent. The agent continues." is on the screen once the dialog went, the preview
// shows the pane as it is now, and the audit holds one entry for the reply.
TEST(AgentReplies, AReplyFromATmuxAgentsCardReachesItsPane) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxreply");
  const auto answers = far.file("answers.txt");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "agent", asking_agent(far, dialog_file(far), answers, false)}).status, 0);

  Program p(World::get(), "replies-card");
  const auto id = card_offering(p, far, "far-tmux-reply", "agent", "reply");
  ASSERT_FALSE(id.empty()) << p.report();
  p.click(*p.look(), "reply-" + id);
  auto field = p.wait([](const Look& m) { return m.focused("session-reply-input"); }, "the preview's reply field, focused",
                      20s);
  ASSERT_TRUE(field) << p.report();
  EXPECT_EQ(field->text("session-preview-title"), "agent");
  p.type("make clean\n");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(answers); }, 60s, 100ms)) << p.report();
  EXPECT_EQ(ts::read_file(answers), "\x1bmake clean\n");  // Esc, then the text and Enter
  auto sent = p.wait([](const Look& m) { return m.text("workspace-notice-text") == "Sent. The agent continues."; }, "the outcome", 30s);
  ASSERT_TRUE(sent) << p.report();
  // The preview is read again for the answer: the dialog is gone from it.
  auto fresh = p.wait(
      [](const Look& m) {
        const auto t = m.text("session-preview-text");
        return t.find("Thinking about") != std::string::npos && t.find("Esc to cancel") == std::string::npos;
      },
      "the preview as the pane is now", 5s);
  EXPECT_TRUE(fresh) << p.report();
  p.screenshot("replies-card-sent");
  EXPECT_FALSE(p.look()->shown("sessions-group-NeedsYou")) << p.report();
  // On disk the audit is sealed: neither the agent nor the reply's keys in the clear.
  EXPECT_TRUE(audit_sealed(p, {"claude", "confirmed", "esc"})) << audit_on_disk(p);
  const auto text = exported_audit(p);
  const auto audit = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(audit.is_object()) << text << p.report();
  ASSERT_EQ(audit["entries"].size(), 1u) << audit.dump();
  const auto& entry = audit["entries"][0];
  EXPECT_EQ(entry["result"], "confirmed") << entry.dump();
  EXPECT_EQ(entry["keys"], nlohmann::json::array({"esc", "enter"})) << entry.dump();
  EXPECT_EQ(entry.dump().find("make clean"), std::string::npos);  // its length only
  EXPECT_EQ(p.qml_warnings(), "");
}

// A server whose notifications take a typed answer: the waiting tmux agent
// is told with the place as the title, the agent and its request as the
// text, and its answers (Allow, Deny, Open and the reply field). The bar's
// reply reaches the pane; asked again, the notification's reply does too,
// and a second use of that notification sends nothing more.
TEST(AgentReplies, RepliesFromTheBarAndTheNotificationReachATmuxPane) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxreply");
  notifier::testing::FakeService service(World::get().bus().address(), true);
  const auto answers = far.file("answers.txt");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "agent", asking_agent(far, dialog_file(far), answers, true)}).status, 0);

  Program p(World::get(), "replies-bar");
  ASSERT_FALSE(card_offering(p, far, "far-tmux-bar", "agent", "reply").empty()) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 30s, 100ms)) << p.report();
  const auto first = service.calls().front();
  EXPECT_EQ(first.summary, "far-tmux-bar \u00b7 agent");
  EXPECT_EQ(first.body, "claude is waiting for you: Remove the build output");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "", "approve", "Allow", "deny", "Deny", "open", "Open",
                                                     "inline-reply", "Reply"}));

  auto bar = p.wait([](const Look& m) { return m.shown("approval-reply"); }, "the bar's Reply", 30s);
  ASSERT_TRUE(bar) << p.report();
  p.click(*bar, "approval-reply");
  auto field = p.wait([](const Look& m) { return m.focused("approval-reply-input"); }, "the bar's field, focused", 20s);
  ASSERT_TRUE(field) << p.report();
  p.type("use the cache");
  p.click(*field, "approval-send");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(answers); }, 60s, 100ms)) << p.report();
  EXPECT_EQ(ts::read_file(answers), "\x1buse the cache\n");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("workspace-notice-text") == "Sent. The agent continues."; }, "the outcome", 30s))
      << p.report();

  // Answered from the bar, its notification went from the desktop.
  EXPECT_TRUE(ts::wait_until([&] { return service.closed() == std::vector<std::uint32_t>{first.id}; }, 30s, 100ms))
      << p.report();
  // It asks again: told anew (the one withdrawn is not replaced), answered there.
  ASSERT_TRUE(ts::wait_until([&] { return service.calls().size() > 1; }, 60s, 100ms)) << p.report();
  const auto again = service.calls().back();
  EXPECT_EQ(again.replaces, 0u);
  service.reply(again.id, "skip the tests");
  ASSERT_TRUE(ts::wait_until([&] { return ts::read_file(answers).find("skip") != std::string::npos; }, 60s, 100ms))
      << p.report();
  EXPECT_EQ(ts::read_file(answers), "\x1buse the cache\n\x1bskip the tests\n");
  service.reply(again.id, "once more");
  service.invoke(again.id, "approve");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(ts::read_file(answers), "\x1buse the cache\n\x1bskip the tests\n");
  EXPECT_EQ(tmux.pane_text("agent").find("once more"), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

// herdr's agent went back to work without the window hearing of it (no
// event): Allow on the request it still shows sends nothing, says so, and the
// session leaves "Needs you" with that answer, not seconds later.
TEST(AgentReplies, ARequestKnownGoneLeavesNeedsYouWithItsAnswer) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "replies-gone");
  auto bar = approval_bar(p, far, "far-gone", "approval-allow");
  ASSERT_TRUE(bar) << p.report();
  auto state = nlohmann::json::parse(kState);
  for (auto& pane : state["snapshot"]["panes"])
    if (pane["pane_id"] == "p1") pane["agent_status"] = "working";
  for (auto& agent : state["snapshot"]["agents"])
    if (agent["pane_id"] == "p1") agent["agent_status"] = "working";
  state["pane_text"]["p1"] = "Writing the build script\n";
  ASSERT_TRUE(herdr.call("fake.set", {{"state", state}}));
  bar = p.look();
  ASSERT_TRUE(bar && bar->shown("approval-allow")) << p.report();
  p.click(*bar, "approval-allow");
  auto told = p.wait([](const Look& m) {
    return m.text("workspace-notice-text") == "The request changed in the meantime. Nothing was sent.";
  }, "the outcome", 30s);
  ASSERT_TRUE(told) << p.report();
  auto gone = p.wait([](const Look& m) { return !m.shown("approval-bar") && !m.shown("sessions-group-NeedsYou"); },
                     "the request gone from the page", 3s);
  EXPECT_TRUE(gone) << p.report();
  EXPECT_TRUE(herdr.sent_keys().empty()) << ts::read_file(herdr.log);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
