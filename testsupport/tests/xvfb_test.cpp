#include "testsupport/xvfb.h"

#include <signal.h>

using namespace korvane::testsupport;

TEST(Xvfb, DisplayAnswersXdpyinfo) {
  KORVANE_REQUIRE_PEER(Xvfb::available() && find_program("xdpyinfo"), "Xvfb, xdpyinfo");
  int pid;
  std::string sock;
  {
    XvfbOptions o;
    o.screen = "1024x640x24";
    Xvfb x(o);
    RecordProperty("startup_ms", static_cast<int>(x.startup_time().count()));
    pid = x.pid();
    sock = "/tmp/.X11-unix/X" + std::to_string(x.display_number());
    auto r = run({"xdpyinfo"}, std::nullopt, x.env());
    ASSERT_EQ(r.status, 0) << r.output << read_file(x.log_path());
    EXPECT_NE(r.output.find("name of display:    " + x.display()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1024x640 pixels"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("XKEYBOARD"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(sock));
  }
  // (The socket may already belong to the next Xvfb that picked the freed number.)
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(Xvfb, ParallelServersGetTheirOwnDisplays) {
  KORVANE_REQUIRE_PEER(Xvfb::available(), "Xvfb");
  Xvfb a, b;
  EXPECT_NE(a.display_number(), b.display_number());
}

TEST(Xvfb, FailedStartShowsTheLog) {
  KORVANE_REQUIRE_PEER(Xvfb::available(), "Xvfb");
  XvfbOptions o;
  o.extra_args = {"-no-such-option"};
  try {
    Xvfb x(o);
    FAIL() << "Xvfb started with a bad option";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-option"), std::string::npos) << e.what();
  }
}
