// Real full-screen programs (vim, less) run live in a local pty on our
// terminal and, with the same keys, in a tmux pane of the same size; the
// screens must read the same after every step, resizes included. tmux is the
// reference: it is an emulator people trust, and its screen can be read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/session/local_session.h"
#include "core/session/service.h"
#include "core/session/tests/manual_scheduler.h"
#include "core/session/tests/session_support.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"
#include "testsupport/tty_size.h"

namespace korvane::core::session {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

// Rows with trailing blanks cut, trailing empty rows dropped.
std::vector<std::string> rows_of(const std::string& text) {
  std::vector<std::string> rows;
  std::string cur;
  for (char c : text + "\n") {
    if (c != '\n') {
      cur += c;
      continue;
    }
    while (!cur.empty() && cur.back() == ' ') cur.pop_back();
    rows.push_back(std::move(cur));
    cur.clear();
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string side_by_side(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  std::string out;
  for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
    const std::string a = i < ours.size() ? ours[i] : "", b = i < theirs.size() ? theirs[i] : "";
    out += (a == b ? "   " : " ! ") + a + "\n   " + b + "\n";
  }
  return out;
}

class RealPrograms : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(testsupport::TmuxServer::available(), "tmux");
    KORVANE_REQUIRE_PEER(fs::exists("/bin/bash"), "/bin/bash");
    std::ofstream(home_.path() / "notes.txt")
        << "first line\n\tindented with a tab\n"
        << "wide: 日本語テキスト and more\n"
        << std::string(150, 'w') << "\n"
        << "accents: é ü ß, box: ┌─┐\n";
    for (int i = 1; i <= 60; ++i) std::ofstream(home_.path() / "notes.txt", std::ios::app) << "line " << i << "\n";
  }

  std::string notes() const { return (home_.path() / "notes.txt").string(); }
  // The same program in both terminals; false when ours cannot start.
  bool start(const std::vector<std::string>& argv) {
    std::vector<std::string> cmd{"env", "-i", "HOME=" + home_.path().string(), "TERM=xterm-256color",
                                 "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "LESSHISTFILE=-"};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    testsupport::TmuxOptions o;
    o.width = 80;
    o.height = 24;
    o.command = cmd;
    tmux_ = std::make_unique<testsupport::TmuxServer>(o);
    (void)tmux_->tmux({"set", "-g", "status", "off"});

    service_ = testing::bash_service(home_.path(), clock_);
    LocalRequest r = testing::bash_request({80, 24, 8, 16});
    r.shell.working_dir = home_.path().string();
    auto opened = service_->open_local_session(r);
    if (!opened) return false;
    opened_ = std::move(*opened);
    std::string line = "cd " + home_.path().string() + " && exec";
    for (const auto& a : cmd) line += " " + a;
    return service_->write_input(opened_.attachment, line, true).has_value();
  }
  void TearDown() override {
    if (service_) EXPECT_TRUE(service_->shutdown({}, {}));
  }

  std::vector<std::string> ours() const { return rows_of(testing::screen(*opened_.link)); }
  std::vector<std::string> theirs() const { return rows_of(tmux_->capture_pane()); }
  // Waits until both show the same screen, holding `expect` somewhere.
  void expect_same(const std::string& step, const std::string& expect) {
    const bool same = wait_until(
        [&] {
          auto a = ours();
          auto b = theirs();
          std::string joined;
          for (auto& r : a) joined += r + "\n";
          return a == b && joined.find(expect) != std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(same) << step << " (first line ours, second tmux):\n" << side_by_side(ours(), theirs());
  }
  // Typed text: literal keys in tmux, typed text in ours.
  void type(const std::string& text) {
    tmux_->send_keys({text}, true);
    ASSERT_TRUE(service_->write_input(opened_.attachment, text, false));
  }
  void enter() {
    tmux_->send_keys({"Enter"});
    ASSERT_TRUE(service_->write_input(opened_.attachment, "", true));
  }
  // Both sides resized; returns once both ptys have the size (ours is told 50 ms
  // after the last change, tmux's on its next turn), as a user's next key finds them.
  void resize(std::uint16_t cols, std::uint16_t rows) {
    (void)tmux_->tmux({"resize-window", "-t", tmux_->session(), "-x", std::to_string(cols), "-y", std::to_string(rows)});
    ASSERT_TRUE(service_->resize(opened_.attachment, {cols, rows, 8, 16}));
    auto session = service_->registry()->find(opened_.session);
    ASSERT_TRUE(session);
    auto shell = std::dynamic_pointer_cast<LocalShellBackend>(session->backend());
    ASSERT_TRUE(shell);
    const std::string ours = "/proc/" + std::to_string(shell->pid()) + "/fd/0";
    auto tty = tmux_->tmux({"display", "-p", "-t", tmux_->session(), "#{pane_tty}"}).output;
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    using testsupport::tty_has_size;
    EXPECT_TRUE(wait_until([&] { return tty_has_size(ours, cols, rows) && tty_has_size(tty, cols, rows); }))
        << "the ptys never got " << cols << "x" << rows;
  }

  testsupport::TempDir home_{"korvane-programs"};
  std::shared_ptr<testing::ManualScheduler> clock_ = std::make_shared<testing::ManualScheduler>();
  std::unique_ptr<testsupport::TmuxServer> tmux_;
  std::unique_ptr<SessionService> service_;
  OpenedTerminal opened_;
};

TEST_F(RealPrograms, VimEditsScrollsAndRedrawsAfterAResize) {
  KORVANE_REQUIRE_PEER(fs::exists("/usr/bin/vim"), "vim");
  ASSERT_TRUE(start({"vim", "-u", "NONE", "-i", "NONE", "-n", "-N", notes()}));
  expect_same("opened", "first line");
  type(":set number");
  enter();
  expect_same("numbers on", "  1 first line");
  type("G");
  expect_same("at the end", "line 60");
  type("ggjjA added\x1b");
  expect_same("appended on the wide line", "more added");
  // The size the program reports shows that it redrew after the change.
  resize(60, 20);
  type(":echo &columns &lines");
  enter();
  expect_same("smaller", "60 20");
  resize(90, 30);
  type(":echo &columns &lines");
  enter();
  expect_same("larger", "90 30");
  type(":q!");
  enter();
}

TEST_F(RealPrograms, BashWrapsScrollsAndReflowsOnAResize) {
  ASSERT_TRUE(start({"bash", "--norc", "--noprofile", "-i"}));
  type("PS1='$ '");
  enter();
  type("seq 1 30; echo " + std::string(100, 'z') + " end");
  enter();
  expect_same("scrolled and wrapped", "zz end");
  // Narrower and back: both reflow the wrapped line and what scrolled.
  // The size the shell reports shows that it had the change when it printed.
  resize(50, 15);
  type("echo cols=$COLUMNS");
  enter();
  expect_same("narrower", "cols=50");
  resize(100, 24);
  type("echo cols=$COLUMNS");
  enter();
  expect_same("wider", "cols=100");
  type("printf '\\033[1;31mred\\033[0m plain\\n'");
  enter();
  expect_same("coloured", "red plain");
  type("exit");
  enter();
}

TEST_F(RealPrograms, LessPagesSearchesAndRedrawsAfterAResize) {
  KORVANE_REQUIRE_PEER(fs::exists("/usr/bin/less"), "less");
  ASSERT_TRUE(start({"less", notes()}));
  expect_same("opened", "first line");
  type(" ");
  expect_same("next page", "line 30");
  type("/line 4");
  enter();
  expect_same("searched", "line 40");
  // Nine lines of the file fill the eleven rows above the prompt (the long one takes three).
  resize(50, 12);
  type("g=");
  expect_same("smaller", "lines 1-9/");
  type("G");
  expect_same("at the end", "(END)");
  type("q");
}

}  // namespace
}  // namespace korvane::core::session
