/*
 * Checks the JSON form of session records in both directions: what to_json writes, and what the
 * readers accept, refuse and say when they refuse. full_session() is the base for most of it: it
 * makes the round trip, and with() edits its text to produce one altered input per case. The
 * readers take records as objects or as arrays by position, while the writer produces objects.
 * Later tests cover the array lengths, the nesting limit and the words for agent states.
 */
#include "mux/records_json.h"
#include "testsupport/mux/records_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace korvane::mux::json_form {
namespace {

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";

// Several numbers sit at the edge of their type, such as 65535, 255 and 4294967295, and others are
// negative, so a field read too narrowly or without its sign fails the round trip. The second
// window, pane and agent stay near their defaults to cover absent values.
RemoteSession full_session() {
  RemoteSession s;
  s.host_id = kHost;
  s.backend = MuxBackend::herdr_core;
  // Holds what the string writer must treat differently: quotes, a backslash, a control byte and a
  // non-ASCII letter that goes through unchanged.
  s.name = "work\"q\"\\\x01é";
  WindowInfo w;
  w.id = "@1";
  w.index = 2;
  w.name = "edit";
  w.active = true;
  LayoutNode split;
  split.kind = LayoutNode::Kind::split;
  split.dir = SplitDir::top_bottom;
  split.rect = {0, 0, 80, 24};
  split.children.push_back(LayoutNode{.pane = "%1", .rect = {0, 0, 80, 12}});
  // The rows add up to the parent's 24: 12 for the upper pane, 1 between them and 11 here,
  // starting at y = 13.
  split.children.push_back(LayoutNode{.pane = "%2", .rect = {0, 13, 80, 11}});
  w.layout = TmuxLayout{{FloatingPane{"%3", {1, 2, 3, 4}, -7}}, split};
  PaneInfo p;
  p.id = "%1";
  p.title = "t";
  p.current_command = "vim";
  p.exit_status = -1;
  p.width = 65535;
  p.height = 12;
  p.in_mode = true;
  w.panes = {p, PaneInfo{.id = "%2"}};
  s.windows = {w, WindowInfo{.id = "@2"}};
  s.state = RemoteSessionState::needs_input;
  AgentInfo a;
  a.agent_id = "a1";
  a.pane = "%1";
  a.kind = AgentKind::codex;
  a.state = AgentState::blocked;
  a.progress = 255;
  a.pending = PendingRequest{"r", RequestKind::auth, "sign-in", 5, std::nullopt, "codex", {RequestAction::reply, RequestAction::open}};
  s.agents = {a, AgentInfo{.agent_id = "a2"}};
  s.last_seen = -3;
  s.last_seen_device = kHost;
  s.key = "tmux:1:$1@/s";
  s.attached_clients = 4294967295u;
  s.created = 1700000000000;
  s.notify_on_done = true;
  return s;
}

TEST(RecordsJsonTest, RoundTripsWithEveryKeyInOrder) {
  for (auto s : {full_session(), RemoteSession{.host_id = kHost, .last_seen_device = kHost}}) {
    const auto text = to_json(s);
    // Works as a check for compact output because no string in either session contains a space.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    auto back = remote_session_from_json(text);
    ASSERT_TRUE(back) << back.error().text << "\n" << text;
    EXPECT_EQ(*back, s);
    // Equal values could still be written differently; comparing the texts shows that a second
    // writing changes nothing.
    EXPECT_EQ(to_json(*back), text);
  }
  const auto empty = to_json(RemoteSession{.host_id = kHost, .last_seen_device = kHost});
  // Default values are written out, not left out: empty lists as [], an unset created as null.
  EXPECT_EQ(empty,
            std::string("{\"host_id\":\"") + kHost +
                "\",\"backend\":\"tmux\",\"name\":\"\",\"windows\":[],\"state\":\"running\",\"agents\":[],"
                "\"last_seen\":0,\"last_seen_device\":\"" + kHost +
                "\",\"key\":\"\",\"scope\":\"\",\"live\":false,\"open_here\":false,\"attached_clients\":0,"
                "\"created\":null,\"notify_on_done\":false}");
  // A layout node is an object with one key that names its kind, here "pane", around the node's
  // fields.
  EXPECT_EQ(to_json(LayoutNode{.pane = "%3", .rect = {0, 0, 80, 24}}),
            "{\"pane\":{\"pane\":\"%3\",\"rect\":{\"x\":0,\"y\":0,\"w\":80,\"h\":24}}}");
  std::string esc;
  write_string(esc, "\"\\\b\t\n\f\r\x01\x1f\x7f");
  EXPECT_EQ(esc, "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"");
}

// A session text with one key replaced (or removed with an empty value).
std::string with(std::string_view key, std::string_view value, int nth = 0) {
  auto text = to_json(full_session());
  auto at = text.find(fmt::format("\"{}\":", key));
  while (nth-- > 0) at = text.find(fmt::format("\"{}\":", key), at + 1);
  EXPECT_NE(at, std::string::npos) << key;
  // The 3 skips the two quotes around the key and the colon.
  auto start = at + key.size() + 3;
  // The value ends at the next top-level comma of this object (values here are scalars or short).
  int depth = 0;
  std::size_t end = start;
  bool in_string = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object or list: the value was its
      // last one.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
  }
  // One comma must go with the pair. The first key of an object takes the comma after it, another
  // key the one before it; the length is end - at + 1 either way. A first key needs another key
  // behind it.
  if (value.empty()) {
    const bool first = text[at - 1] == '{';
    return text.erase(first ? at : at - 1, end - at + 1);
  }
  // The value goes in as raw text, so a caller can append more keys to it, as in "a","name":"b".
  return text.replace(start, end - start, value);
}

TEST(RecordsJsonTest, ReadingRulesAndTheirErrors) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The range cases sit next to each type's edge: 65536 is 2^16, and 2147483648 is one above the
  // largest i32. Being absent and being null are separate matters: created may be either, while
  // floating may be absent but not null. A number with a fraction or an exponent is refused as an
  // integer even when its value is whole, as with 1.0 and 1e2. A plain enum word may also come as
  // an object with null, like {"plain":null}.
  const Case cases[] = {
      {with("created", ""), ""},
      {with("created", "null"), ""},
      {with("notify_on_done", ""), "missing field `notify_on_done`"},
      {with("backend", "\"screen\""),
       "unknown variant `screen`, expected one of `tmux`, `herdr_tui`, `herdr_core`, `plain`"},
      {with("backend", "{\"plain\":null}"), ""},
      {with("state", "\"Running\""), "unknown variant `Running`, expected one of `needs_input`, `running`, "
                                     "`detached`, `ended`"},
      {with("host_id", "\"01890a5d-ac96-474b-bcce-b302099a8057\""), "invalid UUIDv7 identifier"},
      {with("floating", "", 2), ""},
      {with("floating", "null", 2), "invalid type: null, expected a sequence"},
      {with("panes", ""), "missing field `panes`"},
      {with("in_mode", ""), ""},
      {with("cols", ""), "missing field `cols`"},
      {with("cols", "65536"), "invalid value: integer `65536`, expected u16"},
      {with("exit_status", "2147483647"), ""},
      {with("exit_status", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {with("progress", "256"), "invalid value: integer `256`, expected u8"},
      {with("progress", "-1"), "invalid value: integer `-1`, expected u8"},
      {with("index", "1.0"), "invalid type: floating point, expected u32"},
      {with("index", "1e2"), "invalid type: floating point, expected u32"},
      {with("kind", "\"claude\""),
       "unknown variant `claude`, expected one of `claude_code`, `codex`, `gemini_cli`, `open_code`, `other`"},
      {with("state", "{\"idle\":null}"), "unknown variant `idle`, expected one of `needs_input`, `running`, "
                                         "`detached`, `ended`"},
      {with("actions", ""), "missing field `actions`"},
      {with("pending", "[\"r\",\"auth\",\"s\",1,null,null]"),
       "invalid length 6, expected struct PendingRequest with 7 elements"},
      {with("name", "\"a\",\"comment\":{\"x\":[1,{\"y\":2}]}"), ""},
      {with("name", "\"a\",\"name\":\"b\""), "duplicate field `name`"},
      {with("title", "\"a\",\"title\":\"b\""), "duplicate field `title`"},
      {with("layout", "\"pane\""), "invalid type: unit variant, expected struct variant"},
      {with("layout", "{\"pane\":{\"pane\":\"%1\",\"rect\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1}},\"split\":{}}"),
       "invalid type: map, expected map with a single key"},
      {with("layout", "{\"split\":{\"dir\":\"horizontal\",\"rect\":[0,0,1,1],\"children\":[]}}"),
       "unknown variant `horizontal`, expected one of `left_right`, `top_bottom`"},
      {with("layout", "{\"split\":{\"dir\":\"left_right\",\"rect\":[0,0,1],\"children\":[]}}"),
       "invalid length 3, expected struct Rect with 4 elements"},
      {with("layout", "{\"split\":{\"dir\":\"left_right\",\"rect\":{\"x\":-1,\"y\":0,\"w\":1,\"h\":1},\"children\":[]}}"),
       "invalid value: integer `-1`, expected u16"},
      {with("layout", "{\"pane\":[\"%1\"]}"), "invalid length 1, expected struct variant LayoutNode::Pane with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = remote_session_from_json(c.text);
    if (c.error.empty()) {
      // The message is evaluated only when the check fails, so error() is not called on a good
      // result.
      EXPECT_TRUE(r) << c.text << "\n" << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text, c.error) << c.text;
    }
  }
  // An unknown key given twice is skipped, like any unknown key.
  EXPECT_TRUE(remote_session_from_json(with("name", "\"a\",\"note\":1,\"note\":2")));
  // The extra key is dropped when written again.
  auto extra = remote_session_from_json(with("name", "\"a\",\"comment\":1"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(to_json(*extra).find("comment"), std::string::npos);
  // A split without children round-trips with an empty list.
  auto empty_split = layout_from_json("{\"split\":{\"dir\":\"left_right\",\"rect\":[0,0,1,1],\"children\":[]}}");
  ASSERT_TRUE(empty_split);
  // The rect was read from an array and comes back as an object with named keys.
  EXPECT_EQ(to_json(*empty_split), "{\"split\":{\"dir\":\"left_right\",\"rect\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1},\"children\":[]}}");
  // Bad UTF-8 and broken text fail as the JSON reader's errors, with a position.
  auto bad = remote_session_from_json(with("name", "\"\xff\""));
  ASSERT_FALSE(bad);
  EXPECT_GT(bad.error().offset, 0u);
}

TEST(RecordsJsonTest, ArrayFormsNeedEveryValueButAWindowsFloating) {
  // The read_ functions take a value that is already parsed, so a single record can be tested
  // without a session around it. Seven values are enough here because the eighth, floating, may be
  // left out.
  auto r = read_window(*parse("[\"@1\",0,\"w\",true,false,null,[]]"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->layout);
  auto short_window = read_window(*parse("[\"@1\",0,\"w\",true,false,null]"));
  ASSERT_FALSE(short_window);
  // The message names the full 8 elements, although 7 are accepted.
  EXPECT_EQ(short_window.error().text, "invalid length 6, expected struct WindowInfo with 8 elements");
  auto short_session = read_session(*parse("[]"));
  ASSERT_FALSE(short_session);
  EXPECT_EQ(short_session.error().text, "invalid length 0, expected struct RemoteSession with 15 elements");
  auto pane = read_pane(*parse("[\"%1\",0,\"t\",null,null,true,false,null,80,24,false]"));
  ASSERT_TRUE(pane) << pane.error().text;
  EXPECT_FALSE(pane->in_mode);
}

// The reader's nesting limit bounds the layout recursion: 127 levels read, 128 do not.
TEST(RecordsJsonTest, DeepLayoutsStopAtTheNestingLimit) {
  // Returns the text of a pane leaf wrapped in the given number of splits, each the only child of
  // the one above.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "{\"split\":{\"dir\":\"left_right\",\"rect\":[0,0,1,1],\"children\":[";
      close += "]}}";
    }
    return open + "{\"pane\":[\"%1\",[0,0,1,1]]}" + close;
  };
  // Each tree level is three nesting levels; the leaf adds its object, its array and the rect's array.
  EXPECT_TRUE(layout_from_json(nested(41)));
  // 41 levels need 41 * 3 + 3 = 126 and fit under 127; 42 need 129.
  auto deep = layout_from_json(nested(42));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "recursion limit exceeded");
  // Layouts grow in steps of three and jump from 126 to 129, so bare brackets are used to hit 127
  // and 128 exactly.
  std::string flat(127, '['), flat_end(127, ']');
  EXPECT_TRUE(parse(flat + flat_end));
  auto too_deep = parse("[" + flat + flat_end + "]");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text, "recursion limit exceeded");
  // Far beyond the limit nothing recurses (no stack overflow under the sanitizer).
  EXPECT_FALSE(layout_from_json(std::string(1'000'000, '[')));
}

TEST(RecordsJsonTest, StatusWords) {
  // Words match exactly and in lower case. Anything else, the empty word included, gives unknown
  // and not an error.
  EXPECT_EQ(agent_state_from_word("idle"), AgentState::idle);
  EXPECT_EQ(agent_state_from_word("blocked"), AgentState::blocked);
  EXPECT_EQ(agent_state_from_word("clear"), AgentState::unknown);
  EXPECT_EQ(agent_state_from_word("Idle"), AgentState::unknown);
  EXPECT_EQ(agent_state_from_word(""), AgentState::unknown);
}

}  // namespace
}  // namespace korvane::mux::json_form
