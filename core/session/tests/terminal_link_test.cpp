// A session's terminal as its settings start it.
#include <gtest/gtest.h>

#include "core/session/terminal_link.h"
#include "core/session/tests/session_support.h"
#include "term/binding/frame.h"

namespace korvane::core::session {
namespace {

term::FrameState frame_of(term::Terminal& t) {
  EXPECT_EQ(t.barrier(), term::TermStatus::done);
  std::vector<uint8_t> buf;
  EXPECT_TRUE(t.read_frame(0, buf).has_value());
  term::FrameState st;
  EXPECT_TRUE(st.apply(buf));
  return st;
}

// The host's cursor style is the terminal's default: an application that
// resets the cursor gets it back, not the emulator's block.
TEST(TerminalLinkSettings, TheCursorStyleIsTheDefaultAResetReturnsTo) {
  // Settings' codes (0 block, 1 bar, 2 underline) and the frame's (0 bar, 1 block, 2 underline).
  for (auto [style, shown] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 2}}) {
    TerminalSettings s{{80, 24, 8, 16}, 1000, std::uint8_t(style)};
    auto link = TerminalLink::create(s, testing::inline_dispatch());
    ASSERT_TRUE(link);
    auto& t = *(*link)->terminal();
    EXPECT_EQ(frame_of(t).cursor_style, shown) << style;
    // A block asked for, then the reset.
    ASSERT_EQ(t.feed_blocking("\x1b[2 q"), term::TermStatus::done);
    EXPECT_EQ(frame_of(t).cursor_style, 1) << style;
    ASSERT_EQ(t.feed_blocking("\x1b[0 q"), term::TermStatus::done);
    EXPECT_EQ(frame_of(t).cursor_style, shown) << style;
    t.close();
    t.join();
  }
}

}  // namespace
}  // namespace korvane::core::session
