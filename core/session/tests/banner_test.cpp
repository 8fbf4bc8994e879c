#include "core/session/banner.h"

#include <gtest/gtest.h>

#include "term/vt/terminal.h"

namespace korvane::core::session {
namespace {

TEST(RecoveryBanner, Texts) {
  struct Case {
    BannerKind kind;
    std::optional<std::string_view> dir;
    bool german;
    std::string line;
  };
  const Case cases[] = {
      {BannerKind::NewShell, std::nullopt, false, "── Connection restored, new shell ──"},
      {BannerKind::NewShell, "/ignored", true, "── Verbindung wiederhergestellt, neue Shell ──"},
      {BannerKind::RequestedDirectory, "/srv/app", false,
       "── Connection restored, new shell · requested directory: /srv/app ──"},
      {BannerKind::RequestedDirectory, "/a\x1b[2J\n\u202Eb", false,
       "── Connection restored, new shell · requested directory: /a\uFFFD[2J\uFFFD\uFFFDb ──"},
      {BannerKind::DirectoryUnavailable, "/x", false,
       "── Connection restored, new shell · directory could not be set ──"},
  };
  for (const auto& c : cases) {
    const std::string b = recovery_banner(c.kind, c.dir, c.german);
    ASSERT_EQ(b.front(), '\x18');
    ASSERT_TRUE(b.ends_with(c.line + "\r\n")) << b;
    EXPECT_NE(b.find("\r\n\x1b[J" + c.line), std::string::npos);
  }
}

TEST(RecoveryBanner, LeavesAlternateScreenMouseAndPaste) {
  const std::string b = recovery_banner(BannerKind::NewShell, std::nullopt, false);
  for (std::string_view seq : {"\x1b[?1049l", "\x1b[?1000l", "\x1b[?1003l", "\x1b[?1006l", "\x1b[?2004l", "\x1b[=0u"})
    EXPECT_NE(b.find(seq), std::string::npos) << seq.substr(1);
  const auto modes_begin = b.find("\x1b[?9l");
  const auto modes_end = b.find("\x1b[r");
  EXPECT_EQ(modes_end - modes_begin, 82u);
}

// Fed to a terminal, the line stands on the row under the last output, wherever
// the cursor was and whatever margins or screen a program had set.
TEST(RecoveryBanner, StandsRightUnderTheLastOutput) {
  const std::string line = "── Connection restored, new shell ──";
  struct Case {
    std::string before;
    int row;  // where the line lands
  } cases[] = {
      {"kv$ ", 1},                                   // a fresh prompt at the top
      {"one\r\ntwo\r\nkv$ ", 3},                     // a few lines down
      {"a\r\nb\r\n\x1b[2;5r\x1b[3;1Hkv$ ", 3},        // margins set (their reset homes the cursor)
      {"kv$ vim\r\n\x1b[?1049h\x1b[10;1Hin vim", 2},  // left in the alternate screen
      {"kv$ top\r\n\x1b[20;1Hstale\x1b[2;1H", 2},    // a program drew further down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    term::vt::Config cfg;
    auto made = term::vt::Terminal::create(cfg);
    ASSERT_TRUE(made);
    auto& t = **made;
    t.write(c.before);
    t.write(recovery_banner(BannerKind::NewShell, std::nullopt, false));
    EXPECT_EQ(t.row_text(c.row), line);
    for (int r = c.row + 1; r < cfg.rows; ++r) EXPECT_EQ(t.row_text(r), "") << "row " << r;
    t.write("kv$");
    EXPECT_EQ(t.row_text(c.row + 1), "kv$");
  }
}

}  // namespace
}  // namespace korvane::core::session
