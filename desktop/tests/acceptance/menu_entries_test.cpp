// The menu bar's entries that act on the tab shown: each one chosen with the
// mouse as a user does, its effect read on the screen and on the far side.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "common/build_info.h"
#include "desktop/tests/acceptance/colours.h"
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
// completed one puts a new shell on the server into that same tab.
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

  // The Session menu's Reconnect, signed in: a new shell, in the same tab.
  ASSERT_TRUE(choose(p, 3, "action.reconnect")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto back = p.wait([&](const Look& l) {
    const auto keys = strip_keys(l);
    return keys == std::vector<std::string>{remote_key, local_key} && active_key(l) == remote_key &&
           l.shown("session-files") && !l.shown("reconnect-host");
  }, "the same tab reconnected");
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

// The terminal shown in the slot of tab `key` (a split shows two).
const Item* slot_terminal(const Look& l, const std::string& key) {
  for (const auto* t : l.all("terminal"))
    if (t->visible && t->within("terminal-slot-" + key)) return t;
  return nullptr;
}

// The disconnect question answered with Disconnect.
bool disconnect(Program& p, const std::function<bool(Program&, int, const std::string&)>& choose) {
  if (!choose(p, 3, "terminal.reconnect.disconnect")) return false;
  if (!p.wait([](const Look& l) { return l.focused("action.cancel", "workspace-dialog"); }, "the question")) return false;
  p.key("shift+Tab");
  if (!p.wait([](const Look& l) { return l.focused("terminal.reconnect.disconnect"); }, "Disconnect focused")) return false;
  p.key("Return");
  return p.wait([](const Look& l) { return l.shown("reconnect-host") && !l.shown("workspace-dialog"); },
                "Reconnect offered").has_value();
}

// A renamed tab in a split, with another live tab of the same host beside it:
// disconnected and reconnected, it is the same tab again (its key, its name,
// its place, its split), with a new shell on the server, and it is the one
// shown, not the host's other tab.
TEST_F(MenuEntries, AReconnectedTabKeepsItsNameSplitAndPlaceBesideALiveTabOfItsHost) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "menu-reconnect-keeps");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-keeps", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto first = p.wait_prompt(60s);
  ASSERT_TRUE(first) << p.report();
  const auto a = strip_keys(*first)[0];
  p.click(*first, "split-right");
  auto split = p.wait([](const Look& l) { return l.shown("split-view") && strip_keys(l).size() == 2; }, "the split");
  ASSERT_TRUE(split) << p.report();
  const auto b = strip_keys(*split)[1];
  ASSERT_TRUE(rename_tab(p, a, "keeper")) << p.report();
  ASSERT_TRUE(steps.dial_from_chooser("far-keeps")) << p.report();
  const auto c = strip_keys(*p.look()).back();
  const std::vector<std::string> order{a, b, c};
  ASSERT_EQ(strip_keys(*p.look()), order);
  const auto titles = strip_titles(*p.look());

  p.click(*p.look(), "tab-" + a);
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == a || l.shown("split-member-" + a); }, "tab a shown"))
      << p.report();
  const auto pid_file = far.file("keeper.pid");
  ASSERT_TRUE(slot_terminal(*p.look(), a)) << p.report();
  p.click(*slot_terminal(*p.look(), a));
  p.type("echo $$ > " + pid_file.string() + "\n");
  const int before = std::stoi("0" + read_when_ends_with(pid_file, "\n"));
  ASSERT_GT(before, 0);
  ASSERT_TRUE(disconnect(p, choose)) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return kill(before, 0) != 0; }, 10s, 20ms)) << "the server's shell still runs";

  ASSERT_TRUE(choose(p, 3, "action.reconnect")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto back = p.wait([&](const Look& l) {
    return strip_keys(l) == order && l.text("tab-" + a + "-title") == "keeper" && l.shown("split-member-" + a) &&
           l.shown("split-member-" + b) && !l.shown("prompt-dialog") && slot_terminal(l, a) &&
           slot_terminal(l, a)->text.find("kv$") != std::string::npos;
  }, "the same tab back, named and split", 60s);
  p.screenshot("reconnected-in-place");
  ASSERT_TRUE(back) << p.report();
  // No tab took another's name or number.
  EXPECT_EQ(strip_titles(*back), (std::vector<std::string>{"keeper", titles[1], titles[2]}));
  const auto again = far.file("keeper-again.pid");
  p.click(*slot_terminal(*back, a));
  p.type("echo $$ > " + again.string() + "\n");
  const int after = std::stoi("0" + read_when_ends_with(again, "\n"));
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  EXPECT_EQ(p.qml_warnings(), "");
}

// Two tabs of one host in a split share its connection: Disconnect on the
// renamed one asks about the host (the connection it closes), ends both, and
// one Reconnect brings each of them back with a new shell on the server.
TEST_F(MenuEntries, DisconnectNamesTheHostAndReconnectBringsBackEachTabItEnded) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "menu-disconnect-split");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-both", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto first = p.wait_prompt(60s);
  ASSERT_TRUE(first) << p.report();
  const auto a = strip_keys(*first)[0];
  p.click(*first, "split-right");
  auto split = p.wait([](const Look& l) { return l.shown("split-view") && strip_keys(l).size() == 2; }, "the split");
  ASSERT_TRUE(split) << p.report();
  const auto b = strip_keys(*split)[1];
  ASSERT_TRUE(rename_tab(p, b, "RIGHTY")) << p.report();
  auto shell_pid = [&](const std::string& key, const std::string& name) {
    auto l = p.wait([&](const Look& m) {
      const Item* t = slot_terminal(m, key);
      return t && t->text.find("kv$") != std::string::npos;
    }, "the shell of " + key, 60s);
    if (!l) return 0;
    p.click(*slot_terminal(*l, key));
    const auto f = far.file(name);
    p.type("echo $$ > " + f.string() + "\n");
    return std::stoi("0" + read_when_ends_with(f, "\n"));
  };
  const int pa = shell_pid(a, "a.pid"), pb = shell_pid(b, "b.pid");
  ASSERT_GT(pa, 0);
  ASSERT_GT(pb, 0);

  // Shown on RIGHTY, the question names the host whose connection closes.
  ASSERT_TRUE(choose(p, 3, "terminal.reconnect.disconnect")) << p.report();
  auto ask = p.wait([](const Look& l) { return l.focused("action.cancel", "workspace-dialog"); }, "the question");
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("dialog-title"), "Disconnect from far-both?");
  p.key("shift+Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal.reconnect.disconnect"); }, "Disconnect focused"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(ts::wait_until([&] { return kill(pa, 0) != 0 && kill(pb, 0) != 0; }, 10s, 20ms))
      << "a shell of the host still runs";

  // One Reconnect: both tabs back, in their split, each with a new shell.
  ASSERT_TRUE(choose(p, 3, "action.reconnect")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto back = p.wait([&](const Look& l) {
    return strip_keys(l) == std::vector<std::string>{a, b} && l.shown("split-member-" + a) &&
           l.shown("split-member-" + b) && !l.shown("prompt-dialog") && !l.shown("reconnect-host");
  }, "both tabs back in the split", 60s);
  p.screenshot("disconnect-split-back");
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(back->text("tab-" + b + "-title"), "RIGHTY");
  const int qa = shell_pid(a, "a2.pid"), qb = shell_pid(b, "b2.pid");
  EXPECT_GT(qa, 0);
  EXPECT_GT(qb, 0) << "the neighbour did not come back";
  EXPECT_NE(qa, pa);
  EXPECT_NE(qb, pb);
  EXPECT_NE(qa, qb);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A split's second shell exits while the connection stands: Reconnect opens a
// new shell on that same connection in the same tab, with no new dial and no
// question.
TEST_F(MenuEntries, AnEndedShellOnAStandingConnectionReopensOnIt) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "menu-reopen-on-connection");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-reopen", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto first = p.wait_prompt(60s);
  ASSERT_TRUE(first) << p.report();
  p.click(*first, "split-right");
  auto split = p.wait([](const Look& l) { return l.shown("split-view") && strip_keys(l).size() == 2; }, "the split");
  ASSERT_TRUE(split) << p.report();
  const auto b = strip_keys(*split)[1];
  p.click(*split, "tab-" + b);
  ASSERT_TRUE(p.wait([&](const Look& l) {
    const Item* t = slot_terminal(l, b);
    return t && t->text.find("kv$") != std::string::npos;
  }, "the second shell", 60s)) << p.report();
  p.click(*slot_terminal(*p.look(), b));
  p.type("exit\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("reconnect-host"); }, "Reconnect on the ended shell")) << p.report();
  const int dials = World::get().relay().accepted();
  ASSERT_TRUE(choose(p, 3, "action.reconnect")) << p.report();
  auto back = p.wait([&](const Look& l) {
    const Item* t = slot_terminal(l, b);
    return !l.shown("reconnect-host") && t && t->text.find("kv$") != std::string::npos;
  }, "a new shell in the same tab", 60s);
  ASSERT_TRUE(back) << p.report();
  EXPECT_FALSE(back->shown("prompt-dialog"));
  EXPECT_EQ(strip_keys(*back)[1], b);
  const auto f = far.file("reopened");
  p.click(*slot_terminal(*back, b));
  p.type("echo on-the-same-connection > " + f.string() + "\n");
  EXPECT_EQ(read_when_ends_with(f, "\n"), "on-the-same-connection\n");
  EXPECT_EQ(World::get().relay().accepted(), dials) << "the host was dialled again";
  EXPECT_EQ(p.qml_warnings(), "");
}

// The settings opened (Ctrl+Shift+S) and shown.
bool in_settings(Program& p) {
  p.key("ctrl+shift+s");
  return p.wait([](const Look& l) { return l.shown("general-settings") && !l.shown("wait-layer"); }, "the settings")
      .has_value();
}

// From the settings page the File menu's entries and the sidebar's buttons
// act as they do from any other page: each brings its own page (the import's
// path field, the host editor, the new-tab choices, the search, a host's
// editor) in front, in English and in German.
TEST_F(MenuEntries, FileEntriesAndSidebarButtonsActFromTheSettings) {
  RemoteUser far;
  Program p(World::get(), "menu-from-settings");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-from-settings", World::get().relay().port(), false)) << p.report();
  auto saved = p.wait([](const Look& l) { return !l.shown("host-address") && first_row_button(l, "edit-"); },
                      "the host saved");
  ASSERT_TRUE(saved) << p.report();
  // The sidebar's row of the host (shown beside every page but the host list).
  const std::string edit_row = "sidebar-" + first_row_button(*saved, "edit-")->name;
  struct Case {
    std::string what;
    std::function<bool()> act;
    std::function<bool(const Look&)> shows;
    std::function<void(const Look&)> leave;
    bool leaves_settings = true;
  };
  const auto escape = [&](const Look&) { p.key("Escape"); };
  const auto cancel_edit = [&](const Look& l) { p.click(l, "cancel-edit"); };
  const auto button = [&](const std::string& name) {
    return [&p, name] {
      auto l = p.look();
      if (!l || !l->shown(name)) return false;
      p.click(*l, name);
      return true;
    };
  };
  const std::vector<Case> cases = {
      {"File → Import…", [&] { return choose(p, 0, "menu.file.import"); },
       [](const Look& l) { return l.focused("import-path"); }, escape},
      {"the sidebar's import", button("sidebar-import"), [](const Look& l) { return l.focused("import-path"); }, escape},
      {"File → New host", [&] { return choose(p, 0, "menu.file.new_host"); },
       [](const Look& l) { return l.shown("edit-host") && l.text("host-name-input").empty(); }, cancel_edit},
      {"the sidebar's Add host", button("sidebar-new-host"),
       [](const Look& l) { return l.shown("edit-host") && l.text("host-name-input").empty(); }, cancel_edit},
      {"the host row's edit", button(edit_row),
       [](const Look& l) { return l.shown("edit-host") && l.text("host-name-input") == "far-from-settings"; }, cancel_edit},
      // The palette stands over the page it was opened from.
      {"File → New tab", [&] { return choose(p, 0, "keyboard.action.new_tab"); },
       [](const Look& l) { return l.focused("palette-search") && l.shown("palette-entry-1"); }, escape, false},
      {"View → search", [&] { return choose(p, 2, "hosts.search.global"); },
       [](const Look& l) { return l.focused("palette-search"); }, escape, false},
  };
  for (const bool german : {false, true}) {
    if (german) ASSERT_TRUE(to_german(p)) << p.report();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + (german ? " (German)" : ""));
      ASSERT_TRUE(in_settings(p)) << p.report();
      ASSERT_TRUE(c.act()) << p.report();
      auto shown = p.wait([&](const Look& l) { return c.shows(l) && (!c.leaves_settings || !l.shown("general-settings")); },
                          c.what + " in front");
      ASSERT_TRUE(shown) << p.report();
      c.leave(*shown);
      ASSERT_TRUE(p.wait([&](const Look& l) { return !c.shows(l); }, "left")) << p.report();
    }
  }
  p.screenshot("from-settings");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The item's top part lies within the window, below the menu bar (scrolled
// into view), not above or below it.
bool in_window(const Look& l, const std::string& name) {
  const Item* it = l.find(name);
  return it && it->visible && it->h > 0 && it->y >= 30 && it->y + std::min(it->h, 28.0) <= l.wh;
}

// The Help menu: Keyboard shortcuts shows the keyboard page, Licences the
// open-source notices, each scrolled into view; Contact support and Report a
// bug hand the support centre's address to the system's opener; "Check for
// updates" is listed where the install checks.
// File → New tab offers the new-tab choices, not a shell.
TEST_F(MenuEntries, TheHelpEntriesShowWhatTheyName) {
  UrlRecorder opener;
  Program p(World::get(), "menu-help", {.env = opener.env()});
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  auto help = [&](const std::string& key) { return choose(p, 4, key); };
  ASSERT_TRUE(help("keyboard.caption")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("keyboard-settings") && l.shown("reset-shortcuts"); }, "the keyboard page"))
      << p.report();
  ASSERT_TRUE(help("settings.general.oss_licenses")) << p.report();
  auto licences = p.wait([](const Look& l) { return in_window(l, "licenses") && in_window(l, "license-0"); },
                         "the notices in view");
  p.screenshot("help-licences");
  ASSERT_TRUE(licences) << p.report();
  for (const auto& [key, category] : std::vector<std::pair<std::string, std::string>>{
           {"support.contact", "help"}, {"support.report_bug", "bug"}}) {
    p.click(*p.look(), "hosts");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list")) << p.report();
    ASSERT_TRUE(help(key)) << p.report();
    const std::string want = std::string(support::kSupportPage) + "?lang=en&category=" + category + "\n";
    EXPECT_TRUE(ts::wait_until([&] { return opener.opened().ends_with(want); }, 20s))
        << key << " opened " << opener.opened() << p.report();
  }
  // "Check for updates" where the install checks itself; chosen, the check's part in view.
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "menu-title-4");
  auto menu = p.wait([](const Look& m) { return m.shown("app-menu"); }, "the Help menu");
  ASSERT_TRUE(menu) << p.report();
  const bool checks = menu->find("menu.help.updates", "app-menu") != nullptr;
  p.key("Escape");
  if (checks) {
    ASSERT_TRUE(help("menu.help.updates")) << p.report();
    EXPECT_TRUE(p.wait([](const Look& m) { return in_window(m, "update-check-now"); }, "the update check in view"));
  }
  RecordProperty("updates_listed", checks ? 1 : 0);

  // File → New tab: the choices, no shell.
  p.click(*p.look(), "hosts");
  ASSERT_TRUE(choose(p, 0, "keyboard.action.new_tab")) << p.report();
  auto choices = p.wait([](const Look& m) { return m.focused("palette-search"); }, "the new-tab choices");
  ASSERT_TRUE(choices) << p.report();
  bool local = false;
  for (const auto* e : choices->starting("palette-entry-")) local |= e->visible && e->text.find("New local terminal") != std::string::npos;
  EXPECT_TRUE(local) << p.report();
  EXPECT_TRUE(strip_keys(*choices).empty()) << "a tab opened";
  p.key("Escape");
  EXPECT_EQ(p.qml_warnings(), "");
}

// With no web browser to hand the address to, Contact support says so with
// the address, and the notice's button puts it on the clipboard.
TEST_F(MenuEntries, ASupportLinkWithoutABrowserIsToldWithItsAddress) {
  // No opener anywhere on the path the program searches (xdg-open, a browser).
  Program p(World::get(), "menu-help-no-browser",
            {.env = {"PATH=/usr/sbin:/sbin", "BROWSER=", "DEFAULT_BROWSER="}});
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  ASSERT_TRUE(choose(p, 4, "support.contact")) << p.report();
  const std::string url = std::string(support::kSupportPage) + "?lang=en&category=help";
  auto told = p.wait([](const Look& l) { return l.shown("workspace-notice") && l.shown("workspace-notice-action"); },
                     "the notice that no browser opened it");
  ASSERT_TRUE(told) << p.report();
  p.screenshot("support-no-browser");
  EXPECT_EQ(told->text("workspace-notice-text"), "No web browser could open " + url + ". Copy the address into one.");
  EXPECT_EQ(told->text("workspace-notice-action"), "Copy address");
  p.click(*told, "workspace-notice-action");
  EXPECT_TRUE(ts::wait_until([&] { return clipboard_text() == url; }, 10s)) << clipboard_text();
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-notice"); }, "the notice gone with its button"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// An opener that is there but finds no browser (xdg-open's "no tool" code):
// Report a bug says so too, with the address to copy.
TEST_F(MenuEntries, ASupportLinkWhoseOpenerFailsIsToldWithItsAddress) {
  ts::TempDir bin("kv-opener");
  const auto stub = bin.path() / "xdg-open";
  ts::write_file(stub, "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  fs::permissions(stub, fs::perms::owner_all);
  Program p(World::get(), "menu-help-opener-fails", {.env = {"PATH=" + bin.path().string() + ":/usr/sbin:/sbin"}});
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  ASSERT_TRUE(choose(p, 4, "support.report_bug")) << p.report();
  const std::string url = std::string(support::kSupportPage) + "?lang=en&category=bug";
  auto told = p.wait([](const Look& l) { return l.shown("workspace-notice") && l.shown("workspace-notice-action"); },
                     "the notice that the opener failed");
  ASSERT_TRUE(told) << p.report();
  p.screenshot("support-opener-fails");
  EXPECT_EQ(told->text("workspace-notice-text"), "No web browser could open " + url + ". Copy the address into one.");
  // The notice line is drawn in the theme's danger colour (dark: #FF9A8B, not the running #6FC3FF).
  if (const Item* text = told->find("workspace-notice-text")) {
    auto px = World::get().input().pixels(told->wx + int(text->x), told->wy + int(text->y), int(text->w), int(text->h));
    auto apart = [](unsigned a, unsigned b) {
      int d = 0;
      for (int shift : {16, 8, 0}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
      return d;
    };
    // The glyphs' full ink, not their edges blended into the ground.
    const unsigned ground = commonest(px);
    std::vector<unsigned> ink;
    for (auto c : px)
      if (apart(c, ground) > 200) ink.push_back(c);
    ASSERT_FALSE(ink.empty());
    const unsigned drawn = commonest(ink);
    EXPECT_LT(apart(drawn, 0xFF9A8B), 60) << std::hex << drawn;
  }
  p.click(*told, "workspace-notice-action");
  EXPECT_TRUE(ts::wait_until([&] { return clipboard_text() == url; }, 10s)) << clipboard_text();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The top bar's app menu button ("Korvane", "App menu"): a click opens the
// menu bar's first menu and the button is drawn selected; a second click
// closes it.
TEST_F(MenuEntries, TheAppMenuButtonOpensAndClosesTheMenu) {
  Program p(World::get(), "menu-app-button");
  auto start = p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu"); }, "the top bar", 60s);
  ASSERT_TRUE(start) << p.report();
  const Item* button = start->find("menu");
  const Item* toggle = start->find("toggle-sidebar");
  ASSERT_TRUE(button && toggle);
  EXPECT_LT(button->x + button->w, toggle->x + 0.5) << "the app button first, then the sidebar toggle";
  p.hover(*button);
  auto tip = p.wait([](const Look& l) { return l.shown("menu-tip"); }, "the button's tip");
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("menu-tip"), "App menu");
  p.click(*tip, "menu");
  auto open = p.wait([](const Look& l) { return l.shown("app-menu") && l.shown("menu.file.new_host"); }, "the File menu open");
  ASSERT_TRUE(open) << p.report();
  p.screenshot("app-menu-open");
  p.click(*open, "menu");
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("app-menu"); }, "the menu closed")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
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
