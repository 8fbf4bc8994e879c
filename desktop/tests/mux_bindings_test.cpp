// The bindings multiplexer tabs are saved with: what a tmux tab and a herdr
// tab showed, read back for the restart, and what does not read.
#include <gtest/gtest.h>

#include "desktop/workspace/frame/restored_tabs.h"

namespace korvane::desktop::workspace {
namespace {

constexpr const char* kKey = "tmux:1700000000:$3@/tmp/tmux-1000/default";

TEST(MuxBindings, ATmuxTabKeepsItsServerWindowAndPane) {
  const auto b = tmux_binding(kKey, TmuxPlace{4242, 7u, 12u});
  EXPECT_EQ(b, std::string(R"({"backend":"tmux","key":")") + kKey +
                   R"(","mode":"plain_pty","server_pid":4242,"active_window":7,"active_pane":12})");
  EXPECT_EQ(bound_tmux_key(b), kKey);
  EXPECT_EQ(bound_tmux_place(b), (TmuxPlace{4242, 7u, 12u}));
  // An unknown window is null and the pane still counts.
  const auto no_window = tmux_binding(kKey, TmuxPlace{9, std::nullopt, 3u});
  EXPECT_NE(no_window.find(R"("active_window":null)"), std::string::npos) << no_window;
  EXPECT_EQ(bound_tmux_place(no_window), (TmuxPlace{9, std::nullopt, 3u}));
  // The binding a tab opened with, before tmux told its server, places nothing.
  EXPECT_EQ(bound_tmux_key(tmux_binding(kKey)), kKey);
  EXPECT_FALSE(bound_tmux_place(tmux_binding(kKey)));
  EXPECT_FALSE(bound_herdr(b));
  for (const char* bad : {R"({"backend":"tmux","key":"tmux:1:$1@/s","server_pid":0})",
                          R"({"backend":"tmux","key":"tmux:1:$1@/s","server_pid":-4})",
                          R"({"backend":"tmux","key":"tmux:1:$1@/s","server_pid":"12"})",
                          R"({"backend":"tmux","key":"tmux:1:$1@/s","server_pid":99999999999})",
                          R"({"backend":"herdr","key":"tmux:1:$1@/s","server_pid":5})", "[]"})
    EXPECT_FALSE(bound_tmux_place(bad)) << bad;
}

TEST(MuxBindings, AHerdrTabKeepsItsPaneAndItsSession) {
  const BoundHerdr h{"herdr:w1@/run/user/1000/herdr.sock", "p7"};
  const auto b = herdr_binding(h, std::nullopt);
  EXPECT_EQ(b, R"({"backend":"herdr","key":"herdr-tui:p7","mode":"plain_pty","name":null,"session":"herdr:w1@/run/user/1000/herdr.sock"})");
  EXPECT_EQ(bound_herdr(b), h);
  EXPECT_EQ(bound_herdr(herdr_binding(h, "docs")), h);
  EXPECT_FALSE(bound_tmux_key(b));
  for (const char* bad : {R"({"backend":"herdr","key":"herdr-tui:/run/h.sock","mode":"plain_pty"})",
                          R"({"backend":"herdr","key":"herdr-tui:","session":"herdr:w@/s"})",
                          R"({"backend":"herdr","key":"p7","session":"herdr:w@/s"})",
                          R"({"backend":"herdr","key":"herdr-tui:p7","session":"tmux:1:$1@/s"})",
                          R"({"backend":"tmux","key":"herdr-tui:p7","session":"herdr:w@/s"})", "not json"})
    EXPECT_FALSE(bound_herdr(bad)) << bad;
}

}  // namespace
}  // namespace korvane::desktop::workspace
