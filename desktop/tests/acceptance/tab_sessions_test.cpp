// A tab is its session: closing it ends the shell and what runs in it (on this
// machine, read from /proc; on the server, the remote shell's process), a tab
// whose shell still runs asks first, and a local shell shows no connection.
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// Alive and not a zombie waiting to be reaped.
bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

bool gone_within(int pid, std::chrono::milliseconds limit) {
  return ts::wait_until([&] { return !running(pid); }, limit, 20ms);
}

std::vector<int> children(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> out;
  for (int c; in >> c;) out.push_back(c);
  return out;
}

std::string proc_name(int pid) {
  std::string s = ts::read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int read_pid(const fs::path& file) {
  const auto text = read_when_ends_with(file, "\n");
  try {
    return text.empty() ? -1 : std::stoi(text);
  } catch (...) {
    return -1;
  }
}

class TabSessions : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }

  // A fresh local tab with its shell at the prompt; its key.
  static std::string new_local_tab(Program& p) {
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    if (!ready) return {};
    const auto before = active_key(*ready);
    p.new_local_tab(*ready);
    auto shown = p.wait([&](const Look& l) { return !active_key(l).empty() && active_key(l) != before; }, "a new tab");
    if (!shown || !p.wait_prompt(60s)) return {};
    return active_key(*shown);
  }
};

// vim in a local tab; the close asks (the shell runs), Escape keeps the tab,
// the second close confirmed hangs up the shell and vim with it.
TEST_F(TabSessions, ClosingALocalTabEndsItsShellAndProgram) {
  Program p(World::get(), "close-local");
  const auto key = new_local_tab(p);
  ASSERT_FALSE(key.empty()) << p.report();
  const auto pid_file = p.home()->path() / "shell.pid";
  p.type("echo $$ > " + pid_file.string() + "; vim -u NONE -N\n");
  const int shell = read_pid(pid_file);
  ASSERT_GT(shell, 0) << p.report();
  int vim = -1;
  ASSERT_TRUE(ts::wait_until(
      [&] {
        for (int c : children(shell))
          if (proc_name(c) == "vim") vim = c;
        return vim > 0;
      },
      10s, 20ms))
      << "no vim under the shell";

  // Ctrl+Shift+W asks; Escape answers "keep": nothing ends, vim has the keys again.
  p.key("ctrl+shift+w");
  auto asked = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.confirm"); }, "the close question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_NE(asked->text("prompt-detail-0").find("still running"), std::string::npos) << asked->text("prompt-detail-0");
  p.screenshot("close-question");
  p.key("Escape");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("dialog.close_sessions.confirm") && l.focused("terminal"); },
                     "the question gone and the keys back"))
      << p.report();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(running(shell));
  EXPECT_TRUE(running(vim));

  // The tab's own close button, confirmed: the tab goes and so do both processes.
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "tab-close-" + key);
  auto again = p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm"); }, "the close question again");
  ASSERT_TRUE(again) << p.report();
  p.click(*again, "dialog.close_sessions.confirm");
  ASSERT_TRUE(p.wait([&](const Look& m) { return !m.find("tab-strip-" + key); }, "the tab gone")) << p.report();
  EXPECT_TRUE(gone_within(vim, 5s)) << "vim still runs";
  EXPECT_TRUE(gone_within(shell, 5s)) << "the shell still runs";
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// An idle local shell has nothing the close would cut short: Ctrl+Shift+W
// takes the tab at once, without a question, and the shell ends with it.
TEST_F(TabSessions, AnIdleLocalShellClosesWithoutAQuestion) {
  Program p(World::get(), "close-idle");
  const auto kept = new_local_tab(p);
  const auto key = new_local_tab(p);
  ASSERT_FALSE(kept.empty() || key.empty()) << p.report();
  const auto pid_file = p.home()->path() / "idle.pid";
  p.type("echo $$ > " + pid_file.string() + "\n");
  const int shell = read_pid(pid_file);
  ASSERT_GT(shell, 0) << p.report();
  p.key("ctrl+shift+w");
  auto closed = p.wait([&](const Look& l) { return !l.find("tab-strip-" + key); }, "the tab gone");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_FALSE(closed->shown("dialog.close_sessions.confirm"));
  EXPECT_TRUE(closed->find("tab-strip-" + kept));
  EXPECT_TRUE(gone_within(shell, 5s)) << "the shell still runs";
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A remote tab closed: its channel closes, so the server's shell ends.
TEST_F(TabSessions, ClosingARemoteTabEndsTheServersShell) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "close-remote");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-close", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto shown = p.wait_prompt(60s);
  ASSERT_TRUE(shown) << p.report();
  const auto key = active_key(*shown);
  const auto pid_file = far.file("remote.pid");
  p.type("echo $$ > " + pid_file.string() + "\n");
  const int remote = read_pid(pid_file);
  ASSERT_GT(remote, 0) << p.report();
  ASSERT_TRUE(running(remote));

  // Quitting would end it: the question names it, and "Keep open" keeps it.
  p.key("ctrl+shift+q");
  auto quit = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.keep"); }, "the quit question");
  ASSERT_TRUE(quit) << p.report();
  EXPECT_NE(quit->text("prompt-detail-0").find("far-close"), std::string::npos) << quit->text("prompt-detail-0");
  p.click(*quit, "dialog.close_sessions.keep");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_TRUE(p.running());

  p.click(*p.look(), "tab-close-" + key);
  auto asked = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.confirm"); }, "the close question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_NE(asked->text("prompt-detail-0").find("far-close"), std::string::npos) << asked->text("prompt-detail-0");
  p.click(*asked, "dialog.close_sessions.confirm");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.find("tab-strip-" + key); }, "the tab gone")) << p.report();
  EXPECT_TRUE(gone_within(remote, 10s)) << "the server's shell still runs";
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A local shell has no connection: no recovery banner, no "SSH" in the status
// bar, nothing to reconnect in the Session menu; an ended shell closes without
// a question.
TEST_F(TabSessions, LocalTabsShowNoConnectionHealth) {
  Program p(World::get(), "local-health");
  const auto key = new_local_tab(p);
  ASSERT_FALSE(key.empty()) << p.report();
  // Long enough for a reconnect attempt to have shown.
  std::this_thread::sleep_for(1500ms);
  auto l = p.wait_prompt();
  ASSERT_TRUE(l) << p.report();
  p.screenshot("local-tab");
  EXPECT_FALSE(l->shown("recovery-banner")) << l->text("recovery-details");
  EXPECT_FALSE(l->shown("stop-recovery"));
  EXPECT_FALSE(l->shown("terminal-kind")) << "a local shell called SSH";
  EXPECT_EQ(l->text("terminal-connection-status"), "Local");
  EXPECT_EQ(l->text("tab-" + key + "-status"), "Running");

  // A running shell: quitting asks first; Escape stays.
  p.key("ctrl+shift+q");
  auto quit = p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm"); }, "the quit question");
  ASSERT_TRUE(quit) << p.report();
  // The running shell is what quitting ends: the question names it.
  EXPECT_EQ(quit->text("prompt-detail-0"), "The session on Local ends when you close it.");
  p.key("Escape");
  l = p.wait_prompt();
  ASSERT_TRUE(l) << p.report();
  EXPECT_TRUE(p.running());

  p.click(*l, "menu-title-3");
  auto menu = p.wait([](const Look& m) { return m.shown("app-menu"); }, "the Session menu");
  ASSERT_TRUE(menu) << p.report();
  EXPECT_FALSE(menu->shown("action.reconnect"));
  EXPECT_FALSE(menu->shown("terminal.reconnect.disconnect"));
  EXPECT_TRUE(menu->shown("keyboard.action.close_tab"));
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The shell ends by itself: the tab says so, and its close asks nothing.
  p.type("exit\n");
  auto ended = p.wait([&](const Look& m) { return m.text("tab-" + key + "-status") == "Shell exited"; }, "the shell ended");
  ASSERT_TRUE(ended) << p.report();
  EXPECT_FALSE(ended->shown("recovery-banner"));
  p.click(*ended, "tab-close-" + key);
  auto closed = p.wait([&](const Look& m) { return !m.find("tab-strip-" + key); }, "the tab gone at once");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_FALSE(closed->shown("dialog.close_sessions.confirm"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// "--local" with no copy running: the window comes up with a local tab, its
// shell a child of the program, keys on it.
TEST_F(TabSessions, LocalOnAFirstStartOpensALocalTab) {
  Program p(World::get(), "first-local", {.args = {"--local"}});
  auto shown = p.wait_prompt(60s);
  ASSERT_TRUE(shown) << p.report();
  EXPECT_EQ(shown->starting("tab-strip-").size(), 1u);
  const auto key = active_key(*shown);
  EXPECT_EQ(shown->text("tab-" + key + "-status"), "Running");
  const auto pid_file = p.home()->path() / "first.pid";
  p.type("echo $$ > " + pid_file.string() + "\n");
  const int shell = read_pid(pid_file);
  ASSERT_GT(shell, 0) << p.report();
  EXPECT_EQ(proc_name(shell), "bash");
  // Started by the program itself, not handed to some other copy.
  std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string state;
  int parent = 0;
  rest >> state >> parent;
  EXPECT_EQ(parent, p.pid());
  p.screenshot("first-local");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Two busy local tabs closed from a third's menu: one question names both;
// its buttons take the keyboard (Tab and Shift+Tab go round them, the safe
// one first and last in the row, Space and Enter press); kept, both shells
// run on; confirmed, both end and only the third tab stays.
TEST_F(TabSessions, ClosingSeveralTabsAsksOnceWithKeyboardButtons) {
  Program p(World::get(), "close-several");
  std::vector<std::string> keys;
  std::vector<int> shells;
  for (int i = 0; i < 3; ++i) {
    keys.push_back(new_local_tab(p));
    ASSERT_FALSE(keys.back().empty()) << p.report();
    if (i == 2) break;
    const auto pid_file = p.home()->path() / ("busy" + std::to_string(i) + ".pid");
    p.type("echo $$ > " + pid_file.string() + "; sleep 600\n");
    shells.push_back(read_pid(pid_file));
    ASSERT_GT(shells.back(), 0) << p.report();
  }
  auto open_close_others = [&] {
    auto l = p.look();
    if (!l) return std::optional<Look>();
    p.click(*l, "tab-menu-" + keys[2]);
    auto menu = p.wait([](const Look& m) { return m.shown("tab-menu-entry-tabs.close_others"); }, "the tab menu");
    if (!menu) return std::optional<Look>();
    p.click(*menu, "tab-menu-entry-tabs.close_others");
    return p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm"); }, "the close question");
  };
  auto focus_on = [&](const std::string& name) {
    return p.wait([&](const Look& m) { return m.focused(name); }, name + " focused", 5s);
  };

  auto asked = open_close_others();
  ASSERT_TRUE(asked) << p.report();
  p.screenshot("close-several");
  EXPECT_EQ(asked->text("dialog-title"), "Close 2 tabs?");
  const auto body = asked->text("prompt-detail-0", "workspace-dialog");
  for (int i = 0; i < 2; ++i) {
    const auto title = asked->text("tab-" + keys[i] + "-title");
    EXPECT_FALSE(title.empty());
    EXPECT_NE(body.find(title), std::string::npos) << body << " lacks " << title;
  }
  EXPECT_EQ(body.find(asked->text("tab-" + keys[2] + "-title")), std::string::npos) << body;
  // One button row, the safe answer drawn last.
  const auto* keep = asked->find("dialog.close_sessions.keep");
  const auto* confirm = asked->find("dialog.close_sessions.confirm");
  ASSERT_TRUE(keep && confirm);
  EXPECT_GT(keep->x, confirm->x);
  ASSERT_TRUE(focus_on("dialog.close_sessions.keep")) << p.report();
  p.key("Tab");
  ASSERT_TRUE(focus_on("dialog.close_sessions.confirm")) << p.report();
  p.key("Tab");  // round again
  ASSERT_TRUE(focus_on("dialog.close_sessions.keep")) << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(focus_on("dialog.close_sessions.confirm")) << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(focus_on("dialog.close_sessions.keep")) << p.report();
  p.key("space");
  auto kept = p.wait([](const Look& m) { return !m.shown("dialog.close_sessions.confirm") && m.focused("terminal"); },
                     "kept, the keys back on the terminal");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(kept->starting("tab-strip-").size(), 3u);
  std::this_thread::sleep_for(300ms);
  for (int pid : shells) EXPECT_TRUE(running(pid));

  ASSERT_TRUE(open_close_others()) << p.report();
  ASSERT_TRUE(focus_on("dialog.close_sessions.keep")) << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(focus_on("dialog.close_sessions.confirm")) << p.report();
  p.key("Return");
  auto closed = p.wait([&](const Look& m) { return m.starting("tab-strip-").size() == 1; }, "one tab left");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_TRUE(closed->find("tab-strip-" + keys[2]));
  EXPECT_FALSE(closed->shown("dialog.close_sessions.confirm"));
  for (int pid : shells) EXPECT_TRUE(gone_within(pid, 5s)) << pid << " still runs";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
