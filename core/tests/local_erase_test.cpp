// Erasing local data on a real file tree: only the client's own objects go,
// links are removed as links and never followed, a root that is a link stays,
// and what could not be removed is reported by path.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "core/local_erase.h"
#include "testsupport/testsupport.h"

namespace korvane::local_erase {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A listening unix socket at `p` (the descriptor closed; the socket file stays).
void make_socket(const fs::path& p) {
  fs::create_directories(p.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof a.sun_path);
  std::strcpy(a.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(LocalErase, OnlyTheClientsOwnObjectsGo) {
  testsupport::TempDir tmp("kv-erase");
  const fs::path t = tmp.path();
  // Outside the trees: must survive whatever points at it.
  const fs::path outside = t / "outside";
  write(outside / "precious.txt", "keep");
  // The data folder, with links out of the tree and a nested runtime folder.
  const fs::path data = t / "xdg-data" / "korvane";
  write(data / "state.bin");
  write(data / "deep" / "er" / "file");
  fs::create_symlink(outside, data / "link-to-outside");
  fs::create_symlink(outside / "precious.txt", data / "deep" / "file-link");
  const fs::path runtime = data / "run";
  make_socket(runtime / "instance.sock");
  // A folder whose path names no korvane: left alone.
  const fs::path config = t / "xdg-config" / "other-app";
  write(config / "settings");
  // One named in capitals: removed.
  const fs::path cache = t / "xdg-cache" / "KORVANE";
  write(cache / "thumbnails" / "a");
  // A folder given as a link to a korvane folder: the link and its target stay.
  const fs::path real = t / "real-korvane";
  write(real / "kept");
  const fs::path linked = t / "linked" / "korvane";
  fs::create_directories(linked.parent_path());
  fs::create_symlink(real, linked);
  // A regular file where a socket should be: the socket step leaves it, unreported
  // (its folder here is not one of the plan's).
  const fs::path not_socket = t / "agent" / "agent.sock";
  write(not_socket, "not a socket");

  ErasePlan plan;
  plan.files.push_back(runtime / "instance.sock");
  plan.files.push_back(not_socket);
  add_folders(plan, {config, runtime, cache, data, linked, fs::path{}});
  const auto left = execute(plan);

  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_TRUE(fs::exists(config / "settings"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(real / "kept"));
  EXPECT_TRUE(fs::exists(not_socket));
  // The links went as links; what they pointed at is untouched.
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  std::ifstream in(outside / "precious.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST(LocalErase, RulesForPaths) {
  struct Case {
    const char* path;
    bool ours;
  };
  for (const Case& c : {Case{"/home/u/.local/share/korvane", true}, Case{"/home/u/.cache/KorVane-x", true},
                        Case{"/run/user/0/Korvane", true}, Case{"/home/u/.config/other", false}, Case{"/", false},
                        Case{"korvane", true}})
    EXPECT_EQ(names_korvane(c.path), c.ours) << c.path;
  // A relative path is never removed, whatever it names.
  testsupport::TempDir tmp("kv-erase-rel");
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  write(fs::path("korvane") / "file");
  ErasePlan plan;
  add_folders(plan, {"korvane"});
  EXPECT_TRUE(execute(plan).empty());
  EXPECT_TRUE(fs::exists("korvane/file"));
  fs::current_path(cwd);
}

// What cannot be removed is reported: a subtree the erasing user may not
// change (root's), erased by a child process running as nobody.
TEST(LocalErase, WhatStaysIsReportedByPath) {
  KORVANE_REQUIRE_PEER(::geteuid() == 0, "root, to hand a subtree to nobody");
  testsupport::TempDir tmp("kv-erase-priv");
  const fs::path data = tmp.path() / "korvane";
  write(data / "mine" / "a");
  write(data / "roots" / "b");
  ::chmod(tmp.path().c_str(), 0777);
  for (const auto& p : {data, data / "mine", data / "mine" / "a"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  // data/roots stays root's (0755): nobody cannot empty it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ErasePlan plan;
    add_folders(plan, {data});
    std::string out;
    for (const auto& l : execute(plan)) out += l.string() + "\n";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, data.string() + "\n");  // reported, not passed off as erased
  EXPECT_FALSE(fs::exists(data / "mine"));  // what nobody could remove went
  EXPECT_TRUE(fs::exists(data / "roots" / "b"));
}

}  // namespace
}  // namespace korvane::local_erase

namespace korvane::local_erase {
namespace {

TEST(LocalErase, TheTokenIsGoodOnceAndFor600000Ms) {
  using namespace std::chrono_literals;
  EraseTokens tokens;
  const auto t0 = EraseTokens::Clock::time_point{} + 1h;
  EXPECT_FALSE(tokens.redeem(0, t0));
  const auto a = tokens.issue(t0);
  EXPECT_NE(a, 0u);
  EXPECT_FALSE(tokens.redeem(a + 1, t0));  // another number
  EXPECT_TRUE(tokens.redeem(a, t0 + 599999ms));
  EXPECT_FALSE(tokens.redeem(a, t0 + 1ms));  // used up
  const auto b = tokens.issue(t0);
  EXPECT_FALSE(tokens.redeem(b, t0 + 600000ms));  // past its time
  EXPECT_FALSE(tokens.redeem(b, t0));  // and gone with that try
  const auto c = tokens.issue(t0);
  const auto d = tokens.issue(t0);
  EXPECT_FALSE(tokens.redeem(c, t0));  // replaced by the newer one
  EXPECT_TRUE(tokens.redeem(d, t0));
}

}  // namespace
}  // namespace korvane::local_erase
