// The session chooser's rows: labels, dates in UTC, what each row answers.
#include <gtest/gtest.h>

#include "desktop/workspace/terminals/session_chooser.h"

namespace korvane::desktop::workspace::chooser {
namespace {

using i18n::Language;
using Kind = Answer::Kind;

// Row names in display order, so one comparison checks both which rows exist and where they stand.
std::vector<std::string> names(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.object_name);
  return out;
}

// Milliseconds are cut down to whole seconds, so 1767225599999 stays at 23:59:59, and a negative
// time is held at the epoch. One second past the end of year 9999 gives no date, just the count of
// seconds: 253402300800000 becomes 253402300800.
TEST(SessionChooser, LastActiveInUtc) {
  const struct {
    std::int64_t ms;
    std::string text;
  } rows[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {-5000, "1970-01-01 00:00:00 UTC"},
      {1767225599999, "2025-12-31 23:59:59 UTC"},
      {253402300799000, "9999-12-31 23:59:59 UTC"},
      {253402300800000, "253402300800"},
  };
  for (const auto& r : rows) EXPECT_EQ(last_active_text(r.ms), r.text) << r.ms;
}

TEST(SessionChooser, RowsTopToBottomWithTheirAnswers) {
  ChooserData data;
  // The first entry has no key to attach by, so it gets no row. The second keeps its index in this
  // list, hence choose-tmux-1 as the first row.
  data.tmux = {{"no-socket", std::nullopt, 1, 0, 0}, {"main", "tmux:1700000000:$3@/tmp/tmux-0/default", 2, 1, 0}};
  data.herdr = {{"abc", std::string("dev")}, {"def", std::nullopt}};
  data.tmux_available = true;
  const auto r = rows(data, Language::English);
  EXPECT_EQ(names(r), (std::vector<std::string>{"choose-tmux-1", "choose-herdr-0", "choose-herdr-1", "new-tmux",
                                                "plain-shell", "cancel-session"}));
  EXPECT_EQ(r[0].label, "main");
  EXPECT_EQ(r[0].details, "Windows: 2 · Attached clients: 1 · Last active: 1970-01-01 00:00:00 UTC");
  EXPECT_EQ(r[0].answer, (Answer{Kind::attach, "tmux:1700000000:$3@/tmp/tmux-0/default"}));
  EXPECT_EQ(r[1].label, "Herdr (dev)");
  // A tmux key is answered unchanged, while a herdr key gets the herdr-tui: prefix.
  EXPECT_EQ(r[1].answer, (Answer{Kind::attach, "herdr-tui:abc"}));
  EXPECT_EQ(r[2].label, "Default session");
  EXPECT_EQ(r[3].answer.kind, Kind::new_tmux);
  EXPECT_EQ(r[4].label, "Continue without tmux");
  EXPECT_EQ(r[4].answer.kind, Kind::plain_shell);
  EXPECT_EQ(r[5].label, "Cancel");
  EXPECT_EQ(r[5].answer.kind, Kind::cancel);
  EXPECT_EQ(title(data, Language::English), "Choose a session");
}

TEST(SessionChooser, ThePlainButtonsLabelAndTheEndedChoice) {
  ChooserData herdr_only;
  herdr_only.herdr = {{"abc", std::nullopt}};
  // Empty data and no data give the same plain label; only the missing data changes the title.
  ChooserData nothing;
  const struct {
    std::optional<ChooserData> data;
    std::string plain;
    bool new_tmux;
  } cases[] = {
      {herdr_only, "Open a new shell", false},
      {nothing, "Continue without tmux", false},
      {std::nullopt, "Continue without tmux", false},
  };
  for (const auto& c : cases) {
    const auto r = rows(c.data, Language::English);
    const auto n = names(r);
    EXPECT_EQ(std::find(n.begin(), n.end(), "new-tmux") != n.end(), c.new_tmux);
    // The plain shell row stands just before Cancel; the unsigned index needs at least two rows.
    EXPECT_EQ(r[r.size() - 2].label, c.plain);
  }
  EXPECT_EQ(title(std::nullopt, Language::English), "The selected session has ended");
}

TEST(SessionChooser, NamesFromTheServerAreShownEscaped) {
  ChooserData data;
  data.tmux = {{"evil\x1b[2J\nname", "tmux:1:$0@/s", 1, 0, 0}};
  // U+202E is the right-to-left override, which would reorder the text shown after it.
  data.herdr = {{"k", std::string("a\u202Eb")}};
  const auto r = rows(data, Language::English);
  // Only the absence of the raw characters is checked, so the form of the escape may change.
  EXPECT_EQ(r[0].label.find('\x1b'), std::string::npos) << r[0].label;
  EXPECT_EQ(r[0].label.find('\n'), std::string::npos) << r[0].label;
  EXPECT_EQ(r[1].label.find("\u202E"), std::string::npos) << r[1].label;
}

}  // namespace
}  // namespace korvane::desktop::workspace::chooser
