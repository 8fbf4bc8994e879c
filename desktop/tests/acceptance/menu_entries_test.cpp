// The menu bar's entries that act on the tab shown: each one chosen with the
// mouse as a user does, its effect read on the screen and on the far side.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class MenuEntries : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }

  // Opens menu `menu` (0 File .. 4 Help) and chooses the entry `key`; false when
  // the entry is missing or dimmed.
  static bool choose(Program& p, int menu, const std::string& key) {
    auto l = p.look();
    if (!l) return false;
    p.click(*l, "menu-title-" + std::to_string(menu));
    auto open = p.wait([&](const Look& m) { return m.shown("app-menu") && m.find(key, "app-menu"); }, "menu " + key, 5s);
    if (!open) return false;
    const auto* entry = open->find(key, "app-menu");
    if (!entry->enabled) {
      p.key("Escape");
      return false;
    }
    p.click(*entry);
    return true;
  }
  static bool offered(Program& p, int menu, const std::string& key) {
    auto l = p.look();
    if (!l) return false;
    p.click(*l, "menu-title-" + std::to_string(menu));
    auto open = p.wait([](const Look& m) { return m.shown("app-menu"); }, "the menu", 5s);
    const bool there = open && open->find(key, "app-menu") && open->find(key, "app-menu")->enabled;
    p.key("Escape");
    p.wait([](const Look& m) { return !m.shown("app-menu"); }, "the menu closed", 5s);
    return there;
  }
};

// "rows cols" of the remote terminal, as stty sees it after the view's change.
std::pair<int, int> stty_size(Program& p, const RemoteUser& far, const std::string& name) {
  const auto f = far.file(name);
  p.type("stty size > " + f.string() + "\n");
  const auto text = read_when_ends_with(f, "\n");
  int rows = 0, cols = 0;
  std::sscanf(text.c_str(), "%d %d", &rows, &cols);
  return {rows, cols};
}

// A remote tab: larger and smaller text change the terminal's size on the
// server; clear empties the scrollback; select all, copy and paste carry the
// screen to the paste question; Edit host opens the editor on the tab's host;
// Disconnect asks (the safe answer last), then ends the server's shell while
// the tab keeps its text.
TEST_F(MenuEntries, ActOnTheShownRemoteTab) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "menu-entries");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-menu", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  const auto before = stty_size(p, far, "size1");
  ASSERT_GT(before.second, 0) << p.report();
  ASSERT_TRUE(choose(p, 2, "menu.view.larger")) << p.report();
  ASSERT_TRUE(choose(p, 2, "menu.view.larger")) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto larger = stty_size(p, far, "size2");
  EXPECT_LT(larger.second, before.second);
  EXPECT_LT(larger.first, before.first);
  ASSERT_TRUE(choose(p, 2, "menu.view.smaller")) << p.report();
  ASSERT_TRUE(choose(p, 2, "menu.view.smaller")) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(stty_size(p, far, "size3"), before);

  // Clear: the scrollback goes, Shift+PageUp has nothing left to show.
  p.type("clear; seq 1 400\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\n400\n") != std::string::npos; }, "the numbers"))
      << p.report();
  ASSERT_TRUE(choose(p, 1, "menu.edit.clear")) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.key("shift+Prior");
  std::this_thread::sleep_for(300ms);
  auto up = p.look();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->text("terminal").find("\n300\n"), std::string::npos) << up->text("terminal");
  EXPECT_NE(up->text("terminal").find("\n400\n"), std::string::npos) << up->text("terminal");

  // Select all and copy, then paste: the screen's lines come back as a paste to confirm.
  p.type("echo menu-mark-$((6*7))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("menu-mark-42") != std::string::npos; }, "mark"))
      << p.report();
  ASSERT_TRUE(choose(p, 1, "keyboard.action.select_all")) << p.report();
  ASSERT_TRUE(choose(p, 1, "action.copy")) << p.report();
  ASSERT_TRUE(choose(p, 1, "action.paste")) << p.report();
  auto paste = p.wait([](const Look& l) { return l.shown("confirm-paste"); }, "the paste question");
  ASSERT_TRUE(paste) << p.report();
  EXPECT_NE(paste->text("paste-preview").find("menu-mark-42"), std::string::npos) << paste->text("paste-preview");
  // The question's buttons go round with Tab from Cancel; Escape leaves it.
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("action.cancel", "confirm-paste"); }, "Cancel first"))
      << p.report();
  p.key("Tab");
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("action.paste", "confirm-paste"); }, "Tab to Paste"))
      << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("dialog.paste.as_one_line", "confirm-paste"); },
                     "Shift+Tab back"))
      << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("confirm-paste"); }, "the question gone")) << p.report();
  ASSERT_TRUE(choose(p, 1, "action.paste")) << p.report();
  paste = p.wait([](const Look& l) { return l.shown("confirm-paste"); }, "the paste question again");
  ASSERT_TRUE(paste) << p.report();
  p.click(*paste, "action.cancel");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(far.received().find("seq 1 400\nclear"), std::string::npos) << "the paste reached the shell";

  // Edit host: the editor on this tab's host; its Cancel brings the tab back.
  ASSERT_TRUE(choose(p, 3, "menu.session.edit_host")) << p.report();
  auto editor = p.wait([](const Look& l) { return l.shown("edit-host"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  EXPECT_EQ(editor->text("host-name-input"), "far-menu");
  p.click(*editor, "cancel-edit");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // Disconnect: asked first; kept, nothing changes.
  const auto pid_file = far.file("menu.pid");
  p.type("echo $$ > " + pid_file.string() + "\n");
  const auto pid_text = read_when_ends_with(pid_file, "\n");
  ASSERT_FALSE(pid_text.empty());
  const int remote = std::stoi(pid_text);
  EXPECT_FALSE(offered(p, 3, "action.reconnect")) << "a standing connection offers no reconnect";
  ASSERT_TRUE(choose(p, 3, "terminal.reconnect.disconnect")) << p.report();
  auto ask = p.wait([](const Look& l) { return l.shown("workspace-dialog") && l.shown("terminal.reconnect.disconnect"); },
                    "the disconnect question");
  ASSERT_TRUE(ask) << p.report();
  p.screenshot("disconnect-question");
  EXPECT_EQ(ask->text("dialog-title"), "Disconnect from far-menu?");
  EXPECT_GT(ask->find("action.cancel", "workspace-dialog")->x, ask->find("terminal.reconnect.disconnect")->x);
  EXPECT_TRUE(ask->focused("action.cancel", "workspace-dialog"));
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(kill(remote, 0), 0);
  ASSERT_TRUE(choose(p, 3, "terminal.reconnect.disconnect")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("action.cancel", "workspace-dialog"); }, "asked again"))
      << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal.reconnect.disconnect"); }, "disconnect focused"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(ts::wait_until([&] { return kill(remote, 0) != 0; }, 10s, 20ms)) << "the server's shell still runs";
  auto after = p.wait([](const Look& l) { return !l.shown("workspace-dialog") && l.shown("terminal"); }, "the tab kept");
  ASSERT_TRUE(after) << p.report();
  EXPECT_NE(after->text("terminal").find("menu-mark-42"), std::string::npos) << "the tab lost its text";
  EXPECT_FALSE(offered(p, 3, "terminal.reconnect.disconnect"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A tab whose connection was ended offers Reconnect, in its header and in the
// Session menu. A cancelled sign-in leaves the ended tab as it was; a
// completed one puts a new shell on the server into the tab's place.
TEST_F(MenuEntries, ADisconnectedTabReconnectsInItsPlace) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "menu-reconnect");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-again", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto shell_pid = [&](const std::string& name) {
    const auto f = far.file(name);
    p.type("echo $$ > " + f.string() + "\n");
    const auto text = read_when_ends_with(f, "\n");
    return text.empty() ? 0 : std::stoi(text);
  };
  const int first = shell_pid("first.pid");
  ASSERT_GT(first, 0);
  // A local tab beside it, so the place the new tab takes shows.
  p.new_local_tab(*p.look());
  auto two = p.wait([](const Look& l) { return strip_keys(l).size() == 2; }, "a second tab");
  ASSERT_TRUE(two) << p.report();
  const auto remote_key = strip_keys(*two)[0], local_key = strip_keys(*two)[1];
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.click(*p.look(), "tab-" + remote_key);
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown("session-files"); }, "the remote tab shown")) << p.report();
  EXPECT_FALSE(p.look()->shown("reconnect-host")) << "a standing connection offers no reconnect";

  ASSERT_TRUE(choose(p, 3, "terminal.reconnect.disconnect")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("action.cancel", "workspace-dialog"); }, "the question"))
      << p.report();
  p.key("shift+Tab");
  p.key("Return");
  ASSERT_TRUE(ts::wait_until([&] { return kill(first, 0) != 0; }, 10s, 20ms)) << "the server's shell still runs";
  auto ended = p.wait([](const Look& l) { return l.shown("reconnect-host") && !l.shown("workspace-dialog"); },
                      "Reconnect offered on the ended tab");
  ASSERT_TRUE(ended) << p.report();
  EXPECT_EQ(ended->text("reconnect-host"), "Reconnect");

  // The header's Reconnect dials; the question cancelled, the ended tab stays.
  p.click(*ended, "reconnect-host");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }, "asked"))
      << p.report();
  p.key("Escape");
  auto cancelled = p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question gone");
  ASSERT_TRUE(cancelled) << p.report();
  EXPECT_EQ(strip_keys(*cancelled), (std::vector<std::string>{remote_key, local_key}));
  p.click(*cancelled, "tab-" + remote_key);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("reconnect-host"); }, "still offered")) << p.report();

  // The Session menu's Reconnect, signed in: a new shell, in the first place.
  ASSERT_TRUE(choose(p, 3, "action.reconnect")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto back = p.wait([&](const Look& l) {
    const auto keys = strip_keys(l);
    return keys.size() == 2 && keys[0] != remote_key && keys[1] == local_key && l.shown("session-files");
  }, "the new tab in the ended one's place");
  ASSERT_TRUE(back) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const int second = shell_pid("second.pid");
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(kill(second, 0), 0);
  EXPECT_FALSE(p.look()->shown("reconnect-host"));
  EXPECT_FALSE(offered(p, 3, "action.reconnect"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// File → New host opens an empty editor; its Cancel leaves it.
TEST_F(MenuEntries, NewHostOpensTheEditor) {
  Program p(World::get(), "menu-new-host");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  ASSERT_TRUE(choose(p, 0, "menu.file.new_host")) << p.report();
  auto editor = p.wait([](const Look& l) { return l.shown("edit-host"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  EXPECT_EQ(editor->text("host-name-input"), "");
  EXPECT_FALSE(editor->shown("delete-host"));
  p.click(*editor, "cancel-edit");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("edit-host"); }, "the editor left")) << p.report();
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
