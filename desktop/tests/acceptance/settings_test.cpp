// The settings: entered from the sidebar, the File menu, the keyboard and the
// search palette; the navigation column switches the page; Escape and the last
// row go back to where the user was.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

const std::vector<std::string> kRows = {"settings.nav.general",  "settings.nav.terminal",
                                        "settings.nav.keyboard", "settings.nav.security",
                                        "settings.nav.sync_and_devices", "settings.nav.export_data"};

// The shells' prompts showing in the terminals.
int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) {
    std::string s = t->text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    n += s.ends_with("kv$");
  }
  return n;
}

// The columns each shell's terminal has, as the shell itself reads them
// (`stty size` into a file of this run), pane by pane.
std::vector<int> columns(Program& p, const fs::path& dir, const std::string& tag) {
  std::vector<int> out;
  auto l = p.look();
  if (!l) return out;
  const auto panes = l->all("terminal");
  for (std::size_t i = 0; i < panes.size(); ++i) {
    p.click(*panes[i]);
    const auto file = dir / (tag + "-" + std::to_string(i));
    p.type("stty size > '" + file.string() + "'\n");
    const auto text = read_when_ends_with(file, "\n");
    int rows = 0, cols = 0;
    std::sscanf(text.c_str(), "%d %d", &rows, &cols);
    out.push_back(cols);
  }
  return out;
}

// The title of the tab whose terminal is shown ("" none).
std::string active_title(const Look& l) {
  for (const auto& it : l.items)
    if (it.name.starts_with("terminal-slot-") && it.visible) return l.text("tab-" + it.name.substr(14) + "-title");
  return {};
}

class SettingsPages : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }

  static std::optional<Look> wait_section(Program& p, const std::string& title) {
    return p.wait([&](const Look& l) {
      return l.shown("settings-page") && l.shown("settings-placeholder") && l.text("settings-placeholder") == title &&
             !l.shown("wait-layer");
    }, "the settings on " + title);
  }
  // A page of its own, its values loaded (the load's wait swallows clicks).
  static std::optional<Look> wait_page(Program& p, const std::string& page) {
    return p.wait([&](const Look& l) { return l.shown(page) && !l.shown("wait-layer"); }, "the page " + page);
  }
};

TEST_F(SettingsPages, EnteredFromEveryEntryAndLeftByEscapeAndTheLastRow) {
  Program p(World::get(), "settings");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("sidebar-settings"); },
                      "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  ASSERT_TRUE(hosts->find("sidebar-settings")->enabled);
  p.click(*hosts, "sidebar-settings");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && l.shown("close-settings"); }, "the settings");
  ASSERT_TRUE(s) << p.report();
  EXPECT_FALSE(s->shown("host-list-page"));
  // The six rows top to bottom inside the list, the way back below them.
  double y = -1;
  for (const auto& id : kRows) {
    const Item* row = s->find(id, "settings-sections");
    ASSERT_NE(row, nullptr) << id;
    EXPECT_TRUE(row->visible) << id;
    EXPECT_GT(row->y, y) << id;
    EXPECT_EQ(row->h, 34) << id;
    y = row->y;
  }
  EXPECT_GT(s->find("close-settings")->y, y);
  EXPECT_EQ(s->text("settings-heading"), "Settings");
  // Sync and devices has its page now.
  EXPECT_TRUE(s->find("settings.nav.sync_and_devices")->enabled);
  s = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings idle");
  ASSERT_TRUE(s) << p.report();
  // The export page is there.
  ASSERT_TRUE(s->find("settings.nav.export_data")->enabled);
  p.click(*s, "settings.nav.export_data");
  s = wait_page(p, "export-settings");
  ASSERT_TRUE(s) << p.report();
  p.click(*s, "settings.nav.terminal");
  // Its stored values loaded: the scrollback limit's default.
  auto terminal = p.wait([](const Look& l) { return l.shown("terminal-settings") && l.text("history-limit-input") == "10000"; },
                         "the terminal page loaded");
  ASSERT_TRUE(terminal) << p.report();
  p.click(*terminal, "settings.nav.security");
  ASSERT_TRUE(wait_page(p, "security-settings")) << p.report();
  p.screenshot("settings-frame");
  p.key("Escape");
  auto back = p.wait([](const Look& l) { return !l.shown("settings-page") && l.shown("host-list-page"); },
                     "the host list again");
  ASSERT_TRUE(back) << p.report();

  // From a tab: the keyboard's Ctrl+Shift+S, then the last row gives the tab its keys back.
  p.new_local_tab(*back);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.key("ctrl+shift+s");
  auto from_keys = p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings from the keys");
  ASSERT_TRUE(from_keys) << p.report();
  EXPECT_FALSE(from_keys->shown("terminal"));
  p.click(*from_keys, "close-settings");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("echo back-in-tab\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nback-in-tab\n") != std::string::npos; },
                     "the shell"))
      << p.report();

  // The File menu's entry.
  auto tab = p.look();
  ASSERT_TRUE(tab);
  p.click(*tab, "menu-title-0");
  auto menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("nav.settings", "app-menu"); }, "the File menu");
  ASSERT_TRUE(menu) << p.report();
  ASSERT_TRUE(menu->find("nav.settings", "app-menu")->enabled);
  p.click(*menu->find("nav.settings", "app-menu"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings from the menu")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The palette lists the sections; choosing Keyboard opens that page.
  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) << p.report();
  p.type("Keyboard");
  // The list as the whole word left it (each key filters it anew, and rows move).
  auto listed = p.wait([](const Look& l) {
    if (l.text("palette-search") != "Keyboard") return false;
    for (const auto* e : l.starting("palette-entry-"))
      if (e->text == "Keyboard" && e->enabled) return true;
    return false;
  }, "the keyboard section in the palette");
  ASSERT_TRUE(listed) << p.report();
  for (const auto* e : listed->starting("palette-entry-"))
    if (e->text == "Keyboard") {
      p.click(*e);
      break;
    }
  ASSERT_TRUE(wait_page(p, "keyboard-settings")) << p.report();
  p.key("Escape");
  auto bar = p.wait_prompt();
  ASSERT_TRUE(bar) << p.report();

  // The top bar's sync sign with no sync set up: its hint says so, and a
  // click opens the page that sets it up.
  ASSERT_TRUE(bar->shown("workspace-sync")) << p.report();
  p.hover(*bar->find("workspace-sync"));
  auto tip = p.wait([](const Look& l) { return l.shown("workspace-sync-tip"); }, "the sync sign's hint", 10s);
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("workspace-sync-tip"), "Sync off");
  p.click(*tip, "workspace-sync");
  ASSERT_TRUE(wait_page(p, "sync-settings")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// Font size 20 saved on the terminal page: both terminals of a split are laid
// out with bigger cells at once (their shells see fewer columns), and the size
// holds after a restart.
TEST_F(SettingsPages, FontSizeReachesEveryOpenTerminalAndHolds) {
  auto home = std::make_shared<Home>();
  ts::TempDir out("kv-cols");
  std::vector<int> before, after;
  {
    Program p(World::get(), "settings-font", {.home = home});
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    ASSERT_TRUE(ready) << p.report();
    p.new_local_tab(*ready);
    auto one = p.wait_prompt(60s);
    ASSERT_TRUE(one) << p.report();
    p.click(*one, "split-right");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "a split of two shells"))
        << p.report();
    before = columns(p, out.path(), "before");
    ASSERT_EQ(before.size(), 2u);
    p.screenshot("font-13");

    p.key("ctrl+shift+s");
    // The general page's wait for its values takes clicks: the user waits it out.
    auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); },
                          "the settings");
    ASSERT_TRUE(general) << p.report();
    p.click(*general, "settings.nav.terminal");
    auto page = p.wait([](const Look& l) { return l.shown("terminal-settings") && l.text("history-limit-input") == "10000"; },
                       "the terminal page loaded");
    ASSERT_TRUE(page) << p.report();
    EXPECT_EQ(page->text("font-size-input"), "13");
    p.click(*page, "font-size-input");
    p.keys({"End", "BackSpace", "BackSpace"});
    p.type("20");
    // The preview follows the typed size before anything is saved.
    auto typed = p.wait([](const Look& l) { return l.text("font-size-input") == "20"; }, "20 typed");
    ASSERT_TRUE(typed) << p.report();
    const double preview13 = page->find("terminal-preview-sample")->h;
    EXPECT_GT(typed->find("terminal-preview-sample")->h, preview13 * 1.3);
    // The preview widens with its sample: no line of it is cut at the right.
    const auto* box = typed->find("terminal-preview");
    const auto* sample = typed->find("terminal-preview-sample");
    ASSERT_TRUE(box && sample);
    EXPECT_LE(sample->x + sample->w, box->x + box->w) << "the preview clips its sample";
    p.click(*typed, "save-terminal-size");
    // Escape under the save's wait is swallowed: pressed again until the settings close.
    std::optional<Look> split;
    for (int i = 0; i < 5 && !split; ++i) {
      p.key("Escape");
      split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the split again", 3s);
    }
    ASSERT_TRUE(split) << p.report();
    EXPECT_FALSE(split->shown("font-size-error"));
    p.screenshot("font-20");
    after = columns(p, out.path(), "after");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(p.qml_warnings(), "");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // Cells 20/13 as wide: the columns shrink by that much (a cell rounds to whole pixels).
    EXPECT_GT(before[i], 20) << i;
    EXPECT_NEAR(double(after[i]), before[i] * 13.0 / 20.0, before[i] * 0.08 + 1) << i;
  }
  // A new terminal after the restart gets the stored size.
  Program again(World::get(), "settings-font-again", {.home = home});
  auto restored = again.wait([](const Look& l) { return prompts(l) >= 1; }, "a shell again", 60s);
  ASSERT_TRUE(restored) << again.report();
  auto cols = columns(again, out.path(), "restart");
  ASSERT_FALSE(cols.empty());
  EXPECT_LT(cols[0], before[0] * 0.75) << "the font size did not hold";
}

// The terminal font size typed on the terminal page and saved, then back to
// the terminal with Escape; the look with the terminal in front (`shown`
// holds, by default a prompt in view).
std::optional<Look> set_font_size(Program& p, const std::string& size,
                                  const std::function<bool(const Look&)>& shown = [](const Look& l) {
                                    return prompts(l) == 1;
                                  }) {
  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  if (!general) return std::nullopt;
  p.click(*general, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) { return l.shown("terminal-settings") && l.shown("font-size-input") &&
                                                !l.shown("wait-layer"); }, "the terminal page");
  if (!page) return std::nullopt;
  p.click(*page, "font-size-input");
  p.keys({"End", "BackSpace", "BackSpace", "BackSpace"});
  p.type(size);
  auto typed = p.wait([&](const Look& l) { return l.text("font-size-input") == size; }, "the size typed");
  if (!typed) return std::nullopt;
  p.click(*typed, "save-terminal-size");
  std::optional<Look> back;
  for (int i = 0; i < 5 && !back; ++i) {
    p.key("Escape");
    back = p.wait([&](const Look& l) { return l.shown("terminal") && !l.shown("settings-page") && shown(l); },
                  "the terminal again", 3s);
  }
  return back;
}

// The numbers n of the "hist-n" lines in view.
std::vector<int> history_rows(const std::string& text) {
  std::vector<int> out;
  for (std::size_t at = text.find("hist-"); at != std::string::npos; at = text.find("hist-", at + 1))
    if (at + 8 <= text.size() && std::isdigit(static_cast<unsigned char>(text[at + 5])))
      out.push_back(std::atoi(text.c_str() + at + 5));
  return out;
}

// The font size set to 18 and back to 14 with two tabs whose shells printed
// before: at each size the tab in front and the one behind it keep their
// lines in view above the prompt (a larger cell gives fewer rows: a full
// screen gives its top lines to the scrollback, never its last ones), as
// xterm and alacritty keep them.
TEST_F(SettingsPages, EarlierLinesStayInViewWhenTheFontSizeChanges) {
  Program p(World::get(), "settings-font-lines");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("for i in 1 2 3 4 5 6; do echo line-$i-of-six; done\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("line-6-of-six") != std::string::npos && prompts(l) == 1; },
                     "the six lines printed")) << p.report();
  auto first = p.look();
  ASSERT_TRUE(first);
  p.new_local_tab(*first);
  auto second = p.wait([](const Look& l) { return l.starting("tab-strip-").size() == 2 && prompts(l) == 1; }, "a second tab", 60s);
  ASSERT_TRUE(second) << p.report();
  const auto keys = strip_keys(*second);
  ASSERT_EQ(keys.size(), 2u);
  // A screen full and more: its last lines are the ones to keep.
  p.type("seq -f 'row-%03g' 1 90\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("row-090") != std::string::npos && prompts(l) == 1; },
                     "the rows printed")) << p.report();
  p.screenshot("font-lines-13");

  auto six_in_order = [](const std::string& t) {
    std::size_t at = 0;
    for (int i = 1; i <= 6; ++i) {
      at = t.find("line-" + std::to_string(i) + "-of-six", at);
      if (at == std::string::npos) return false;
    }
    return true;
  };
  // The last rows printed, right above the prompt.
  auto last_rows = [](const std::string& t) {
    const auto at = t.find("row-085");
    return at != std::string::npos && t.find("row-090", at) != std::string::npos &&
           t.find("kv$", t.find("row-090")) != std::string::npos;
  };
  for (const char* size : {"18", "14", "18"}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(set_font_size(p, size)) << p.report();
    auto front = p.wait([&](const Look& l) { return last_rows(l.text("terminal")); }, "the last rows in view", 10s);
    p.screenshot(std::string("font-lines-") + size + "-front");
    EXPECT_TRUE(front) << p.report();
    p.click(*p.look(), "tab-strip-" + keys[0]);
    auto behind = p.wait([&](const Look& l) { return six_in_order(l.text("terminal")); }, "the six lines in view", 10s);
    p.screenshot(std::string("font-lines-") + size + "-behind");
    EXPECT_TRUE(behind) << p.report();
    p.click(*p.look(), "tab-strip-" + keys[1]);
    ASSERT_TRUE(p.wait([&](const Look& l) { return last_rows(l.text("terminal")); }, "the second tab again", 10s)) << p.report();
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// The same in a remote tmux tab: tmux redraws its pane at the new size, and
// the pane keeps the lines above its prompt in view at 18 and back at 14
// (read from the screen and from tmux's own pane).
TEST_F(SettingsPages, ATmuxTabKeepsItsLinesWhenTheFontSizeChanges) {
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxfont");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  Program p(World::get(), "settings-font-tmux");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-tmux-font", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.click(*p.look(), "nav-sessions");
  auto page = p.wait([](const Look& m) { return m.shown("sessions-group-Detached") && !m.starting("reconnect-").empty(); },
                     "the detached tmux session", 90s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page->starting("reconnect-").front());
  auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && m.focused("terminal", "tmux-pane-%0"); },
                    "the tmux tab, the keys on its pane", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.type("clear; seq -f 'trow-%03g' 1 12\n");
  auto pane = [](const Look& l) { return l.text("terminal", "tmux-pane-%0"); };
  // The twelve rows in order, then the prompt below them.
  auto rows_in_view = [&](const std::string& t) {
    std::size_t at = 0;
    for (int i = 1; i <= 12; ++i) {
      char row[16];
      std::snprintf(row, sizeof row, "trow-%03d", i);
      at = t.find(row, at);
      if (at == std::string::npos) return false;
    }
    return true;
  };
  ASSERT_TRUE(p.wait([&](const Look& l) { return rows_in_view(pane(l)); }, "the rows printed in the pane", 30s))
      << p.report() << "\ntmux: " << tmux.pane_text("%0");
  p.screenshot("font-tmux-13");
  for (const char* size : {"18", "14"}) {
    SCOPED_TRACE(size);
    const auto before = tmux.format("build", "#{window_width}x#{window_height}");
    ASSERT_TRUE(set_font_size(p, size, [&](const Look& l) { return l.shown("tmux-pane-%0"); })) << p.report();
    // tmux takes the new size, and the pane shows the rows again.
    EXPECT_TRUE(ts::wait_until([&] { return tmux.format("build", "#{window_width}x#{window_height}") != before; }, 30s,
                               100ms))
        << before;
    auto shown = p.wait([&](const Look& l) { return rows_in_view(pane(l)); }, "the rows in view again", 30s);
    p.screenshot(std::string("font-tmux-") + size);
    EXPECT_TRUE(shown) << p.report() << "\ntmux: " << tmux.pane_text("%0");
    EXPECT_TRUE(rows_in_view(tmux.pane_text("%0"))) << tmux.pane_text("%0");
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// Typing in the terminal page's fields while a tmux tab behind the settings
// changes: another client splits its window, renames it and closes the split
// between the keys. Each change reaches the window before the next key, and
// every key still lands in the field; the sizes saved reach tmux, and none of
// the keys reached the pane.
TEST_F(SettingsPages, FieldsKeepTheKeysWhileATmuxTabBehindThemChanges) {
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxkeys");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  Program p(World::get(), "settings-tmux-keys");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-tmux-keys", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.click(*p.look(), "nav-sessions");
  auto sessions = p.wait([](const Look& m) { return m.shown("sessions-group-Detached") && !m.starting("reconnect-").empty(); },
                         "the detached tmux session", 90s);
  ASSERT_TRUE(sessions) << p.report();
  p.click(*sessions->starting("reconnect-").front());
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("tmux-window-area") && m.focused("terminal", "tmux-pane-%0"); },
                     "the tmux tab, the keys on its pane", 60s))
      << p.report();
  const auto width_at_13 = tmux.format("build", "#{window_width}");

  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(general) << p.report();
  p.click(*general, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) {
    return l.shown("terminal-settings") && l.text("font-size-input") == "13" && l.text("history-limit-input") == "10000" &&
           !l.shown("wait-layer");
  }, "the terminal page loaded");
  ASSERT_TRUE(page) << p.report();

  // A far change, seen by the window, then a key into the field in front.
  struct Step {
    std::vector<std::string> tmux;    // what the other client does
    std::function<bool(const Look&)> seen;  // the window has it
    std::string keys;                 // typed after it
    std::string field;                // the field's text then
  };
  auto window_name = [](const Look& l) { return l.text("tmux-window-@0"); };
  auto steps_in = [&](const std::string& input, const std::vector<Step>& table) {
    for (const auto& s : table) {
      SCOPED_TRACE(s.tmux.front());
      ASSERT_EQ(tmux.run(s.tmux).status, 0);
      ASSERT_TRUE(p.wait(s.seen, "the window has the change", 30s)) << p.report();
      p.type(s.keys);
      ASSERT_TRUE(p.wait([&](const Look& l) { return l.focused(input) && l.text(input) == s.field; }, "the key in the field"))
          << p.report();
    }
  };

  p.click(*page, "font-size-input");
  p.keys({"End", "BackSpace", "BackSpace"});
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("font-size-input") && l.text("font-size-input").empty(); },
                     "the size field emptied"))
      << p.report();
  steps_in("font-size-input",
           {{{"split-window", "-d", "-t", "build"}, [](const Look& l) { return l.find("tmux-pane-%1") != nullptr; }, "1", "1"},
            {{"rename-window", "-t", "build:0", "typed-behind"},
             [&](const Look& l) { return window_name(l).find("typed-behind") != std::string::npos; }, "6", "16"}});
  if (HasFatalFailure()) return;
  p.click(*p.look(), "save-terminal-size");
  auto saved = p.wait([](const Look& l) { return l.text("font-size-input") == "16" && !l.shown("wait-layer"); }, "16 saved");
  ASSERT_TRUE(saved) << p.report();

  p.click(*saved, "history-limit-input");
  p.keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("history-limit-input") && l.text("history-limit-input").empty(); },
                     "the scrollback field emptied"))
      << p.report();
  steps_in("history-limit-input",
           {{{"kill-pane", "-t", "%1"}, [](const Look& l) { return l.find("tmux-pane-%1") == nullptr; }, "4321", "4321"}});
  if (HasFatalFailure()) return;
  p.type("\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("history-limit-input") == "4321" && !l.shown("wait-layer"); },
                     "4321 saved"))
      << p.report();
  p.screenshot("settings-tmux-keys");

  // Back in the tab the keys go to its pane again, and tmux took the new size.
  std::optional<Look> back;
  for (int i = 0; i < 5 && !back; ++i) {
    p.key("Escape");
    back = p.wait([](const Look& l) { return !l.shown("settings-page") && l.focused("terminal", "tmux-pane-%0"); },
                  "the pane again", 3s);
  }
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return tmux.format("build", "#{window_width}") != width_at_13; }, 30s, 100ms))
      << width_at_13;
  const auto typed = tmux.pane_text("%0");
  EXPECT_EQ(typed.find("4321"), std::string::npos) << typed;
  EXPECT_EQ(typed.find("16"), std::string::npos) << typed;
  p.type("echo pane-$((40+2))\n");
  EXPECT_TRUE(ts::wait_until([&] { return tmux.pane_text("%0").find("\npane-42") != std::string::npos; }, 30s, 100ms))
      << tmux.pane_text("%0");

  // The stored values, read back by the page.
  p.key("ctrl+shift+s");
  general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings again");
  ASSERT_TRUE(general) << p.report();
  p.click(*general, "settings.nav.terminal");
  EXPECT_TRUE(p.wait([](const Look& l) {
    return l.shown("terminal-settings") && l.text("font-size-input") == "16" && l.text("history-limit-input") == "4321";
  }, "the values stored")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A view scrolled back into its history when the font size changes stays
// there, on the lines it showed: the top line read before stays in view, and
// the prompt stays below it, out of view.
TEST_F(SettingsPages, AViewScrolledIntoHistoryKeepsItsLinesWhenTheFontSizeChanges) {
  Program p(World::get(), "settings-font-history");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("seq -f 'hist-%03g' 1 300\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("hist-300") != std::string::npos && prompts(l) == 1; },
                     "the lines printed")) << p.report();
  // Two pages up, each waited for: a look taken between the two keys would
  // read the first page's lines as the ones the view keeps.
  p.key("shift+Prior");
  auto first = p.wait([](const Look& l) { return prompts(l) == 0 && !history_rows(l.text("terminal")).empty(); },
                      "the view one page into its history");
  ASSERT_TRUE(first) << p.report();
  const int first_top = history_rows(first->text("terminal")).front();
  p.key("shift+Prior");
  auto up = p.wait([&](const Look& l) {
    const auto rows = history_rows(l.text("terminal"));
    return prompts(l) == 0 && !rows.empty() && rows.front() < first_top;
  }, "the view two pages into its history");
  ASSERT_TRUE(up) << p.report();
  const auto before = history_rows(up->text("terminal"));
  ASSERT_LT(before.back(), 290) << up->text("terminal");
  p.screenshot("font-history-before");
  for (const char* size : {"18", "14"}) {
    SCOPED_TRACE(size);
    auto back = set_font_size(p, size, [](const Look& l) { return !history_rows(l.text("terminal")).empty(); });
    ASSERT_TRUE(back) << p.report();
    const auto rows = history_rows(back->text("terminal"));
    p.screenshot(std::string("font-history-") + size);
    EXPECT_NE(std::find(rows.begin(), rows.end(), before.front()), rows.end())
        << "top line hist-" << before.front() << " left the view:\n" << back->text("terminal");
    EXPECT_EQ(prompts(*back), 0) << back->text("terminal");
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// "Next tab" rebound on the keyboard page with X key events: a taken chord is
// refused naming both actions, the new one is stored, the old one does
// nothing, and after a restart the new one still moves between the tabs.
TEST_F(SettingsPages, RebindNextTabHoldsAfterARestart) {
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "settings-keys", {.home = home});
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    ASSERT_TRUE(ready) << p.report();
    p.new_local_tab(*ready);
    auto one = p.wait_prompt(60s);
    ASSERT_TRUE(one) << p.report();
    p.new_local_tab(*one);
    ASSERT_TRUE(p.wait([](const Look& l) { return active_title(l) == "Local 2" && prompts(l) == 1; }, "a second tab"))
        << p.report();

    p.key("ctrl+shift+s");
    // The general page's wait for its values takes clicks: the user waits it out.
    auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); },
                          "the settings");
    ASSERT_TRUE(general) << p.report();
    p.click(*general, "settings.nav.keyboard");
    auto page = p.wait([](const Look& l) { return l.shown("keyboard-settings") && l.shown("change-next_tab"); },
                       "the keyboard page");
    ASSERT_TRUE(page) << p.report();
    EXPECT_EQ(page->text("shortcut-next_tab"), "Ctrl Shift PgDn");
    p.click(*page, "change-next_tab");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-next_tab") == "Press the new shortcut"; }, "recording"))
        << p.report();
    p.key("ctrl+shift+v");
    auto refused = p.wait([](const Look& l) { return l.shown("shortcut-problem"); }, "the conflict");
    ASSERT_TRUE(refused) << p.report();
    EXPECT_EQ(refused->text("shortcut-problem"), "Ctrl Shift V is already used for “Paste”.");
    p.key("ctrl+shift+n");
    auto saved = p.wait([](const Look& l) { return l.text("shortcut-next_tab") == "Ctrl Shift N" && l.shown("change-next_tab"); },
                        "the new shortcut");
    ASSERT_TRUE(saved) << p.report();
    EXPECT_FALSE(saved->shown("shortcut-problem"));
    p.screenshot("keyboard-page");
    p.key("Escape");
    ASSERT_TRUE(p.wait_prompt()) << p.report();
    // The old chord goes to the shell now (nothing moves); the new one cycles.
    p.key("ctrl+shift+Next");
    p.key("ctrl+shift+n");
    ASSERT_TRUE(p.wait([](const Look& l) { return active_title(l) == "Local"; }, "the first tab by the new keys"))
        << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program again(World::get(), "settings-keys-again", {.home = home});
  auto back = again.wait([](const Look& l) { return prompts(l) >= 1 && !active_title(l).empty(); }, "the tabs again", 60s);
  ASSERT_TRUE(back) << again.report();
  const auto before = active_title(*back);
  again.key("ctrl+shift+n");
  EXPECT_TRUE(again.wait([&](const Look& l) { return !active_title(l).empty() && active_title(l) != before; },
                         "another tab by the stored keys"))
      << again.report();
}

// The interface language switched to German and back on the general page
// while a tab is open: every text follows at once, the tab and its shell stay.
TEST_F(SettingsPages, LanguageSwitchesAtOnceWithTabsOpen) {
  Program p(World::get(), "settings-language");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("echo before-$((6*7))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nbefore-42\n") != std::string::npos; }, "the shell"))
      << p.report();

  auto choose = [&](const std::string& entry, const std::string& heading) -> std::optional<Look> {
    p.key("ctrl+shift+s");
    auto page = p.wait([](const Look& l) { return l.shown("choose-language") && l.shown("choose-start-view") && !l.shown("wait-layer"); },
                       "the general page loaded");
    if (!page) return page;
    p.click(*page, "choose-language");
    auto list = p.wait([&](const Look& l) { return l.shown(entry); }, "the language list");
    if (!list) return list;
    p.click(*list, entry);
    return p.wait([&](const Look& l) { return l.text("settings-heading") == heading && l.shown("choose-language"); },
                  "the settings in " + heading);
  };
  ASSERT_TRUE(choose("settings.general.language_german", "Einstellungen")) << p.report();
  auto de = p.wait([](const Look& l) { return l.text("sidebar-settings") == "Einstellungen"; }, "the window in German");
  ASSERT_TRUE(de) << p.report();
  EXPECT_EQ(de->text("settings.nav.general"), "Allgemein");
  EXPECT_EQ(de->text("close-settings"), "Zurück zur App");
  EXPECT_EQ(de->text("sidebar-settings"), "Einstellungen");
  EXPECT_EQ(de->text("choose-language").substr(0, 7), "Deutsch");
  p.screenshot("general-de");
  p.key("Escape");
  auto tab = p.wait_prompt();
  ASSERT_TRUE(tab) << p.report();
  // The same shell: what it printed before is still on its screen.
  EXPECT_NE(tab->text("terminal").find("\nbefore-42\n"), std::string::npos);
  p.type("echo after-$((6*7))\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nafter-42\n") != std::string::npos; }, "the shell"))
      << p.report();

  ASSERT_TRUE(choose("settings.general.language_english", "Settings")) << p.report();
  auto en = p.wait([](const Look& l) { return l.text("sidebar-settings") == "Settings"; }, "the window in English");
  ASSERT_TRUE(en) << p.report();
  EXPECT_EQ(en->text("settings.nav.general"), "General");
  EXPECT_EQ(en->text("sidebar-settings"), "Settings");
  p.key("Escape");
  auto again = p.wait_prompt();
  ASSERT_TRUE(again) << p.report();
  EXPECT_NE(again->text("terminal").find("\nafter-42\n"), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

// The about block lists the same components, in the same order, as
// "--license-notices" prints; the legal links and the support buttons are
// those the build information gives.
TEST_F(SettingsPages, AboutListsTheNoticesTheCommandLinePrints) {
  auto printed = ts::run_stdout({KORVANE_DESKTOP_EXE, "--license-notices"});
  ASSERT_EQ(printed.status, 0) << printed.errors;
  std::vector<std::string> heads;  // "name version" lines: the ones followed by a licence line
  std::istringstream in(printed.output);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.starts_with("  Licence: ")) heads.push_back(last);
    last = line;
  }
  ASSERT_FALSE(heads.empty());
  Program p(World::get(), "settings-about");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) << p.report();
  p.key("ctrl+shift+s");
  auto page = p.wait([](const Look& l) { return l.shown("read-licenses") && !l.shown("wait-layer"); }, "the about block");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("legal-link-0"), "Imprint");
  EXPECT_EQ(page->text("legal-link-1"), "Privacy policy");
  for (const auto& [i, label] : {std::pair{0, "Contact support"}, std::pair{1, "Report a bug"}}) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(page->text("about-support-" + n), label) << i;
    EXPECT_FALSE(page->shown("about-support-missing-" + n)) << i;
  }
  EXPECT_TRUE(page->shown("about-support-hint"));
  auto below = p.scroll_to("read-licenses");
  ASSERT_TRUE(below) << p.report();
  p.click(*below, "read-licenses");
  auto list = p.wait([&](const Look& l) { return l.starting("license-item-").size() == heads.size(); }, "the notices");
  ASSERT_TRUE(list) << p.report();
  for (std::size_t i = 0; i < heads.size(); ++i)
    EXPECT_EQ(list->text("license-" + std::to_string(i)), heads[i]) << i;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
