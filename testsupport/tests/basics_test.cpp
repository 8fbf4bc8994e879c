/*
 * Tries the shared test helpers on real folders, shell commands, child processes and loopback
 * ports, including what is left once a helper's scope has ended.
 */
#include "testsupport/testsupport.h"

#include <filesystem>
#include <signal.h>

#include <thread>

using namespace korvane::testsupport;

TEST(TestSupport, TempDirIsRemoved) {
  std::filesystem::path p;
  {
    TempDir d;
    p = d.path();
    write_file(d / "x", "hello");
    EXPECT_EQ(read_file(d / "x"), "hello");
  }
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST(TestSupport, RunCollectsOutputAndStatus) {
  auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("out"), std::string::npos);
  EXPECT_NE(r.output.find("err"), std::string::npos);
  auto c = run({"/bin/cat"}, std::string("piped"));
  EXPECT_EQ(c.output, "piped");
  auto s = run_stdout({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(s.status, 3);
  EXPECT_EQ(s.output, "out\n");
  EXPECT_EQ(s.errors, "err\n");
}

TEST(TestSupport, ProcessIsStoppedByPid) {
  int pid;
  {
    Process p({"/bin/sleep", "100"});
    pid = p.pid();
    EXPECT_TRUE(p.running());
  }
  // Signal 0 only probes the pid. An unreaped zombie would still answer 0, so this also shows that
  // the destructor waited for the child.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(TestSupport, AProcessCanEndWithTheThreadThatStartedIt) {
  for (bool dies : {true, false}) {
    SCOPED_TRACE(dies ? "dies with its starter" : "outlives its starter");
    Process p;
    Process::Options o;
    o.dies_with_starter = dies;
    // join returns after the starting thread has ended, which is the event the option is tied to,
    // although the test process lives on.
    std::thread([&] { p = Process({"/bin/sleep", "100"}, o); }).join();
    if (dies) {
      // SIGTERM is 15, so the expected status is 128 + 15 = 143.
      EXPECT_EQ(p.wait(std::chrono::seconds(30)), 128 + SIGTERM);
    } else {
      EXPECT_TRUE(p.running());
    }
  }
}

TEST(TestSupport, FreePortsAccept) {
  int p = free_port();
  EXPECT_GT(p, 0);
  EXPECT_FALSE(port_accepts(p));
  int q = free_port_pair();
  EXPECT_GT(q, 0);
}
