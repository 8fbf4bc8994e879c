// The keyboard page without QML, driven by Qt key codes through the
// workspace's key handler: recording with the rule and the conflict check,
// the save before the table changes, cancel, reset, labels in both languages.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/keyboard_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {

constexpr int kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

struct Fixture {
  std::unique_ptr<Workspace> ws;
  std::vector<ShortcutMap> saves;
  bool fail_saves = false;
  std::unique_ptr<KeyboardSettingsPage> page;
  explicit Fixture(i18n::Language lang = i18n::Language::English) {
    ws = std::make_unique<Workspace>(lang, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    // As the save task does: installed and recording ended, or the problem line.
    page = std::make_unique<KeyboardSettingsPage>(*ws, [this](ShortcutMap next) {
      saves.push_back(next);
      if (fail_saves) return page->saved("The data folder could not be written.");
      ws->set_shortcuts(std::move(next));
      page->saved(std::nullopt);
    });
    ws->hooks().recording_shortcut = [this](const Workspace&) { return page->recording(); };
    ws->hooks().record_shortcut = [this](Workspace&, const std::string& k, bool c, bool a, bool s, bool su) {
      return page->record(k, c, a, s, su);
    };
    ws->open_settings(2);
  }
  bool press(int key, int mods = 0) { return ws->key_pressed(key, mods, 0, {}); }
  QVariantMap row(const std::string& id) const {
    for (const auto& r : page->rows())
      if (r.toMap().value("id").toString().toStdString() == id) return r.toMap();
    return {};
  }
  std::string shortcut(const std::string& id) const { return row(id).value("shortcut").toString().toStdString(); }
  std::string problem(const std::string& id) const { return row(id).value("problem").toString().toStdString(); }
};

TEST(KeyboardPage, DefaultsInTheirGroupsInBothLanguages) {
  Fixture f;
  std::vector<std::string> order;
  for (const auto& r : f.page->rows())
    order.push_back(r.toMap().value("kind") == "heading" ? "# " + r.toMap().value("label").toString().toStdString()
                                                         : r.toMap().value("shortcut").toString().toStdString());
  EXPECT_EQ(order, (std::vector<std::string>{"# App", "Ctrl Shift K", "Ctrl Shift M", "Ctrl Shift S", "F11",
                                             "# Tabs and panels", "Ctrl Shift T", "Ctrl Shift L", "Ctrl Shift W",
                                             "Ctrl Shift PgDn", "Ctrl Shift PgUp", "# In the terminal", "Ctrl Shift C",
                                             "Ctrl Shift V", "Ctrl Shift F", "Ctrl Shift A"}));
  EXPECT_EQ(f.row("menu").value("note").toString().toStdString(), "F10 outside a terminal");
  EXPECT_EQ(f.row("paste").value("note").toString().toStdString(), "on Linux also Shift Insert");
  Fixture de(i18n::Language::German);
  EXPECT_EQ(de.shortcut("next_tab"), "Strg Umschalt Bild\u2193");
  EXPECT_EQ(de.shortcut("previous_tab"), "Strg Umschalt Bild\u2191");
  de.page->change("copy");
  EXPECT_EQ(de.shortcut("copy"), "Neues Kürzel drücken");
  // A key the German layout has: shown upper-cased, "ß" as "SS".
  EXPECT_EQ(display_text({"ß", true, false}, i18n::Language::German), "Strg Umschalt SS");
}

TEST(KeyboardPage, RecordingRefusesWithAReasonAndKeepsGoing) {
  struct Case {
    const char* name;
    std::string action;
    int key, mods;
    const char* problem;  // nullptr: none shown
    bool taken = true;    // false: the key goes on to the focused control
  };
  const std::vector<Case> cases = {
      {"taken by paste", "copy", Qt::Key_V, kCtrlShift, "Ctrl Shift V is already used for “Paste”."},
      {"the reserved quit", "search", Qt::Key_Q, kCtrlShift, "Ctrl Shift Q is already used for “Quit”."},
      {"the panel keys", "find", Qt::Key_Left, kCtrlShift, "Ctrl Shift ← is already used for “Previous panel”."},
      {"the other panel key", "next_tab", Qt::Key_Right, kCtrlShift, "Ctrl Shift → is already used for “Next panel”."},
      {"ctrl alone on a key", "find", Qt::Key_K, Qt::ControlModifier, "rule"},
      {"alt on a key", "find", Qt::Key_B, Qt::AltModifier, "rule"},
      {"a plain key", "find", Qt::Key_K, 0, nullptr, false},
      {"Tab", "find", Qt::Key_Tab, 0, nullptr, false},
      // Without a hardware code Qt gives it no name here: no shortcut, it goes on.
      {"the control key itself", "find", Qt::Key_Control, Qt::ControlModifier, nullptr, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.page->change(QString::fromStdString(c.action));
    EXPECT_EQ(f.press(c.key, c.mods), c.taken) << c.name;
    EXPECT_TRUE(f.saves.empty()) << c.name;
    EXPECT_TRUE(f.page->recording()) << c.name;
    EXPECT_EQ(f.shortcut(c.action), "Press the new shortcut") << c.name;
    const std::string p = f.problem(c.action);
    if (!c.problem) EXPECT_EQ(p, "") << c.name;
    else if (std::string(c.problem) == "rule") EXPECT_TRUE(p.starts_with("While a terminal has the focus")) << p;
    else EXPECT_EQ(p, c.problem) << c.name;
    // The problem shows only in the recording row.
    EXPECT_EQ(f.problem(c.action == "copy" ? "paste" : "copy"), "") << c.name;
    // Nothing ran: the keystroke was the recorder's.
    EXPECT_FALSE(f.ws->last_action()) << c.name;
  }
}

TEST(KeyboardPage, AnAcceptedShortcutIsSavedThenInstalled) {
  Fixture f;
  f.page->change("new_tab");
  EXPECT_TRUE(f.press(Qt::Key_T, Qt::MetaModifier));
  ASSERT_EQ(f.saves.size(), 1u);
  EXPECT_EQ(to_name_map(f.saves[0]), (NameMap{{"new_tab", "super-t"}}));
  EXPECT_FALSE(f.page->recording());
  EXPECT_EQ(f.shortcut("new_tab"), "Super T");
  // Out of the settings the old keys open nothing, the new ones a tab.
  int shells = 0;
  f.ws->hooks().new_local_shell = [&](Workspace&) { ++shells; };
  f.ws->close_settings();
  EXPECT_FALSE(f.press(Qt::Key_T, kCtrlShift));
  EXPECT_TRUE(f.press(Qt::Key_T, Qt::MetaModifier));
  EXPECT_EQ(shells, 1);

  // Its own current shortcut again is accepted; a failed save keeps recording.
  f.ws->open_settings(2);
  f.page->change("next_tab");
  f.press(Qt::Key_PageDown, kCtrlShift);
  EXPECT_EQ(f.saves.size(), 2u);
  EXPECT_FALSE(f.page->recording());
  f.fail_saves = true;
  f.page->change("next_tab");
  f.press(Qt::Key_N, kCtrlShift);
  EXPECT_TRUE(f.page->recording());
  EXPECT_EQ(f.problem("next_tab"), "The data folder could not be written.");
  EXPECT_EQ(f.ws->shortcuts(), f.saves[1]);  // the old table stays
}

TEST(KeyboardPage, EscapeCancelChangeElsewhereAndReset) {
  Fixture f;
  f.page->change("copy");
  f.press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_FALSE(f.problem("copy").empty());
  // Change on another row moves the recording and drops the problem.
  f.page->change("paste");
  EXPECT_EQ(f.shortcut("copy"), "Ctrl Shift C");
  EXPECT_EQ(f.shortcut("paste"), "Press the new shortcut");
  EXPECT_EQ(f.problem("paste"), "");
  // Escape ends the recording only: the settings stay.
  EXPECT_TRUE(f.press(Qt::Key_Escape));
  EXPECT_FALSE(f.page->recording());
  EXPECT_EQ(f.ws->settings_section(), 2);
  // The next Escape leaves the settings.
  f.ws->key_bubble(Qt::Key_Escape, 0);
  EXPECT_EQ(f.ws->settings_section(), kNoSettings);
  // Reset stores the empty table.
  f.ws->open_settings(2);
  f.page->change("find");
  f.press(Qt::Key_G, kCtrlShift);
  ASSERT_EQ(f.ws->shortcuts().size(), 1u);
  f.page->change("copy");
  f.page->reset();
  EXPECT_FALSE(f.page->recording());
  EXPECT_TRUE(f.ws->shortcuts().empty());
  EXPECT_EQ(f.shortcut("find"), "Ctrl Shift F");
  // Leaving the settings ends a recording.
  f.page->change("copy");
  f.ws->show_hosts();
  EXPECT_FALSE(f.page->recording());
}

TEST(KeyboardPage, ModifierKeysByName) {
  for (const char* m : {"control_l", "control_r", "shift_l", "alt_r", "super_l", "meta_l", "iso_level3_shift", "control"})
    EXPECT_TRUE(is_modifier_key(m)) << m;
  for (const char* k : {"k", "f11", "pagedown", "escape", "shift_x", "controls"}) EXPECT_FALSE(is_modifier_key(k)) << k;
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
