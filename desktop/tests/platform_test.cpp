/*
 * Checks where the desktop shell places its window and how it restarts itself. The geometry cases
 * pass literal display rectangles and compare the whole result. The restart cases work on one slot
 * that outlives each call, so the test empties it again, and a forked child runs the exec that
 * succeeds, because that call does not return.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "desktop/shell/restart_slot.h"
#include "desktop/shell/window_options.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop {
namespace {
namespace ts = testsupport;

TEST(WindowOptions, Table) {
  using shell::Rect;
  using shell::WindowGeometry;
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 1280, 1024}, {}), (WindowGeometry{32, 64, 1216, 896}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 1000, 600}, {}), (WindowGeometry{32, 60, 936, 480}));
  // The size is capped at 1440 by 900 and centred: (3840 - 1440) / 2 = 1200 and (2160 - 900) / 2 =
  // 630.
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 3840, 2160}, {}), (WindowGeometry{1200, 630, 1440, 900}));
  EXPECT_EQ(shell::window_geometry(Rect{1920, 0, 1000, 600}, {}), (WindowGeometry{1952, 60, 936, 480}));
  // Without a usable primary display: the displays' common size at the origin.
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 0, 0}, {{100, 100, 1000, 600}}), (WindowGeometry{132, 160, 936, 480}));
  // The zero-width display is ignored; the smaller usable size, 1280 by 1024, decides the result.
  EXPECT_EQ(shell::window_geometry(std::nullopt, {{100, 100, 3840, 2160}, {0, 0, 0, 5}, {5000, 0, 1280, 1024}}),
            (WindowGeometry{32, 64, 1216, 896}));
  EXPECT_EQ(shell::window_geometry(std::nullopt, {}), (WindowGeometry{0, 0, 800, 480}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, std::numeric_limits<double>::infinity(), 600}, {}), (WindowGeometry{0, 0, 800, 480}));
  EXPECT_EQ(shell::window_geometry(Rect{0, 0, 2, 2}, {}).width, 1);
}

TEST(RestartSlot, LastStoreWinsAndFailureIsDescribed) {
  EXPECT_FALSE(shell::take_restart());
  shell::store_restart("/a");
  shell::store_restart("/b");
  // Taking empties the slot, so the second take finds nothing.
  EXPECT_EQ(shell::take_restart(), std::filesystem::path("/b"));
  EXPECT_FALSE(shell::take_restart());
  std::vector<std::string> args = {"--de"};
  EXPECT_EQ(shell::exec_restart("/nonexistent/korvane", args), "/nonexistent/korvane: entity not found");
  // A successful restart replaces the process and passes only the given arguments.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Exit status 99 would mean that exec returned in the child; 0 is echo's own status.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    std::vector<std::string> de = {"--de", "--de"};
    shell::exec_restart("/bin/echo", de);
    ::_exit(99);
  }
  ::close(fds[1]);
  char buf[64] = {};
  ssize_t n = ::read(fds[0], buf, sizeof(buf) - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "--de --de\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ts::TempDir dir;
  ts::write_file(dir / "noexec", "x");
  EXPECT_EQ(shell::exec_restart(dir / "noexec", args), (dir / "noexec").string() + ": permission denied");
}

}  // namespace
}  // namespace korvane::desktop
