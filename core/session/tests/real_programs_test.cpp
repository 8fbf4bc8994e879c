// Real full-screen programs (vim, less) run live in a local pty on our
// terminal and, with the same keys, in a tmux pane of the same size; the
// screens must read the same after every step, resizes included. tmux is the
// reference: it is an emulator people trust, and its screen can be read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/session/service.h"
#include "core/session/tests/manual_scheduler.h"
#include "core/session/tests/session_support.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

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
  void resize(std::uint16_t cols, std::uint16_t rows) {
    (void)tmux_->tmux({"resize-window", "-t", tmux_->session(), "-x", std::to_string(cols), "-y", std::to_string(rows)});
    ASSERT_TRUE(service_->resize(opened_.attachment, {cols, rows, 8, 16}));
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
  resize(60, 20);
  expect_same("smaller", "first line");
  resize(90, 30);
  expect_same("larger", "line 20");
  type(":q!");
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
  resize(50, 12);
  expect_same("smaller", "line 4");
  type("G");
  expect_same("at the end", "(END)");
  type("q");
}

}  // namespace
}  // namespace korvane::core::session
