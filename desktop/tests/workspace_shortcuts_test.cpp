// The shortcut table: keystrokes, matching, conflicts, stored forms and the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/workspace/frame/shortcuts.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace {
namespace {
namespace fs = std::filesystem;

// Checks the shortcut code from one keystroke up to the file on disk. The early tests work on
// values in memory: a keystroke becomes a shortcut or nothing, and a ShortcutMap is asked which
// action a shortcut belongs to or collides with. The ShortcutFile tests then send names and stored
// texts through a directory of their own, where load_shortcuts_file reads raw pairs and
// apply_loaded decides which of them become shortcuts. A ShortcutMap holds only departures from
// the defaults, so an empty map still answers with the default shortcuts.
TEST(Shortcuts, WhichKeystrokesCount) {
  struct Row {
    const char* key;
    bool ctrl, alt, shift, super_key;
    std::optional<std::string> stored;
  };
  const std::vector<Row> rows = {
      {"K", true, false, true, false, "ctrl-shift-k"},
      {"k", true, false, false, false, std::nullopt},  // Ctrl alone
      {"f11", false, false, false, false, "f11"},
      {"f11", false, false, true, false, std::nullopt},  // Shift+F11
      {"f5", false, false, false, false, std::nullopt},
      {"j", false, false, false, true, "super-j"},
      {"pageup", true, false, true, true, "ctrl-shift-super-pageup"},
      {"k", true, true, true, false, std::nullopt},  // Alt
      {"shift", true, false, true, false, std::nullopt},
      {"a-b", true, false, true, false, std::nullopt},
      {"", true, false, true, false, std::nullopt},
  };
  for (auto& r : rows) {
    auto s = shortcut_from_keystroke(r.key, r.ctrl, r.alt, r.shift, r.super_key);
    // A refused keystroke yields nullopt, so storage_text is called only on a real shortcut.
    // Accepted ones also pin the stored spelling: "K" becomes lower case, and modifiers come in
    // the order ctrl, shift, super.
    EXPECT_EQ(s ? std::optional(storage_text(*s)) : std::nullopt, r.stored) << r.key;
  }
  ShortcutMap m;
  // The two flags after the key are Ctrl+Shift taken as a pair, then Super. With nothing in the
  // map, the default for search matches Ctrl+Shift+K but not Super+K.
  EXPECT_EQ(action_for_keystroke(m, {"k", true, false}), ShortcutAction::search);
  EXPECT_EQ(action_for_keystroke(m, {"f11", false, false}), ShortcutAction::full_screen);
  EXPECT_EQ(action_for_keystroke(m, {"k", false, true}), std::nullopt);
}

// With Shift held, the "1" key of a US layout gives "!". Reading the key at level 0 ignores Shift,
// so Ctrl+Shift+1 is stored as "ctrl-shift-1". The numbers are XKB keycodes, which are the evdev
// codes plus 8: KEY_1 is 2, hence 10.
TEST(Shortcuts, CtrlShift1IsReadAtLevel0) {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_TRUE(ctx);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Without a keymap the context is released here, before the check that follows, because the
  // unrefs at the end belong to the path that has a keymap.
  if (!km) xkb_context_unref(ctx);
  KORVANE_REQUIRE_PEER(km, "XKB data to compile a US keymap");
  EXPECT_EQ(level0_key_name(km, 10), std::optional<std::string>("1"));  // the key of "1" and "!"
  EXPECT_EQ(level0_key_name(km, 45), std::optional<std::string>("k"));
  EXPECT_EQ(level0_key_name(km, 117), std::optional<std::string>("pagedown"));
  EXPECT_EQ(level0_key_name(km, 95), std::optional<std::string>("f11"));
  auto s = shortcut_from_keystroke(*level0_key_name(km, 10), true, false, true, false);
  EXPECT_EQ(storage_text(*s), "ctrl-shift-1");
  xkb_keymap_unref(km);
  xkb_context_unref(ctx);
}

TEST(Shortcuts, Conflicts) {
  ShortcutMap m;
  // The answer is a text key, not an action. Quit and the panel moves are reported although the
  // map is empty, so these combinations are taken without any entry.
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"q", true, false}), "menu.file.quit");
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"left", true, false}), "keyboard.action.prev_panel");
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"down", true, false}), "keyboard.action.next_panel");
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"up", true, false}), "keyboard.action.prev_panel");
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"right", true, false}), "keyboard.action.next_panel");
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"right", false, true}), std::nullopt);  // Super+Right is free
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"q", false, true}), std::nullopt);  // Super+q is free
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"c", true, false}), std::nullopt);  // its own
  // Paste and search now share the letter x but differ in modifiers, so Ctrl+Shift+X must name
  // paste alone.
  set_shortcut(m, ShortcutAction::paste, {"x", true, false});
  set_shortcut(m, ShortcutAction::search, {"x", false, true});
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"x", true, false}), "action.paste");
  set_shortcut(m, ShortcutAction::find, {"v", true, false});  // paste's default, now free
  // A default blocks others only while its action still uses it. Paste moved to x above, so v now
  // belongs to find.
  EXPECT_EQ(conflicting_action(m, ShortcutAction::copy, {"v", true, false}), "keyboard.action.find");
  // Choosing an action's own default leaves no entry in the map. F11 with Ctrl+Shift differs from
  // the default F11 and is therefore stored.
  set_shortcut(m, ShortcutAction::full_screen, {"f11", false, false});
  EXPECT_FALSE(m.contains(ShortcutAction::full_screen));
  set_shortcut(m, ShortcutAction::full_screen, {"f11", true, false});
  EXPECT_TRUE(m.contains(ShortcutAction::full_screen));
}

TEST(Shortcuts, DisplayTexts) {
  const auto en = i18n::Language::English;
  EXPECT_EQ(display_text(default_shortcut(ShortcutAction::next_tab), en), "Ctrl Shift PgDn");
  EXPECT_EQ(display_text({"f11", false, false}, en), "F11");
  EXPECT_EQ(display_text({"home", false, true}, en), "Super Home");
  EXPECT_EQ(display_text({"up", true, false}, en), "Ctrl Shift \u2191");
  // The expected German text is put together from the translation table, so a reworded translation
  // does not break the test, while the order of the parts and the single spaces between them stay
  // fixed.
  EXPECT_EQ(display_text(default_shortcut(ShortcutAction::next_tab), i18n::Language::German),
            i18n::tr(i18n::Language::German, "terminal.key.ctrl") + " " +
                i18n::tr(i18n::Language::German, "keyboard.key.shift") + " " +
                i18n::tr(i18n::Language::German, "keyboard.key.page_down"));
}

class ShortcutFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("korvane-shortcuts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left. The directory is not created
    // again, so tests begin without one.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(dir_);
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before a load reads it.
    std::ofstream(dir_ / "shortcuts.json", std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(ShortcutFile, LoadTable) {
  const std::string long_value(49, 'a');
  std::string many = "{";
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::string("\"a") + std::to_string(i) + "\":\"x\"";
  many += "}";
  struct Row {
    const char* name;
    std::string text;
    std::map<ShortcutAction, std::string> expect;
  };
  // An empty result means that nothing departs from the defaults. In the second row search asks
  // for copy's default and is dropped, even though the same file moves copy to ctrl-shift-x.
  // Trailing junk costs the whole file, including a copy entry that would load by itself.
  const std::vector<Row> rows = {
      {"missing", "", {}},
      {"search steals copy's default", R"({"search":"ctrl-shift-c","copy":"ctrl-shift-x"})",
       {{ShortcutAction::copy, "ctrl-shift-x"}}},
      {"default, bare, order, reserved",
       R"({"full_screen":"f11","copy":"f12","paste":"shift-ctrl-v","find":"ctrl-shift-q"})", {}},
      {"super", R"( {"menu":"super-j"} )", {{ShortcutAction::menu, "super-j"}}},
      {"unknown names ignored", R"({"nope":"ctrl-shift-z","select_all":"ctrl-shift-super-a"})",
       {{ShortcutAction::select_all, "ctrl-shift-super-a"}}},
      {"33 members", many, {}},
      {"upper case", R"({"copy":"ctrl-shift-X"})", {}},
      {"49 characters", "{\"copy\":\"" + long_value + "\"}", {}},
      {"trailing junk", R"({"copy":"ctrl-shift-x"}x)", {}},
      {"not strings", R"({"copy":1})", {}},
      {"an array", R"(["copy"])", {}},
      {"four modifiers", R"({"copy":"ctrl-shift-super-super-x"})", {}},
  };
  for (auto& r : rows) {
    // Each row starts without a directory, so no file carries over from the row before. Empty text
    // writes nothing, which makes the "missing" case.
    fs::remove_all(dir_);
    if (!r.text.empty()) write(r.text);
    auto got = apply_loaded(load_shortcuts_file(dir_));
    std::map<ShortcutAction, std::string> texts;
    for (auto& [a, s] : got) texts[a] = storage_text(s);
    EXPECT_EQ(texts, r.expect) << r.name;
  }
}

TEST_F(ShortcutFile, SaveIsCompactAtomicAndPrivate) {
  ASSERT_TRUE(save_shortcuts_file(dir_, {}));  // nothing to delete: success
  // Search is listed first here but copy comes first in the file, because the names are written in
  // sorted order.
  NameMap m{{"search", "super-k"}, {"copy", "ctrl-shift-x"}};
  ASSERT_TRUE(save_shortcuts_file(dir_, m));
  std::ifstream in(dir_ / "shortcuts.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"copy":"ctrl-shift-x","search":"super-k"})");
  struct stat st{};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The save itself created this directory, and only its owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A temporary file left behind by the save would show up here.
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "shortcuts.json");
  EXPECT_EQ(load_shortcuts_file(dir_), m);
  // Saving an empty map deletes the file instead of writing "{}".
  ASSERT_TRUE(save_shortcuts_file(dir_, {}));
  EXPECT_FALSE(fs::exists(dir_ / "shortcuts.json"));
  auto bad = save_shortcuts_file(dir_, {{"Copy", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "core.invalid_input");
}

TEST_F(ShortcutFile, OverlappingSavesNeverShareATemporary) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  // Eight threads save 20 times each to the same directory, so 160 successes mean that no save
  // failed because of another. The index i is captured by value since the loop changes it; the
  // rest is captured by reference and outlives the joins.
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j)
        if (save_shortcuts_file(dir_, {{"copy", "ctrl-shift-" + std::to_string(i)}})) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 160);
  auto m = load_shortcuts_file(dir_);
  // Which thread wins is open, but the file must hold one complete entry from a single save.
  ASSERT_EQ(m.size(), 1u);
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "shortcuts.json");
}

}  // namespace
}  // namespace korvane::desktop::workspace
