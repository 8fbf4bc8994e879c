// A remote shell that reports its folder (OSC 7) comes back there after a
// restart: both tabs of a host, the one its dial brings and the one that
// follows on that connection, start their login shells in their folders at
// the server. A folder name made of quotes and a command substitution stays
// a name. Read from the far user's shells in /proc and from the screen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// The folders of the far user's interactive shells (bash on a terminal).
std::multiset<std::string> shell_folders(std::uint32_t uid) {
  std::multiset<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    const auto text = ts::read_file(e.path() / "stat");
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || text.substr(open + 1, close - open - 1) != "bash")
      continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0, pgrp = 0, session = 0, tty = 0;
    rest >> state >> ppid >> pgrp >> session >> tty;
    if (tty == 0) continue;
    // The shell that `script` runs, not the one that started it.
    if (ts::read_file(fs::path("/proc") / std::to_string(ppid) / "comm").rfind("script", 0) != 0) continue;
    std::error_code ec;
    const auto cwd = fs::read_symlink(e.path() / "cwd", ec);
    if (!ec) out.insert(cwd.string());
  }
  return out;
}

int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) {
    std::string s = t->text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    n += t->visible && s.ends_with("kv$");
  }
  return n;
}

TEST(RemoteFolder, RestoredShellsOfAHostStartInTheFoldersTheyReported) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvcwd");
  const auto& u = far.user();
  // The shell tells its folder at each prompt, as a configured shell does.
  ts::write_file_atomic(u.home / ".bashrc",
                        "PS1='kv$ '\nHISTFILE=\n"
                        "PROMPT_COMMAND='printf \"\\033]7;file://%s%s\\033\\\\\" \"$HOSTNAME\" \"$PWD\"'\n",
                        0644, int(u.uid), int(u.gid));
  const auto odd = u.home / "it's $(touch pwned) dir";
  const auto plain = u.home / "second";
  for (const auto& d : {odd, plain}) {
    fs::create_directories(d);
    ASSERT_EQ(::chown(d.c_str(), u.uid, u.gid), 0);
  }
  fs::remove(u.home / "pwned");
  // The folder's name in a file: typing its quotes would test the typing.
  ts::write_file_atomic(u.home / "target", odd.string(), 0644, int(u.uid), int(u.gid));

  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "remote-folder-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-cwd", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.type("cd \"$(cat ~/target)\"\n");
    p.click(*p.look(), "split-right");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the host split in two", 60s))
        << p.report();
    p.type("cd ~/second\n");
    EXPECT_TRUE(eventually([&] { return shell_folders(u.uid) == std::multiset<std::string>{odd.string(), plain.string()}; },
                           30s));
    // The reports have reached the window before it quits.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  EXPECT_TRUE(eventually([&] { return shell_folders(u.uid).empty(); }, 30s));

  Program p(World::get(), "remote-folder-again", {.home = home});
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto back = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "both tabs back", 60s);
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(eventually([&] { return shell_folders(u.uid) == std::multiset<std::string>{odd.string(), plain.string()}; },
                         30s))
      << [&] {
           std::string s;
           for (const auto& f : shell_folders(u.uid)) s += f + "\n";
           return s;
         }();
  EXPECT_FALSE(fs::exists(u.home / "pwned")) << "the folder's name ran as a command";
  // The shell with the keys says where it is.
  p.type("pwd\n");
  EXPECT_TRUE(p.wait([&](const Look& l) {
    for (const auto* t : l.all("terminal"))
      if (t->text.find("\n" + plain.string() + "\n") != std::string::npos ||
          t->text.find("\n" + odd.string() + "\n") != std::string::npos)
        return true;
    return false;
  }, "the folder on the screen", 20s))
      << p.report();
  p.screenshot("remote-folder-back");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
