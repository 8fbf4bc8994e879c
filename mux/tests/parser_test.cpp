/*
 * Checks the text parsing for tmux control mode, from single fields up to whole lines. The field
 * tests cover splitting, escapes, ids, versions and window rows. The control_line tests feed one
 * line at a time to a ControlParser, which carries the open block and the counters between calls.
 * Its result has two layers: the outer one fails on a protocol error, and the inner one is empty
 * when a line was accepted but gives no event.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "mux/tmux/control_line.h"
#include "mux/tmux/layout.h"
#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::parser {
namespace {

using EK = ControlEvent::Kind;

// Builds a layout text whose checksum matches its body: four hex digits padded with zeros, a
// comma, then the body.
std::string fmt_layout(const std::string& body) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", layout::checksum(body));
  return std::string(buf) + "," + body;
}
using Fields = std::vector<std::string>;

// The count is exact: too few fields fail, and separators beyond it stay in the last field. Two
// spaces in a row enclose an empty field, and an escaped space does not split.
TEST(FieldsTest, SplitIsEscapeAwareAndTheLastFieldTakesTheRest) {
  EXPECT_EQ(split_fields("a b c", 3), (Fields{"a", "b", "c"}));
  EXPECT_EQ(split_fields("a  c", 3), (Fields{"a", "", "c"}));
  EXPECT_EQ(split_fields("a b c d", 3), (Fields{"a", "b", "c d"}));
  EXPECT_EQ(split_fields("a\\ b c", 2), (Fields{"a b", "c"}));
  EXPECT_EQ(split_fields("", 1), (Fields{""}));
  EXPECT_FALSE(split_fields("a b", 3));
  // A backslash at the very end escapes nothing, so the whole split fails.
  EXPECT_FALSE(split_fields("a b\\", 2));
  auto n = split_n("x y z w", 3);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[2], "z w");
  EXPECT_FALSE(split_n("x", 2));
}

TEST(FieldsTest, NumbersEscapesAndIds) {
  EXPECT_FALSE(number(""));
  EXPECT_FALSE(number("+1"));
  // Twenty nines exceed 2^64 - 1, the value that the next line still accepts.
  EXPECT_FALSE(number("99999999999999999999"));
  EXPECT_EQ(number("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(unescape("\\134"), "\\");
  // Octal 400 is 256, too large for one byte, so the text stays as it was.
  EXPECT_EQ(unescape("\\400"), "\\400");
  // An unknown escape such as \q keeps its backslash.
  EXPECT_EQ(unescape("a\\sb\\n\\t\\q"), "a b\n\t\\q");
  EXPECT_EQ(unescape_octal("a\\012b\\x"), (std::pair<std::string, std::size_t>{"a\nb\\x", 1}));
  EXPECT_EQ(sigil_id("@3", '@'), "@3");
  EXPECT_FALSE(sigil_id("@", '@'));
  EXPECT_FALSE(sigil_id("%3", '@'));
  EXPECT_EQ(block_numbers("1 2 3"), (std::array<std::uint64_t, 3>{1, 2, 3}));
  EXPECT_FALSE(block_numbers("1 2 3 4"));
  EXPECT_FALSE(block_numbers("1 2"));
  // Controls are kept, to be written visibly where the name is drawn.
  EXPECT_EQ(name_text("my\\012\\033name"), "my\n\x1bname");
}

TEST(FieldsTest, Versions) {
  using control::parse_version;
  using V = control::Version;
  EXPECT_EQ(parse_version("3.3a"), (V{3, 3}));
  EXPECT_EQ(parse_version("next-3.6"), (V{3, 6}));
  EXPECT_EQ(parse_version("3.10"), (V{3, 10}));
  EXPECT_EQ(parse_version("+3.2"), (V{3, 2}));
  // One lower-case letter may follow the minor number, as in "3.3a", but not two letters or a
  // capital.
  for (const char* bad : {"3", "3.2rc", "master", "3.", ".3", "next-", "3.3A"}) EXPECT_FALSE(parse_version(bad)) << bad;
  // The parts compare as numbers, 9 < 10; compared as text, 3.10 would come first.
  EXPECT_LT(*parse_version("3.9"), *parse_version("3.10"));
}

TEST(FieldsTest, WindowRows) {
  const std::string body = "80x24,0,0,1";
  const std::string layout = fmt_layout(body);
  auto row = window_row("@1 2 1 0 " + layout + " " + layout + " *Z my\\ win");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, "@1");
  EXPECT_EQ(row->index, 2u);
  EXPECT_TRUE(row->active);
  EXPECT_TRUE(row->zoomed);  // from the raw flags
  EXPECT_EQ(row->name, "my win");
  ASSERT_TRUE(row->layout.root);
  // The last number of the layout body, 1, becomes the pane id "%1".
  EXPECT_EQ(row->layout.root->pane, "%1");
  // An unreadable layout costs the row only its layout, while a bad id or index rejects the row.
  auto bad_layout = window_row("@1 2 0 0 x x * w");
  ASSERT_TRUE(bad_layout);
  EXPECT_FALSE(bad_layout->layout.root);
  EXPECT_FALSE(window_row("1 2 0 0 x x * w"));
  EXPECT_FALSE(window_row("@1 -2 0 0 x x * w"));
}

struct LineCase {
  const char* line;
  EK kind;
};

TEST(ControlLineTest, BlocksCloseOnlyOnTheirOwnHeader) {
  ControlParser st;
  auto r = control_line(st, "%begin 1700000000 12 1");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->kind, EK::block_begin);
  // Inside a block each line is kept as content, even a notification or an end header whose
  // number, 13, differs from the opening 12.
  for (const char* l : {"a", "", "%end 1700000000 13 1", "%output %1 x", "b"}) {
    r = control_line(st, l);
    ASSERT_TRUE(r) << l;
    EXPECT_FALSE(*r) << l;
  }
  // %error closes a block just as %end does, but sets ok to false.
  r = control_line(st, "%error 1700000000 12 1");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->kind, EK::block_end);
  EXPECT_FALSE((*r)->ok);
  EXPECT_EQ((*r)->lines, (std::vector<std::string>{"a", "", "%end 1700000000 13 1", "%output %1 x", "b"}));
  EXPECT_FALSE(st.open);
}

TEST(ControlLineTest, ErrorsOutsideABlock) {
  // "%end" needs its three numbers to count as a block end; without them it is plain text. An
  // underscore or a digit in the name also stops a line from being a notification.
  const std::pair<const char*, const char*> rows[] = {
      {"%end 1 2 3", "block end outside a block"}, {"%begin x", "malformed block start"},
      {"hello", "text outside a block"},           {"", "text outside a block"},
      {"%window_add @1", "text outside a block"},   {"%w1ndow @1", "text outside a block"},
      {"%", "text outside a block"},               {"%end", "text outside a block"},
  };
  for (const auto& [line, text] : rows) {
    ControlParser st;
    auto r = control_line(st, line);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().text, text) << line;
  }
}

TEST(ControlLineTest, BlockTooLarge) {
  ControlParser st;
  ASSERT_TRUE(control_line(st, "%begin 1 1 1"));
  // 64 such lines count as 64 * 1048577 = 67108928 bytes, 64 over the limit of 67108864. The extra
  // byte per line is what takes them past it.
  const std::string line(1 << 20, 'x');
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(control_line(st, line));
  // 63 lines of 1 MiB + 1 byte each; one more crosses 64 MiB.
  auto r = control_line(st, line);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "block too large");
}

TEST(ControlLineTest, Notifications) {
  // A well-formed but unfamiliar name gives an event of kind other and not an error.
  const LineCase rows[] = {
      {"%window-add @4", EK::window_add},
      {"%window-close @4", EK::window_close},
      {"%unlinked-window-close @4", EK::unlinked_window_close},
      {"%pause %1", EK::pause},
      {"%continue %1", EK::continue_},
      {"%pane-mode-changed %1", EK::pane_mode_changed},
      {"%layout-change @1 b25d,80x24,0,0,0 b25d,80x24,0,0,0 *", EK::layout_change},
      {"%window-renamed @1 new name", EK::window_renamed},
      {"%window-pane-changed @1 %2", EK::window_pane_changed},
      {"%session-window-changed $1 @2", EK::session_window_changed},
      {"%session-changed $1 main", EK::session_changed},
      {"%session-renamed $1 other", EK::session_renamed},
      {"%sessions-changed", EK::sessions_changed},
      {"%client-detached client-1", EK::client_detached},
      {"%client-session-changed /dev/pts/1 $2 s", EK::client_session_changed},
      {"%subscription-changed korvane $1 @1 0 %1 : 0 1 0", EK::subscription_changed},
      {"%message hello", EK::message},
      {"%config-error bad", EK::config_error},
      {"%exit", EK::exit},
      {"%brand-new-thing a b", EK::other},
  };
  for (const auto& c : rows) {
    ControlParser st;
    auto r = control_line(st, c.line);
    ASSERT_TRUE(r && *r) << c.line;
    EXPECT_EQ((*r)->kind, c.kind) << c.line;
  }
  ControlParser st;
  for (const char* quiet : {"%paste-buffer-changed b", "%unlinked-window-add @9", "%pause x", "%window-add 4"}) {
    auto r = control_line(st, quiet);
    ASSERT_TRUE(r) << quiet;
    EXPECT_FALSE(*r) << quiet;
  }
  // Counted are "%pause x" and "%window-add 4", whose ids lack their sigil. The other two lines
  // are well formed and are dropped without counting.
  EXPECT_EQ(st.malformed, 2u);
  ASSERT_TRUE(control_line(st, "%brand-new x"));
  EXPECT_EQ(st.unknown, 1u);
}

TEST(ControlLineTest, OutputIsUnescapedAndCounted) {
  ControlParser st;
  auto r = control_line(st, "%output %3 a\\015\\012b\\134");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->pane, "%3");
  EXPECT_EQ((*r)->data, "a\r\nb\\");
  r = control_line(st, "%extended-output %3 120 : x y");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->age, 120u);
  EXPECT_EQ((*r)->data, "x y");
  // Bytes are counted after unescaping: 5 from the first line, whose escaped text has 14
  // characters, and 3 from the second.
  EXPECT_EQ(st.output_bytes, 8u);
  // The layouts are passed on as plain text here; "a,b" would not survive a checksum test.
  r = control_line(st, "%layout-change @2 a,b c,d *Z");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->layout, "a,b");
  EXPECT_EQ((*r)->visible_layout, "c,d");
  EXPECT_EQ((*r)->flags, "*Z");
  // The first " : " ends the header, so a later one stays in the value.
  r = control_line(st, "%subscription-changed korvane $1 @1 0 %5 : 1 2 : 3");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->pane_opt, "%5");
  EXPECT_EQ((*r)->data, "1 2 : 3");
  r = control_line(st, "%exit detached");
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->has_reason);
  EXPECT_EQ((*r)->data, "detached");
}

}  // namespace
}  // namespace korvane::mux::tmux::parser
