// Keys into a local tab's shell, pressed as X key events, against the bytes
// xterm sends for the same keys in the same X server.
#include <cstdio>
#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out.empty() ? "(nothing)" : out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out{""};
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

class TerminalKeys : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!World::available() || !ts::find_program("xterm") || !ts::find_program("python3")) return;
    world_ = &World::get();
    program_ = new Program(*world_, "keys");
    auto ready = program_->wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    if (!ready) return;
    program_->new_local_tab(*ready);
    if (!program_->wait_prompt(60s)) return;
    tab_ready_ = true;
    start_xterm();
  }
  static void TearDownTestSuite() {
    delete xterm_;
    xterm_ = nullptr;
    if (program_) EXPECT_EQ(program_->qml_warnings(), "");
    delete program_;
    program_ = nullptr;
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xterm").has_value(), "xterm");
    KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
    ASSERT_TRUE(tab_ready_) << program_->report();
    ASSERT_NE(xterm_window_, 0ul) << "xterm did not come up: " << ts::read_file(out_dir_ / "xterm.log");
  }

  // xterm as most users run it: Alt as an Escape prefix, Backspace as DEL.
  static void start_xterm() {
    out_dir_ = program_->home()->path() / "keys";
    fs::create_directories(out_dir_);
    const auto idfile = out_dir_ / "xterm.window";
    ts::Process::Options o;
    o.env = {"DISPLAY=" + world_->x().display(), "LANG=C.UTF-8", "LC_ALL=", "TERM=", "HOME=" + out_dir_.string()};
    o.stdout_path = out_dir_ / "xterm.log";
    xterm_ = new ts::Process({"xterm", "-geometry", "80x24+0+0", "-fa", "DejaVu Sans Mono", "-fs", "10",
                              "-xrm", "XTerm*metaSendsEscape: true", "-xrm", "XTerm*backarrowKey: false",
                              "-e", "sh", "-c", "echo $WINDOWID > " + idfile.string() + "; exec sh"},
                             o);
    if (ts::wait_until([&] { return ts::read_file(idfile).ends_with("\n"); }, 20s, 20ms))
      xterm_window_ = std::stoul(ts::read_file(idfile));
  }

  // The bytes each chord sends: a capture runs in the terminal, the chords are
  // pressed with "|" between them, then the end mark.
  std::vector<std::string> capture_ours(const std::vector<std::string>& chords) {
    const auto out = next_file("ours");
    program_->type("python3 " + capture_script() + " " + out.string() + "\n");
    return press_and_read(out, chords, [](const std::string& c) { program_->key(c); },
                          [](const std::string& t) { program_->type(t); });
  }
  std::vector<std::string> capture_xterm(const std::vector<std::string>& chords) {
    const auto out = next_file("xterm");
    auto& x = world_->input();
    x.focus(xterm_window_);
    x.type("python3 " + capture_script() + " " + out.string() + "\n");
    return press_and_read(out, chords, [&x](const std::string& c) { x.key(c); }, [&x](const std::string& t) { x.type(t); });
  }

  template <class Key, class Type>
  std::vector<std::string> press_and_read(const fs::path& out, const std::vector<std::string>& chords, Key key, Type type) {
    if (!ts::wait_until([&] { return fs::exists(out.string() + ".ready"); }, 20s, 10ms)) {
      ADD_FAILURE() << "the capture did not start in the terminal\n" << program_->report();
      return {};
    }
    for (std::size_t i = 0; i < chords.size(); ++i) {
      if (i) type("|");
      key(chords[i]);
    }
    type("!END!");
    if (!ts::wait_until([&] { return fs::exists(out); }, 20s, 10ms)) {
      ADD_FAILURE() << "the capture never saw its end mark\n" << program_->report();
      return {};
    }
    auto parts = split(ts::read_file(out), '|');
    if (parts.size() != chords.size()) ADD_FAILURE() << "captured " << hex(ts::read_file(out));
    parts.resize(chords.size());
    return parts;
  }

  // Every chord sends what xterm sends; the mismatches as one table.
  void expect_like_xterm(const std::vector<std::string>& chords) {
    const auto ours = capture_ours(chords);
    ASSERT_FALSE(HasFatalFailure());
    const auto theirs = capture_xterm(chords);
    ASSERT_EQ(ours.size(), chords.size());
    ASSERT_EQ(theirs.size(), chords.size());
    std::string table;
    for (std::size_t i = 0; i < chords.size(); ++i)
      if (ours[i] != theirs[i]) table += "  " + chords[i] + ": ours " + hex(ours[i]) + ", xterm " + hex(theirs[i]) + "\n";
    EXPECT_TRUE(table.empty()) << "keys that differ from xterm:\n" << table;
    // The shell's prompt is back in our tab for the next case.
    ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  }

  static std::string capture_script() { return std::string(KORVANE_ACCEPTANCE_DIR) + "/capture.py"; }
  static fs::path next_file(const std::string& side) {
    static int n = 0;
    return out_dir_ / (side + "-" + std::to_string(++n));
  }

  inline static World* world_ = nullptr;
  inline static Program* program_ = nullptr;
  inline static bool tab_ready_ = false;
  inline static ts::Process* xterm_ = nullptr;
  inline static unsigned long xterm_window_ = 0;
  inline static fs::path out_dir_;
};

TEST_F(TerminalKeys, CtrlLetters) {
  std::vector<std::string> chords;
  for (char c = 'a'; c <= 'z'; ++c) chords.push_back(std::string("ctrl+") + c);
  const auto ours = capture_ours(chords);
  ASSERT_EQ(ours.size(), chords.size());
  // Ctrl+A is 01 … Ctrl+Z is 1a, as every terminal sends them.
  std::string table;
  for (std::size_t i = 0; i < chords.size(); ++i)
    if (ours[i] != std::string(1, char(i + 1))) table += "  " + chords[i] + ": " + hex(ours[i]) + "\n";
  EXPECT_TRUE(table.empty()) << table;
  ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  expect_like_xterm(chords);
}

TEST_F(TerminalKeys, CtrlSymbolsAndDigits) {
  expect_like_xterm({"ctrl+space", "ctrl+2", "ctrl+3", "ctrl+4", "ctrl+5", "ctrl+6", "ctrl+7", "ctrl+8",
                     "ctrl+slash", "ctrl+bracketleft", "ctrl+backslash", "ctrl+bracketright", "ctrl+grave",
                     "ctrl+minus", "ctrl+shift+underscore", "ctrl+shift+asciicircum", "ctrl+shift+at"});
}

TEST_F(TerminalKeys, AltAsAnEscapePrefix) {
  expect_like_xterm({"alt+a", "alt+x", "alt+shift+b", "alt+1", "alt+period", "alt+slash", "alt+BackSpace",
                     "ctrl+alt+a", "ctrl+alt+6", "alt+Left", "alt+Up"});
}

// Keys xterm keeps for its own actions (Alt+Enter is its full screen, Shift
// and Ctrl+Shift+Insert paste there): what a terminal sends for them.
TEST_F(TerminalKeys, KeysXtermKeepsForItself) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"alt+Return", "\x1b\r"}, {"ctrl+shift+Insert", "\x1b[2;6~"}};
  std::vector<std::string> chords;
  for (const auto& [c, bytes] : table) chords.push_back(c);
  const auto ours = capture_ours(chords);
  ASSERT_EQ(ours.size(), chords.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(hex(ours[i]), hex(table[i].second)) << table[i].first;
  ASSERT_TRUE(program_->wait_prompt()) << program_->report();
}

TEST_F(TerminalKeys, FunctionKeys) {
  std::vector<std::string> chords;
  // F11 is the window's full screen.
  for (int i = 1; i <= 12; ++i)
    if (i != 11) chords.push_back("F" + std::to_string(i));
  for (const char* m : {"shift+", "ctrl+", "alt+"})
    for (int i : {1, 5, 12}) chords.push_back(m + std::string("F") + std::to_string(i));
  expect_like_xterm(chords);
}

TEST_F(TerminalKeys, EditingAndCursorKeysWithModifiers) {
  std::vector<std::string> chords;
  for (const char* k : {"Up", "Down", "Left", "Right", "Home", "End", "Insert", "Delete", "Prior", "Next"})
    for (const char* m : {"", "shift+", "ctrl+", "alt+", "ctrl+shift+"}) {
      const std::string c = m + std::string(k);
      // Ours: Ctrl+Shift+arrows move between split members, Shift+PageUp/PageDown
      // scroll the view, Ctrl+Shift+PageUp/PageDown are the tab ring; Shift+Insert
      // pastes (see KeysXtermKeepsForItself).
      if ((std::string(m) == "ctrl+shift+" && (std::string(k) != "Home" && std::string(k) != "End" &&
                                               std::string(k) != "Insert" && std::string(k) != "Delete")) ||
          (std::string(m) == "shift+" && (std::string(k) == "Prior" || std::string(k) == "Next")) ||
          (std::string(k) == "Insert" && std::string(m).find("shift") != std::string::npos))
        continue;
      chords.push_back(c);
    }
  for (const char* c : {"Tab", "shift+Tab", "BackSpace", "ctrl+BackSpace", "Escape", "Return", "ctrl+Return"})
    chords.push_back(c);
  expect_like_xterm(chords);
}

// A notch of the wheel over a program that reads the mouse: one report, as
// xterm sends (vim then scrolls its three lines), each way.
TEST_F(TerminalKeys, AWheelNotchInAMouseProgram) {
  auto count = [](const std::string& bytes, const std::string& report) {
    int n = 0;
    for (auto at = bytes.find(report); at != std::string::npos; at = bytes.find(report, at + 1)) ++n;
    return n;
  };
  // Ours.
  const auto ours = next_file("wheel-ours");
  program_->type("python3 " + capture_script() + " " + ours.string() + " --mouse\n");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(ours.string() + ".ready"); }, 20s, 10ms)) << program_->report();
  auto on = program_->wait([](const Look& l) { return l.text("terminal").find("mouse-on") != std::string::npos; },
                           "the program reading the mouse");
  ASSERT_TRUE(on) << program_->report();
  const Item* term = on->find("terminal");
  ASSERT_NE(term, nullptr);
  program_->wheel(*term, 1);
  program_->wheel(*term, -1);
  program_->type("!END!");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(ours); }, 20s, 10ms)) << program_->report();
  ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  // xterm, raised over our window for the pointer, then put back under it.
  const auto theirs = next_file("wheel-xterm");
  auto& x = world_->input();
  x.focus(xterm_window_);
  x.raise(xterm_window_);
  x.type("python3 " + capture_script() + " " + theirs.string() + " --mouse\n");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(theirs.string() + ".ready"); }, 20s, 10ms));
  std::this_thread::sleep_for(300ms);
  const auto [cx, cy] = x.centre_of(xterm_window_);
  x.wheel(cx, cy, 1);
  x.wheel(cx, cy, -1);
  x.type("!END!");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(theirs); }, 20s, 10ms));
  x.lower(xterm_window_);
  const auto a = ts::read_file(ours), b = ts::read_file(theirs);
  EXPECT_EQ(count(b, "\x1b[<64;"), 1) << hex(b);
  EXPECT_EQ(count(b, "\x1b[<65;"), 1) << hex(b);
  EXPECT_EQ(count(a, "\x1b[<64;"), count(b, "\x1b[<64;")) << "ours " << hex(a) << "\nxterm " << hex(b);
  EXPECT_EQ(count(a, "\x1b[<65;"), count(b, "\x1b[<65;")) << "ours " << hex(a) << "\nxterm " << hex(b);
}

// The menu key (Ctrl+Shift+M) opens the menu bar over a shell; a program that
// asked for every key as an escape code gets it instead, and the bar stays shut.
TEST_F(TerminalKeys, AProgramThatTakesEveryKeyGetsTheMenuKey) {
  program_->key("ctrl+shift+m");
  ASSERT_TRUE(program_->wait([](const Look& l) { return l.shown("app-menu"); }, "the menu over the shell"))
      << program_->report();
  program_->key("Escape");
  ASSERT_TRUE(program_->wait([](const Look& l) { return !l.shown("app-menu"); }, "the menu closed")) << program_->report();
  ASSERT_TRUE(program_->wait_prompt()) << program_->report();

  const auto out = next_file("every-key");
  program_->type("python3 " + capture_script() + " " + out.string() + " --kitty\n");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(out.string() + ".ready"); }, 20s, 10ms)) << program_->report();
  ASSERT_TRUE(program_->wait([](const Look& l) { return l.text("terminal").find("kitty-on") != std::string::npos; },
                             "the program taking every key"))
      << program_->report();
  program_->key("ctrl+shift+m");
  // Escape ends the capture; had the menu opened, it would have closed the
  // menu instead and the capture would never end.
  program_->key("Escape");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(out); }, 20s, 10ms))
      << "the menu key never reached the program\n" << program_->report();
  const auto got = ts::read_file(out);
  EXPECT_NE(got.find("\x1b[109;6u"), std::string::npos) << hex(got);
  auto after = program_->wait_prompt();
  ASSERT_TRUE(after) << program_->report();
  EXPECT_FALSE(after->shown("app-menu"));
}

// Ctrl+C as the user presses it: the running command gets SIGINT from the
// terminal's line discipline and the prompt comes back.
TEST_F(TerminalKeys, CtrlCInterruptsARunningCommand) {
  const auto mark = out_dir_ / "interrupted", started = out_dir_ / "started";
  program_->type("sh -c 'trap \"echo interrupted > " + mark.string() + "; exit 3\" INT; touch " + started.string() +
                 "; sleep 100 & wait'\n");
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(started); }, 20s, 10ms)) << program_->report();
  program_->key("ctrl+c");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "interrupted\n") << program_->report();
  ASSERT_TRUE(program_->wait_prompt()) << program_->report();
}

}  // namespace
}  // namespace korvane::acceptance
