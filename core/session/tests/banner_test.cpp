#include "core/session/banner.h"

#include <gtest/gtest.h>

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
    EXPECT_NE(b.find("\x1b[9999;1H\r\n" + c.line), std::string::npos);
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

}  // namespace
}  // namespace korvane::core::session
