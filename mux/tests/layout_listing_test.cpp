/*
 * Exercises the readers of tmux's replies and the text built from them: window layouts, session
 * keys and rows, pane rows, attach commands and the byte stream that restores a pane. Most tests
 * hand over a literal reply and compare the parsed value or the exact error text. Next to a good
 * reply stand variants with one thing wrong, which shows how strict each reader is: some refuse
 * the whole reply, others give up a single field. The restore tests go the other way, from a pane
 * state to terminal sequences, where order matters. No server is used.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "mux/tmux/layout.h"
#include "mux/tmux/listing.h"
#include "mux/tmux/restore.h"

namespace korvane::mux::tmux {
namespace {

using K = MuxError::Kind;

// Puts the checksum before a layout body, so that a malformed body gets past the checksum test and
// fails for its own reason.
std::string with_sum(const std::string& body) {
  char buf[8];
  // The zero padding is needed: the parser wants exactly four hex digits, and three or five are
  // refused below.
  std::snprintf(buf, sizeof buf, "%04x", layout::checksum(body));
  return std::string(buf) + "," + body;
}

// Turns a result into text, so that success and each refusal can be compared in one line.
std::string layout_error(std::string_view text) {
  auto r = layout::parse(text);
  return r ? "ok" : r.error().text;
}

TEST(LayoutTest, ClassicTrees) {
  auto one = layout::parse(with_sum("80x24,0,0,5"));
  ASSERT_TRUE(one && one->root);
  EXPECT_EQ(one->root->kind, LayoutNode::Kind::pane);
  EXPECT_EQ(one->root->pane, "%5");
  EXPECT_EQ(one->root->rect, (Rect{0, 0, 80, 24}));
  // Braces place children side by side and brackets stack them. One cell between neighbours is the
  // border: 40 + 1 + 39 = 80 columns, so the second child starts at 41, and 12 + 1 + 11 = 24 rows,
  // so the last pane starts at 13.
  auto two = layout::parse(with_sum("80x24,0,0{40x24,0,0,1,39x24,41,0[39x12,41,0,2,39x11,41,13,3]}"));
  ASSERT_TRUE(two && two->root);
  EXPECT_EQ(two->root->dir, SplitDir::left_right);
  EXPECT_EQ(two->root->children[1].dir, SplitDir::top_bottom);
  const auto panes = two->root->panes();
  ASSERT_EQ(panes.size(), 3u);
  EXPECT_EQ(panes[0].pane, "%1");
  EXPECT_EQ(panes[1].pane, "%2");
  EXPECT_EQ(panes[2].rect, (Rect{41, 13, 39, 11}));
  // A real tmux layout string, checksum as tmux wrote it.
  EXPECT_TRUE(layout::parse("b25d,80x24,0,0,0"));
}

TEST(LayoutTest, ClassicRefusals) {
  const std::string body = "80x24,0,0{40x24,0,0,1,39x24,41,0,2}";
  // The body is well formed here; only the sum is wrong.
  EXPECT_EQ(layout_error("ffff," + body), "layout checksum mismatch");
  EXPECT_EQ(layout_error("80x24"), "layout without checksum");
  EXPECT_EQ(layout_error("abc,80x24,0,0,1"), "malformed layout checksum");
  EXPECT_EQ(layout_error("abcde,80x24,0,0,1"), "malformed layout checksum");
  EXPECT_EQ(layout_error("zzzz,80x24,0,0,1"), "malformed layout checksum");
  EXPECT_EQ(layout_error(with_sum("80x24,0,0,1x")), "trailing layout text");
  EXPECT_EQ(layout_error(with_sum("80x24,0,0{40x24,0,0,1]")), "malformed layout");
  // 65536 is one more than 16 bits can hold.
  EXPECT_EQ(layout_error(with_sum("65536x24,0,0,1")), "layout value out of range");
  EXPECT_EQ(layout_error(with_sum("80x24,0,0")), "malformed layout");
  std::string deep = "1x1,0,0,1";
  // 64 containers around a pane are one too many, while the 63 below pass, so the pane counts as a
  // level of its own. The limit bounds how deep a reply can nest.
  for (int i = 0; i < 64; ++i) deep = "1x1,0,0{" + deep + "}";
  EXPECT_EQ(layout_error(with_sum(deep)), "layout nested too deeply");
  std::string ok = "1x1,0,0,1";
  for (int i = 0; i < 63; ++i) ok = "1x1,0,0{" + ok + "}";
  EXPECT_EQ(layout_error(with_sum(ok)), "ok");
}

TEST(LayoutTest, JsonDocuments) {
  auto r = layout::parse(
      R"({"V":2,"L":{"x":0,"y":0,"w":80,"h":24,"t":"h","c":[{"x":0,"y":0,"w":80,"h":24,"t":"p","I":"%1"},)"
      R"({"x":5,"y":5,"w":10,"h":5,"t":"p","I":"%2","z":-3}]}})");
  ASSERT_TRUE(r && r->root);
  EXPECT_EQ(r->root->pane, "%1");  // one tiled child: the child itself
  // The child with a z value is floating and kept out of the tree. That leaves one tiled child, so
  // the container around it disappears.
  ASSERT_EQ(r->floating.size(), 1u);
  EXPECT_EQ(r->floating[0], (FloatingPane{"%2", {5, 5, 10, 5}, -3}));
  // Only the integer 2 is a known version: neither 2.0 nor the string "2" counts. The version
  // error wins although the empty L would be malformed too.
  EXPECT_EQ(layout_error(R"({"V":1,"L":{}})"), "unknown layout version");
  EXPECT_EQ(layout_error(R"({"V":2.0,"L":{}})"), "unknown layout version");
  EXPECT_EQ(layout_error(R"({"V":"2","L":{}})"), "unknown layout version");
  // The root pane cannot be floating, so a z value on it is refused.
  EXPECT_EQ(layout_error(R"({"V":2,"L":{"x":0,"y":0,"w":1,"h":1,"t":"p","I":"%1","z":1}})"), "malformed layout");
  EXPECT_EQ(layout_error(R"({"V":2,"L":{"x":0,"y":0,"w":1,"h":1,"t":"p","I":"%1","z":1.5}})"), "malformed layout");
  EXPECT_EQ(layout_error(R"({"V":2,"L":{"x":0,"y":0,"w":70000,"h":1,"t":"p","I":"%1"}})"), "malformed layout");
  EXPECT_EQ(layout_error(R"({"V":2,"L":{"x":0,"y":0,"w":1,"h":1,"t":"q","I":"%1"}})"), "malformed layout");
  EXPECT_EQ(layout_error(R"({"V":2})"), "malformed layout");
  EXPECT_EQ(layout_error("{not json"), "malformed layout");
  std::string deep = R"({"x":0,"y":0,"w":1,"h":1,"t":"p","I":"%1"})";
  for (int i = 0; i < 64; ++i) deep = R"({"x":0,"y":0,"w":1,"h":1,"t":"h","c":[)" + deep + "]}";
  // The JSON form has the same depth limit as the classic one.
  EXPECT_EQ(layout_error(R"({"V":2,"L":)" + deep + "}"), "layout nested too deeply");
}

TEST(ListingTest, KeysReadBackIntoTheirParts) {
  EXPECT_EQ(parse_session_key("tmux:1700000000:$3@/tmp/tmux-1000/default"),
            (SessionKeyParts{1700000000, 3, "/tmp/tmux-1000/default"}));
  // A socket path may hold ':' and '@' of its own; only the first '@' ends the id.
  EXPECT_EQ(parse_session_key("tmux:5:$0@/tmp/a:b@c"), (SessionKeyParts{5, 0, "/tmp/a:b@c"}));
  // What session_key writes must read back to the same parts.
  EXPECT_EQ(parse_session_key(*session_key(42, 7, "/s")), (SessionKeyParts{42, 7, "/s"}));
  // Besides missing parts, the list has a negative id, one past 32 bits, parts in the wrong order
  // and an empty socket. Each must fail as a whole, since a half-read key could name another
  // session.
  for (std::string_view bad : {"", "tmux:", "herdr:1:$0@/s", "tmux:1:$0@", "tmux:1:0@/s", "tmux::$0@/s",
                               "tmux:x:$0@/s", "tmux:1:$@/s", "tmux:1:$-1@/s", "tmux:1:$0x@/s", "tmux:1:$0@/s$1",
                               "tmux:1:$99999999999@/s", "tmux:1@/s:$0"})
    EXPECT_FALSE(parse_session_key(bad)) << bad;
}

TEST(ListingTest, SessionRowsAndTheirKeys) {
  auto rows = mux::listing::parse_lines(
      true, 0, "$3 1700000000 1 2 1700000100 4242 3.4 /tmp/tmux-1000/default my\\ session\n", "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->front();
  // The creation time stays in seconds, as the key uses it, while the 1700000100 in the fifth
  // column becomes milliseconds. The escaped space belongs to the name.
  EXPECT_EQ(r, (SessionRow{"3.4", "/tmp/tmux-1000/default", "my session", 1700000000, 1700000100000, 3, 1, 2, 4242}));
  EXPECT_EQ(session_key(r), "tmux:1700000000:$3@/tmp/tmux-1000/default");
  // An empty row has no usable identity, so it gives no key.
  EXPECT_FALSE(session_key(SessionRow{}));
  EXPECT_TRUE(mux::listing::parse_lines(true, 0, "", "")->empty());
  EXPECT_TRUE(mux::listing::parse_lines(true, 1, "", "no server running on /tmp/tmux-1000/default")->empty());
  EXPECT_TRUE(mux::listing::parse_lines(true, 1, "", "error connecting to /tmp/x (No such file or directory)")->empty());
  EXPECT_EQ(mux::listing::parse_lines(true, 1, "", "other").error().kind, K::listing_failed);
  // The message about a missing server counts as an empty listing only if nothing was printed;
  // here a line of output makes it a failure.
  EXPECT_EQ(mux::listing::parse_lines(true, 1, "x\n", "no server running").error().kind, K::listing_failed);
  EXPECT_EQ(mux::listing::parse_lines(false, 0, "", "").error().kind, K::listing_failed);
  EXPECT_EQ(mux::listing::parse_lines(true, 2, "", "").error().kind, K::listing_failed);
  const std::string good = "$3 1700000000 1 2 1700000100 4242 3.4 /s n\n";
  // One bad row refuses the entire listing, even after two good ones, unlike the pane listing,
  // which skips and counts. The last value overflows: 99999999999999999 seconds times 1000 does
  // not fit in 64 bits.
  for (const std::string& bad : {std::string("$3 1 1 2 1 4242 3.4 /s n"), std::string("3 1 1 2 1 4242 3.4 /s n\n"),
                                std::string("$-3 1 1 2 1 4242 3.4 /s n\n"), std::string("$3 1 1 2 1 4242 3.4 /s\tn\n"),
                                std::string("$3 1 1 2 1 4242 3.4 /s n x\n"), good + good + "junk\n",
                                std::string("$3 1 1 2 99999999999999999 4242 3.4 /s n\n")}) {
    auto e = mux::listing::parse_lines(true, 0, bad, "");
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().display(), "unexpected multiplexer output: invalid session listing") << bad;
  }
  EXPECT_EQ(listing::list_sessions_command("/usr/bin/tmux", std::nullopt),
            "/usr/bin/tmux -u list-sessions -F '" + std::string(kSessionFormat) + "'");
  EXPECT_FALSE(listing::new_session_command("/usr/bin/tmux", "/tmp/a b"));
}

TEST(ListingTest, SessionTargetsAndProbes) {
  auto t = session_target("/usr/bin/tmux", std::nullopt, SessionFacts{"/tmp/s", 1700000000, 3, 4242});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->session_key, "tmux:1700000000:$3@/tmp/s");
  // The prefix holds the server's process id, the creation time and the session id, and each line
  // of the later answer must start with it.
  EXPECT_EQ(t->expected_prefix, "4242 1700000000 $3 ");
  // tmux numbers sessions from $0 again after a restart, so $3 alone could be a different session.
  // The condition attaches only if creation time and process id still match.
  EXPECT_EQ(t->attach_command,
            "/usr/bin/tmux -u if-shell -F -t '$3' '#{&&:#{==:#{session_created},1700000000},#{==:#{pid},4242}}' "
            "'attach-session -t $3'");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> live{{5, 7}, {6, 8}};
  // The target is as exact as the live pairs allow: window and pane if the pair exists, the window
  // alone if pane 9 is not in it, and the plain session if window 9 is gone too.
  EXPECT_EQ(t->attach_command_for(5, 7, live), t->attach_prefix + ":@5.%7'");
  EXPECT_EQ(t->attach_command_for(5, 9, live), t->attach_prefix + ":@5'");
  EXPECT_EQ(t->attach_command_for(9, 9, live), t->attach_command);
  auto a = parser::query_answer(*t, "4242 1700000000 $3 @5 %7 1 1\n4242 1700000000 $3 @6 %8 0 1\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pairs, live);
  EXPECT_TRUE(a->has_active);
  // The active pane needs both flags. Pane %8 has 0 and 1: it is current in its window, but that
  // window is not the current one.
  EXPECT_EQ(a->active_pane, 7u);
  // These fail for a missing last line feed, a blank line, another process id, two active panes,
  // an extra field and an empty answer.
  for (const char* bad : {"4242 1700000000 $3 @5 %7 1 1", "4242 1700000000 $3 @5 %7 1 1\n\n",
                          "4243 1700000000 $3 @5 %7 1 1\n", "4242 1700000000 $3 @5 %7 1 1\n4242 1700000000 $3 @6 %8 1 1\n",
                          "4242 1700000000 $3 @5 %7 1 1 x\n", ""})
    EXPECT_FALSE(parser::query_answer(*t, bad)) << bad;
  EXPECT_FALSE(session_target("/usr/bin/tmux", std::nullopt, SessionFacts{"", 1, 1, 1}));
}

TEST(ListingTest, PaneRows) {
  const std::string row =
      "$1 @2 %3 0 1 1 1 0 1 -127 80 24 working 1 0 claude vim my\\ win title /home/u";
  auto r = mux::listing::parse_row(row);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dead_status, -127);
  EXPECT_EQ(r->command_running, true);
  EXPECT_EQ(r->window_name, "my win");
  EXPECT_EQ(r->current_path, "/home/u");
  // A width of -1 refuses the row, and so does an id that is not a number below; such fields have
  // no fallback.
  EXPECT_FALSE(mux::listing::parse_row("$1 @2 %3 0 1 1 1 0 1 -127 -1 24 a 1 0 b c d e f"));
  EXPECT_FALSE(mux::listing::parse_row("$x1 @2 %3 0 1 1 1 0 1 0 80 24 a 1 0 b c d e f"));
  // Descriptive fields are lenient: a control character, an empty field or an unreadable x costs
  // that field but not the row. Two spaces in a row and the one at the end stand for empty fields,
  // so separators must not be merged.
  auto lax = mux::listing::parse_row("$0001 @2 %3 0 1 1 1 0 0 x 80 24 \x01 yes  \x02 c d e ");
  ASSERT_TRUE(lax);
  EXPECT_FALSE(lax->dead_status);
  EXPECT_EQ(lax->command_running, false);
  EXPECT_FALSE(lax->program_state);
  EXPECT_FALSE(lax->program_name);
  EXPECT_FALSE(lax->current_path);
  // A version needs three numeric parts, wherever it stands in the text, so 3.4a and 3.5 give
  // none.
  EXPECT_EQ(discovery::parse_version("hc 2.10.0 (abc)"), "2.10.0");
  EXPECT_EQ(discovery::parse_version("12.3.4"), "12.3.4");
  EXPECT_EQ(discovery::parse_version("v1.2.3-beta"), "1.2.3");
  EXPECT_FALSE(discovery::parse_version("tmux 3.4a"));
  EXPECT_FALSE(discovery::parse_version("next-3.5"));
}

TEST(ListingTest, LiveSessionRecord) {
  mux_hub::LayoutSnapshot snap{"main", {WindowInfo{.id = "@1"}}, 1700000000, 2};
  auto r = mux_hub::live_session_record("h1", "tmux:1:$1@/s", "scope", snap);
  // The snapshot counts in seconds and the record in milliseconds.
  EXPECT_EQ(r.created, 1700000000000);
  EXPECT_EQ(r.backend, MuxBackend::tmux);
  EXPECT_EQ(r.last_seen_device, "h1");
  EXPECT_TRUE(r.live && r.open_here);
  EXPECT_EQ(r.attached_clients, 2u);
  EXPECT_EQ(r.windows.size(), 1u);
  // This many seconds times 1000 would overflow, so the record leaves the time out instead of
  // wrapping to a wrong one.
  snap.created = UINT64_MAX / 2;
  snap.windows.clear();
  r = mux_hub::live_session_record("h1", "k", "s", snap);
  EXPECT_FALSE(r.created);
  EXPECT_TRUE(r.windows.empty());
}

TEST(RestoreTest, StateLines) {
  // Twenty fields and a trailing space: the tab list is field 21 and may be empty, but its
  // separator must be there. Without that space the line has 20 fields and is refused.
  const std::string base = "80 24 70000 0 3 7 1 0 0 0 1 1 0 0 0 0 0 5 20 0 ";
  auto s = restore::parse_state(base + "8,16,24");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tabs, (std::vector<std::uint16_t>{8, 16, 24}));
  // The history size may pass 65535, while the same 70000 as a width is refused below.
  EXPECT_EQ(s->history_size, 70000u);
  EXPECT_FALSE(restore::parse_state(base + "8,,24"));
  EXPECT_FALSE(restore::parse_state(base + "8,x"));
  EXPECT_FALSE(restore::parse_state("70000 24 0 0 3 7 1 0 0 0 1 1 0 0 0 0 0 5 20 0 "));
  EXPECT_FALSE(restore::parse_state("80 24 0 0 3 7 1 0 0 0 1 1 0 0 0 0 0 5 20 0"));  // 20 fields
  // Only the exact text 1 sets a flag; true and 01 read as off and do not spoil the line.
  auto flags = restore::parse_state("80 24 0 true 0 0 01 0 0 0 0 0 0 0 0 0 0 0 23 0 ");
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->alternate_on);
  EXPECT_FALSE(flags->cursor_flag);
}

TEST(RestoreTest, ReplayRebuildsScreenModesAndCursor) {
  restore::PaneState s;
  // Rows in the state count from 0 and terminal rows from 1, so 23 here becomes 24 in the scroll
  // region.
  s.scroll_lower = 23;
  std::string r = restore::replay(s, {}, {}, {});
  EXPECT_TRUE(r.starts_with("\x1b[0m\x1b[1;24r\x1b[3g\x1b[?6l")) << r;
  EXPECT_NE(r.find("\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"), std::string::npos);
  EXPECT_TRUE(r.ends_with("\x1b[1;1H"));
  r = restore::replay(s, {"h1"}, {}, {"v1", "v2"});
  // Lines of the first list come before those of the last. CR LF stands between lines but not
  // after the last one, where it could scroll the screen by a row.
  EXPECT_TRUE(r.starts_with("\x1b[0mh1\r\n\x1b[0mv1\r\n\x1b[0mv2\x1b[0m"));
  s.alternate_on = true;
  r = restore::replay(s, {"h1"}, {}, {"v1"});
  // The switch to the alternate screen comes before its content, which would otherwise land on the
  // main screen.
  EXPECT_TRUE(r.starts_with("\x1b[?1049h\x1b[H\x1b[0mv1"));
  s.alternate_on = false;
  s.origin_flag = true;
  s.scroll_upper = 5;
  s.scroll_lower = 20;
  s.cursor_y = 3;
  s.cursor_x = 9;
  // In origin mode the cursor row counts from the top of the scroll region. Row 3 lies above the
  // region's top at 5, so it is held at row 1 instead of going negative.
  EXPECT_TRUE(restore::replay(s, {}, {}, {}).ends_with("\x1b[1;10H"));
  s.cursor_y = 7;
  // Row 7 is two below the top at 5, which makes it the third row: 7 - 5 + 1 = 3.
  EXPECT_TRUE(restore::replay(s, {}, {}, {}).ends_with("\x1b[3;10H"));
  s.tabs = {8};
  s.mouse_button = true;
  r = restore::replay(s, {}, {}, {});
  // All tab stops are cleared first; then the cursor goes to column 9, for the zero-based 8, and
  // ESC H sets a stop there.
  EXPECT_NE(r.find("\x1b[3g\x1b[1;9H\x1bH"), std::string::npos);
  // The wanted mouse mode is switched on after the others are switched off, so a terminal that
  // treats them as one setting still ends with it on.
  EXPECT_NE(r.find("\x1b[?1000l\x1b[?1003l\x1b[?1002h"), std::string::npos);
}

}  // namespace
}  // namespace korvane::mux::tmux
