// The terminal view as a user moves around in it: the scrollback keys, the
// find bar, the split members and the keys that move between them.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// The screen's last line that holds anything.
std::string last_line(const std::string& screen) {
  std::string s = screen;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  const auto nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

class TerminalView : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!World::available()) return;
    ready_ = start_with_local_tab(program_, "view");
  }
  static void TearDownTestSuite() { end_suite_program(program_); }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    ASSERT_TRUE(ready_) << program_->report();
    ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  }
  static std::string screen(const Look& l) { return l.focus_item() ? l.focus_item()->text : std::string(); }

  inline static Program* program_ = nullptr;
  inline static bool ready_ = false;
};

// Shift+PageUp pages back through what scrolled away, Shift+PageDown forward;
// typing brings a view that was scrolled back to the bottom.
TEST_F(TerminalView, ShiftPageUpScrollsBackAndTypingReturns) {
  auto& p = *program_;
  p.type("clear; seq 1 400\n");
  auto done = p.wait([](const Look& l) { return screen(l).find("400\nkv$") != std::string::npos; }, "400 lines");
  ASSERT_TRUE(done) << p.report();
  p.key("shift+Prior");
  auto back = p.wait([](const Look& l) { return l.focused("terminal") && last_line(screen(l)) != "kv$"; },
                     "the view a page back");
  ASSERT_TRUE(back) << p.report();
  const int bottom = std::stoi(last_line(screen(*back)));
  EXPECT_LT(bottom, 400);
  EXPECT_GT(bottom, 340);  // one page, not more
  p.key("shift+Prior");
  auto further = p.wait([&](const Look& l) { return std::stoi("0" + last_line(screen(l))) < bottom; }, "another page");
  ASSERT_TRUE(further) << p.report();
  p.key("shift+Next");
  ASSERT_TRUE(p.wait([&](const Look& l) { return last_line(screen(l)) == std::to_string(bottom); }, "a page forward"))
      << p.report();
  p.screenshot("scrolled-back");
  // A letter typed shows where it goes: at the prompt, at the bottom.
  p.type("x");
  ASSERT_TRUE(p.wait([](const Look& l) { return last_line(screen(l)) == "kv$ x"; }, "the prompt with the letter"))
      << p.report();
  p.key("BackSpace");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
}

// Ctrl+Shift+F opens the find bar with its field holding the keys: what is
// typed searches, the shell gets none of it; Enter steps back through the
// matches counting up, round to the newest; Escape gives the keys back to the shell.
TEST_F(TerminalView, CtrlShiftFFindsWithItsOwnField) {
  auto& p = *program_;
  p.type("clear; for i in 1 2 3; do echo needle-$i; done\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return screen(l).find("needle-3\nkv$") != std::string::npos; }, "three lines"))
      << p.report();
  p.key("ctrl+shift+f");
  auto bar = p.wait([](const Look& l) { return l.shown("terminal-search") && l.focused("terminal-search-field"); },
                    "the find bar with its field focused");
  ASSERT_TRUE(bar) << p.report();
  p.type("needle");
  auto found = p.wait([](const Look& l) {
    return l.text("terminal-search-field") == "needle" && l.text("terminal-search-result") == "Match 1 of 3";
  }, "the query typed, its newest match the first");
  ASSERT_TRUE(found) << p.report();
  EXPECT_EQ(last_line(found->text("terminal")), "kv$");  // the shell saw nothing
  std::vector<std::string> steps;
  for (int i = 0; i < 3; ++i) {
    p.key("Return");
    const std::string want = "Match " + std::to_string((i + 1) % 3 + 1) + " of";
    auto step = p.wait([&](const Look& l) { return l.text("terminal-search-result").starts_with(want); }, "match " + want);
    ASSERT_TRUE(step) << p.report();
    steps.push_back(step->text("terminal-search-result"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Match 2 of 3", "Match 3 of 3", "Match 1 of 3"}));
  p.screenshot("find-bar");
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("terminal-search") && l.focused("terminal"); }, "the bar closed"))
      << p.report();
  p.type("echo after-find\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return screen(l).find("\nafter-find\nkv$") != std::string::npos; }, "the shell again"))
      << p.report();
}

// Rows that scrolled away and lay still while the shell waited read back as
// they were written: paged back, with their colours' text, wide characters and
// combining marks, and the find bar counts the matches among them.
TEST_F(TerminalView, QuietHistoryReadsBackAsWritten) {
  auto& p = *program_;
  // 世界 and an e with a combining acute, as octal escapes the shell's printf turns into UTF-8.
  p.type("clear; for i in $(seq 1 300); do printf '\\e[3%dmrow-%d\\e[m \\344\\270\\226\\347\\225\\214 e\\314\\201\\n' "
         "$((i % 7)) $i; done\n");
  const std::string tail = " \xe4\xb8\x96\xe7\x95\x8c e\xcc\x81";
  auto done = p.wait([&](const Look& l) { return screen(l).find("row-300" + tail + "\nkv$") != std::string::npos; },
                     "300 rows");
  ASSERT_TRUE(done) << p.report();
  std::this_thread::sleep_for(1500ms);  // the output has paused: the history is packed
  std::optional<Look> back;
  for (int page = 0; page < 20; ++page) {
    p.key("shift+Prior");
    back = p.wait([](const Look& l) { return screen(l).find("row-150 ") != std::string::npos; }, "row 150", 2s);
    if (back) break;
  }
  ASSERT_TRUE(back) << p.report();
  // Every row in sight is whole and they follow one another.
  std::istringstream rows(screen(*back));
  std::string row;
  int prev = 0, seen = 0;
  while (std::getline(rows, row)) {
    if (!row.starts_with("row-")) continue;
    const int n = std::stoi(row.substr(4));
    EXPECT_EQ(row, "row-" + std::to_string(n) + tail);
    if (prev) EXPECT_EQ(n, prev + 1);
    prev = n;
    ++seen;
  }
  EXPECT_GT(seen, 10);
  p.screenshot("quiet-history");
  p.key("ctrl+shift+f");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal-search-field"); }, "the find bar")) << p.report();
  p.type("row-17");
  p.key("Return");
  auto found = p.wait([](const Look& l) { return l.text("terminal-search-result") == "Match 2 of 11"; }, "row-17 and row-170..179");
  ASSERT_TRUE(found) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("terminal-search") && l.focused("terminal"); }, "the bar closed"))
      << p.report();
  p.type("clear\n");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
}

// The split members, named by their tab keys, in the order they stand.
std::vector<std::string> members(const Look& l) {
  std::vector<std::string> keys;
  for (const auto* m : l.starting("split-member-")) keys.push_back(m->name.substr(13));
  return keys;
}

// Which member's terminal holds the keys ("" none).
std::string focused_member(const Look& l) {
  for (const auto& k : members(l))
    if (l.focused("terminal", "split-member-" + k)) return k;
  return {};
}

class SplitFocus : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// A click into a member's terminal gives it the keys; Ctrl+Shift+arrows move
// them to the previous or next member (round the ends) and reach no shell.
TEST_F(SplitFocus, AClickOrCtrlShiftArrowsChooseTheMemberThatTypes) {
  Program p(World::get(), "split");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto one = p.wait_prompt(60s);
  ASSERT_TRUE(one) << p.report();
  p.click(*one, "split-right");
  auto split = p.wait(
      [](const Look& l) {
        int prompts = 0;
        for (const auto* t : l.all("terminal")) prompts += last_line(t->text) == "kv$";
        return members(l).size() == 2 && prompts == 2 && !focused_member(l).empty();
      },
      "a split of two shells, one holding the keys");
  ASSERT_TRUE(split) << p.report();
  const auto keys = members(*split);
  const std::string first = focused_member(*split), other = first == keys[0] ? keys[1] : keys[0];

  // Typing into a member shows on its own screen only.
  auto types_into = [&](const std::string& member, const std::string& word) {
    p.type("echo " + word + "\n");
    auto shown = p.wait([&](const Look& l) { return l.text("terminal", "split-member-" + member).find("\n" + word + "\nkv$") != std::string::npos; },
                        word + " in member " + member);
    EXPECT_TRUE(shown) << p.report();
    if (!shown) return;
    for (const auto& k : keys)
      if (k != member) EXPECT_EQ(shown->text("terminal", "split-member-" + k).find(word), std::string::npos) << k;
  };

  const Item* target = split->find("terminal", "split-member-" + other);
  ASSERT_NE(target, nullptr);
  p.click(*target);
  ASSERT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == other; }, "the clicked member focused")) << p.report();
  types_into(other, "clicked");

  for (const auto& [chord, to] : std::vector<std::pair<std::string, std::string>>{
           {"ctrl+shift+Left", first}, {"ctrl+shift+Right", other}, {"ctrl+shift+Right", first}, {"ctrl+shift+Up", other}}) {
    p.key(chord);
    ASSERT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == to; }, chord + " to member " + to)) << p.report();
  }
  types_into(other, "moved");
  p.screenshot("split-focus");
  // The view raised no QML warnings on the way (a split once filled the log with its grid's).
  EXPECT_EQ(p.qml_warnings(), "");
}

// A local tab whose shell ran `command` until `last` stood above the prompt,
// split right, the keys given back to the first member (the one holding the
// rows): that member's key, or none.
std::optional<std::string> rows_in_the_left_half(Program& p, const std::string& command, const std::string& last) {
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  if (!ready) return std::nullopt;
  p.new_local_tab(*ready);
  if (!p.wait_prompt(60s)) return std::nullopt;
  p.type(command + "\n");
  if (!p.wait([&](const Look& l) { return l.focus_item() && l.focus_item()->text.find(last + "\nkv$") != std::string::npos; },
              last + " above the prompt"))
    return std::nullopt;
  auto one = p.look();
  if (!one) return std::nullopt;
  p.click(*one, "split-right");
  auto split = p.wait([](const Look& l) { return members(l).size() == 2 && !focused_member(l).empty(); }, "the split");
  if (!split) return std::nullopt;
  const std::string rows = members(*split)[0];
  const Item* first = split->find("terminal", "split-member-" + rows);
  if (!first) return std::nullopt;
  p.click(*first);
  if (!p.wait([&](const Look& l) { return focused_member(l) == rows; }, "the rows' member focused")) return std::nullopt;
  return rows;
}

// The find bar in a split's half, in English then German: a typed query shows
// its newest match at once (no Return needed), and the bar with its close
// button stays whole inside the pane.
TEST_F(SplitFocus, TheFindBarShowsAMatchAsTypedAndFitsAHalfInBothLanguages) {
  Program p(World::get(), "find-split");
  const auto left = rows_in_the_left_half(p, "clear; for i in $(seq 1 200); do printf 'mark-%03d\\n' $i; done", "mark-200");
  ASSERT_TRUE(left) << p.report();
  const std::string rows = *left;
  const auto shows = [&](const Look& l, const std::string& what) {
    return l.text("terminal", "split-member-" + rows).find(what) != std::string::npos;
  };
  for (const std::string lang : {"en", "de"}) {
    if (lang == "de") {
      ASSERT_TRUE(to_german(p)) << p.report();
      ASSERT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == rows; }, "the keys back in the pane")) << p.report();
    }
    // Closing the bar leaves the view at its match: the second row is far from both.
    const std::string query = lang == "en" ? "mark-007" : "mark-120";
    ASSERT_TRUE(p.wait([&](const Look& l) { return !shows(l, query); }, "the row out of view")) << p.report();
    p.key("ctrl+shift+f");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal-search-field"); }, "the find bar")) << p.report();
    p.type(query);
    // The count follows the typing a moment later (the search runs off the UI thread).
    const std::string one = lang == "en" ? "Match 1 of 1" : "Treffer 1 von 1";
    auto found = p.wait([&](const Look& l) { return l.text("terminal-search-result") == one && shows(l, query); },
                        query + " counted and in view without Return");
    ASSERT_TRUE(found) << p.report();
    const Item* pane = found->find("terminal", "split-member-" + rows);
    const Item* bar = found->find("terminal-search");
    const Item* close = found->find("close-search");
    ASSERT_TRUE(pane && bar && close);
    EXPECT_TRUE(close->visible) << lang;
    EXPECT_LE(close->x + close->w, bar->x + bar->w + 0.5) << lang;
    EXPECT_GE(bar->x + 0.5, pane->x) << lang;
    EXPECT_LE(bar->x + bar->w, pane->x + pane->w + 0.5) << lang;
    p.screenshot("find-split-" + lang);
    p.key("Escape");
    ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("terminal-search") && focused_member(l) == rows; }, "the bar closed"))
        << p.report();
  }
}

// The find bar in a split's half as a user steps with its symbols: the match
// shown as the query is typed is the first, so the first step up goes to the
// one before it; the bar keeps its width whatever its status says, and each
// symbol says on hover what it does.
TEST_F(SplitFocus, TheFirstStepLeavesTheMatchShownAsTyped) {
  Program p(World::get(), "find-steps");
  const auto left = rows_in_the_left_half(p, "clear; seq 1 300", "\n300");
  ASSERT_TRUE(left) << p.report();
  const std::string rows = *left;
  const std::string in = "split-member-" + rows;
  const auto row_shown = [&](const Look& l, const std::string& n) {
    return l.text("terminal", in).find("\n" + n + "\n") != std::string::npos;
  };
  p.key("ctrl+shift+f");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal-search-field"); }, "the find bar")) << p.report();
  p.type("33");
  // 33, 133 and 233: the newest is in view and counted as the first.
  auto typed = p.wait([&](const Look& l) { return l.text("terminal-search-result", in) == "Match 1 of 3" && row_shown(l, "233"); },
                      "233 shown as match 1 of 3");
  ASSERT_TRUE(typed) << p.report();
  const Item* up = typed->find("terminal.search.next", in);
  ASSERT_TRUE(up) << p.report();
  ASSERT_LT(up->w, 40) << "the half is narrow: the step shows its symbol";
  const double width = typed->find("terminal-search", in)->w;
  p.hover(*up);
  auto tip = p.wait([](const Look& l) { return l.shown("terminal-search-tip"); }, "the symbol's words", 10s);
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("terminal-search-tip"), "Next match");
  p.click(*up);
  auto stepped = p.wait([&](const Look& l) { return l.text("terminal-search-result", in) == "Match 2 of 3" && row_shown(l, "133"); },
                        "the first step up at 133");
  ASSERT_TRUE(stepped) << p.report();
  EXPECT_EQ(stepped->find("terminal-search", in)->w, width);
  p.screenshot("find-steps");
  p.type("x");
  auto none = p.wait([&](const Look& l) { return l.text("terminal-search-result", in) == "No matches"; }, "no match for 33x");
  ASSERT_TRUE(none) << p.report();
  EXPECT_EQ(none->find("terminal-search", in)->w, width);
}

}  // namespace
}  // namespace korvane::acceptance
