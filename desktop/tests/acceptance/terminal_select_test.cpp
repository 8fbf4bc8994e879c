// A local tab's text as the pointer and the keypad meet it: a double click
// takes a word, a triple click the line with its line break (both on the
// primary selection, as xterm and alacritty have them), a selection goes when
// the text under it changes, and the application keypad sends xterm's bytes.
#include <thread>

#include "desktop/tests/acceptance/colours.h"
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

std::string selection(const std::string& which) {
  auto r = ts::run_stdout({"xclip", "-o", "-selection", which}, std::nullopt, World::get().x().env(),
                          std::chrono::seconds(10));
  return r.status == 0 ? r.output : "(nothing on " + which + ")";
}

// Where the focused terminal's cells are on the screen, from its grid as the
// shell reads it (stty size) and the item's place.
struct Cells {
  double x = 0, y = 0, w = 0, h = 0;
  int sx(int col) const { return int(std::lround(x + (col + 0.5) * w)); }
  int sy(int row) const { return int(std::lround(y + (row + 0.5) * h)); }
};

class TerminalSelect : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!World::available()) return;
    ready_ = start_with_local_tab(program_, "select");
  }
  static void TearDownTestSuite() { end_suite_program(program_); }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
    ASSERT_TRUE(ready_) << program_->report();
    ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  }
  static std::string screen(const Look& l) { return l.focus_item() ? l.focus_item()->text : std::string(); }

  // The screen cleared and `line` printed on its first row, the prompt below.
  static std::optional<Look> show_line(const std::string& line) {
    auto& p = *program_;
    p.type("clear; printf '%s\\n' '" + line + "'\n");
    return p.wait([&](const Look& l) { return screen(l).starts_with(line + "\nkv$"); }, "the line on the first row");
  }

  static std::optional<Cells> cells() {
    auto& p = *program_;
    const auto f = p.home()->path() / ("size-" + std::to_string(++files_));
    p.type("stty size > " + f.string() + "\n");
    const std::string got = read_when_ends_with(f, "\n");
    int rows = 0, cols = 0;
    if (std::sscanf(got.c_str(), "%d %d", &rows, &cols) != 2 || rows < 1 || cols < 1) return std::nullopt;
    auto l = p.wait_prompt();
    const Item* t = l ? l->focus_item() : nullptr;
    if (!t || t->name != "terminal") return std::nullopt;
    // The grid fills the item from its top left in whole cells.
    const double cw = std::floor(t->w / cols), ch = std::floor(t->h / rows);
    return Cells{l->wx + t->x, l->wy + t->y, cw, ch};
  }

  inline static Program* program_ = nullptr;
  inline static bool ready_ = false;
  inline static int files_ = 0;
};

// A double click takes the word under the pointer (not the line), a triple
// click the whole line with its line break; each is on PRIMARY at once, and
// Ctrl+Shift+C copies the word to the clipboard.
TEST_F(TerminalSelect, DoubleClickTakesAWordTripleClickTheLine) {
  auto& p = *program_;
  auto grid = cells();
  ASSERT_TRUE(grid) << p.report();
  const std::string line = "alpha two_three (four) five";
  ASSERT_TRUE(show_line(line)) << p.report();
  auto& x = World::get().input();
  struct Case {
    int col, clicks;
    std::string want;
  } cases[] = {
      {8, 2, "two_three"},  // in the middle of the word
      {4, 2, "alpha"},      // on its last letter
      {18, 2, "four"},      // inside brackets, without them
      {8, 3, line + "\n"},
  };
  for (const auto& c : cases) {
    x.move(grid->sx(c.col), grid->sy(0));
    for (int i = 0; i < c.clicks; ++i) {
      x.press(1);
      std::this_thread::sleep_for(10ms);
      x.release(1);
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(ts::wait_until([&] { return selection("primary") == c.want; }, 5s, 50ms))
        << "column " << c.col << ", " << c.clicks << " clicks: primary holds \"" << selection("primary") << "\"";
    // The next gesture must not count as part of this one.
    std::this_thread::sleep_for(600ms);
  }
  p.screenshot("select-line");
  x.move(grid->sx(8), grid->sy(0));
  x.double_click(grid->sx(8), grid->sy(0));
  p.key("ctrl+shift+c");
  EXPECT_TRUE(ts::wait_until([&] { return selection("clipboard") == "two_three"; }, 5s, 50ms))
      << "clipboard: \"" << selection("clipboard") << "\"";
}

// A word selected, then the screen cleared and new text printed where it
// was: the selection is gone, and Copy gives nothing of the new text.
TEST_F(TerminalSelect, ASelectionGoesWhenItsTextChanges) {
  auto& p = *program_;
  auto grid = cells();
  ASSERT_TRUE(grid) << p.report();
  ASSERT_TRUE(show_line("OLDWORD kept")) << p.report();
  auto& x = World::get().input();
  x.double_click(grid->sx(2), grid->sy(0));
  ASSERT_TRUE(ts::wait_until([&] { return selection("primary") == "OLDWORD"; }, 5s, 50ms)) << selection("primary");
  // Typing at the prompt (another row) leaves it.
  p.type("clear; echo 'NEW TEXT HERE'");
  std::this_thread::sleep_for(300ms);
  p.key("ctrl+shift+c");
  EXPECT_TRUE(ts::wait_until([&] { return selection("clipboard") == "OLDWORD"; }, 5s, 50ms)) << selection("clipboard");
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return screen(l).starts_with("NEW TEXT HERE\nkv$"); }, "the new text"))
      << p.report();
  p.screenshot("select-after-clear");
  // Something else on the clipboard, so that a copy would show.
  p.type("printf 'marker' | xclip -selection clipboard\n");
  ASSERT_TRUE(ts::wait_until([&] { return selection("clipboard") == "marker"; }, 5s, 50ms)) << selection("clipboard");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.key("ctrl+shift+c");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(selection("clipboard"), "marker");
}

// A double-clicked word stands out of the dark ground as a mark must (3:1),
// and its letters stay readable on it (4.5:1).
TEST_F(TerminalSelect, TheSelectionStandsOutOfTheDarkGround) {
  auto& p = *program_;
  auto grid = cells();
  ASSERT_TRUE(grid) << p.report();
  ASSERT_TRUE(show_line("marked unmarked")) << p.report();
  auto& x = World::get().input();
  x.double_click(grid->sx(2), grid->sy(0));
  ASSERT_TRUE(ts::wait_until([&] { return selection("primary") == "marked"; }, 5s, 50ms)) << selection("primary");
  std::this_thread::sleep_for(300ms);
  p.screenshot("select-colour");
  const int top = int(grid->y), h = int(grid->h);
  const auto word = x.pixels(int(grid->x), top, int(grid->w * 6), h);
  const auto ground = x.pixels(int(grid->x + grid->w * 20), top, int(grid->w * 6), h);
  const unsigned bg = commonest(ground), mark = commonest(word);
  EXPECT_EQ(bg, 0x0D0F10u) << std::hex << bg;
  EXPECT_GE(contrast(mark, bg), 3.0) << std::hex << "selection " << mark << " on " << bg;
  // The letters: the colour farthest from the mark.
  double letters = 0;
  for (auto c : word) letters = std::max(letters, contrast(c, mark));
  EXPECT_GE(letters, 4.5) << std::hex << mark;
  // Clicked once elsewhere, the mark goes.
  x.move(grid->sx(30), grid->sy(3));
  x.press(1);
  x.release(1);
  std::this_thread::sleep_for(600ms);
}

// A word selected, then File → Lock: the primary selection the window owned
// is given up (xclip finds no owner), a double click where the terminal was
// takes nothing while locked, and the unlock does not put the word back.
TEST_F(TerminalSelect, TheLockGivesUpThePrimarySelection) {
  auto& p = *program_;
  auto grid = cells();
  ASSERT_TRUE(grid) << p.report();
  ASSERT_TRUE(show_line("vaultword kept")) << p.report();
  auto& x = World::get().input();
  x.double_click(grid->sx(3), grid->sy(0));
  ASSERT_TRUE(ts::wait_until([&] { return selection("primary") == "vaultword"; }, 5s, 50ms)) << selection("primary");

  ASSERT_TRUE(choose_file_entry(p, "menu.file.lock")) << p.report();
  auto locked = p.wait([](const Look& l) { return l.shown("unlock-after-lock") && !l.shown("terminal"); }, "the lock screen");
  ASSERT_TRUE(locked) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return selection("primary") == "(nothing on primary)"; }, 5s, 50ms))
      << "primary still holds \"" << selection("primary") << "\"";
  x.double_click(grid->sx(3), grid->sy(0));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(selection("primary"), "(nothing on primary)");
  p.screenshot("select-locked");

  p.click(*p.look(), "unlock-after-lock");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("terminal"); }, "the terminal back", 60s))
      << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(selection("primary"), "(nothing on primary)");
}

// After ESC = (the application keypad) with NumLock off, the keypad's Enter
// and operators send xterm's SS3 forms; after ESC > they type as before.
TEST_F(TerminalSelect, ApplicationKeypadSendsXtermBytes) {
  auto& p = *program_;
  const auto got = p.home()->path() / "keypad";
  const auto plain = p.home()->path() / "keypad-plain";
  const std::vector<std::string> keys = {"KP_Enter", "KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide"};
  p.type("clear; printf '\\033='; stty raw -echo; head -c 15 > " + got.string() + "; stty sane; printf '\\033>'\n");
  std::this_thread::sleep_for(800ms);
  for (const auto& k : keys) p.key(k);
  EXPECT_EQ(read_when_ends_with(got, "\x1bOo", 10s), "\x1bOM\x1bOk\x1bOm\x1bOj\x1bO" "o");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("stty raw -echo; head -c 5 > " + plain.string() + "; stty sane\n");
  std::this_thread::sleep_for(800ms);
  for (const auto& k : keys) p.key(k);
  EXPECT_EQ(read_when_ends_with(plain, "/", 10s), "\r+-*/");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
