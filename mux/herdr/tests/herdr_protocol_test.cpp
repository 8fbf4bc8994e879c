// The herdr message readers and writers on their own.
#include <cstddef>

#include <gtest/gtest.h>

#include "mux/herdr/link.h"
#include "mux/herdr/protocol.h"

namespace korvane::mux::herdr::protocol {
namespace {

// A result member outranks event and data, so {"event":"x","data":{},"result":1} is a result. An
// event needs a text name and a data member, though data may be null, and its name comes back with
// the dot turned into an underscore. An id that is no string, such as 5, reads as empty, while an
// error that is no object makes the line invalid.
TEST(HerdrEnvelope, ClassifiesLines) {
  struct Case {
    std::string line;
    int kind;  // 0 event, 1 result, 2 error, 3 invalid
    std::string id_or_name, code, message;
  };
  // Error fields are normalised: the numeric code 7 becomes the text "7", and the control
  // character and U+202E vanish from the message, leaving "no way".
  const std::vector<Case> cases = {
      {R"({"event":"pane.agent_status_changed","data":null})", 0, "pane_agent_status_changed", "", ""},
      {R"({"event":"x","data":{},"result":1})", 1, "", "", ""},
      {R"({"id":"a1","error":{"code":7,"message":"bad"}})", 2, "a1", "7", "bad"},
      {R"({"id":"a1","error":{"code":"denied","message":"no\u0007 way\u202e"}})", 2, "a1", "denied", "no way"},
      {R"({"id":"a1","error":{}})", 2, "a1", "", ""},
      {R"({"id":"a1","error":"bad"})", 3, "", "", ""},
      {R"({"result":null})", 1, "", "", ""},
      {R"({"id":5,"result":2})", 1, "", "", ""},
      {R"({"event":3,"data":1})", 3, "", "", ""},
      {R"({"event":"x"})", 3, "", "", ""},
      {R"([1,2])", 3, "", "", ""},
      {"not json", 3, "", "", ""},
      {"", 3, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto env = parse_envelope(c.line);
    // kind is the index of the variant's alternative, so reordering the envelope's types breaks
    // this line. ASSERT leaves the whole test at the first wrong kind; later rows are then not
    // run.
    ASSERT_EQ(static_cast<int>(env.index()), c.kind);
    if (auto* e = std::get_if<Event>(&env)) EXPECT_EQ(e->name, c.id_or_name);
    if (auto* r = std::get_if<Result>(&env)) EXPECT_EQ(r->id, c.id_or_name);
    if (auto* e = std::get_if<Error>(&env)) {
      EXPECT_EQ(e->id, c.id_or_name);
      EXPECT_EQ(e->code, c.code);
      EXPECT_EQ(e->message, c.message);
    }
  }
  // 900 bytes go in and 500 are kept: a long message is cut, not refused.
  auto long_message = parse_envelope(R"({"id":"a1","error":{"message":")" + std::string(900, 'm') + "\"}}");
  EXPECT_EQ(std::get<Error>(long_message).message.size(), 500u);
}

TEST(HerdrEnvelope, RequestLinesKeepTheirKeyOrder) {
  Json params = Json::object();
  params["subscriptions"] = Json::array();
  EXPECT_EQ(request_line("a1", "events.subscribe", params),
            "{\"id\":\"a1\",\"method\":\"events.subscribe\",\"params\":{\"subscriptions\":[]}}\n");
  // The input is unsorted and names p2 twice; the subscriptions come out once per pane and in byte
  // order, which puts p10 before p2.
  auto subs = link::pane_subscriptions({"p2", "p10", "p1", "p2"});
  Json list = Json::array();
  for (auto& s : subs) list.push_back(s);
  // type before pane_id is not alphabetical, so this fails if Json sorts its keys instead of
  // keeping their order of insertion.
  EXPECT_EQ(list.dump(), R"([{"type":"pane.agent_status_changed","pane_id":"p1"},)"
                         R"({"type":"pane.agent_status_changed","pane_id":"p10"},)"
                         R"({"type":"pane.agent_status_changed","pane_id":"p2"}])");
}

TEST(HerdrMessages, PongSchemaPaneAndText) {
  EXPECT_EQ(parse_pong(Json::parse(R"({"type":"pong","version":"1.2","protocol":3})")), (ServerInfo{"1.2", 3}));
  // Refused in turn: an empty version, a negative protocol, a missing one, a type in another case,
  // 4294967296 (one more than 32 unsigned bits hold) and a value that is no object.
  for (auto bad : {R"({"type":"pong","version":"","protocol":1})", R"({"type":"pong","version":"1","protocol":-1})",
                   R"({"type":"pong","version":"1"})", R"({"type":"Pong","version":"1","protocol":1})",
                   R"({"type":"pong","version":"1","protocol":4294967296})", R"("pong")"})
    EXPECT_FALSE(parse_pong(Json::parse(bad))) << bad;

  // Five entries give two methods: ping appears twice and is listed once, the const 3 is no
  // string, and {"x":1} has no properties. The result is sorted, so pane.read precedes ping.
  auto schema = Json::parse(R"({"schemas":{"request":{"oneOf":[
      {"properties":{"method":{"const":"ping"}}},{"properties":{"method":{"const":"pane.read"}}},
      {"properties":{"method":{"const":"ping"}}},{"properties":{"method":{"const":3}}},{"x":1}]}}})");
  EXPECT_EQ(schema_methods(schema), (std::vector<std::string>{"pane.read", "ping"}));
  EXPECT_TRUE(schema_methods(Json::parse(R"({"schemas":{}})")).empty());

  auto pane = parse_pane(Json::parse(
      R"({"pane_id":"p1","workspace_id":"w1","agent_status":"blocked","agent":"claude","display_agent":"Claude"})"));
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->state, AgentState::blocked);
  // display_agent wins over agent, which would have given "claude".
  EXPECT_EQ(pane->title, "Claude");
  // An unfamiliar status word still gives a pane, with state unknown; a missing agent_status,
  // tested below, refuses it.
  EXPECT_EQ(parse_pane(Json::parse(R"({"pane_id":"p1","workspace_id":"w1","agent_status":"clear"})"))->state,
            AgentState::unknown);
  EXPECT_FALSE(parse_pane(Json::parse(R"({"pane_id":"p/1","workspace_id":"w1","agent_status":"idle"})")));
  EXPECT_FALSE(parse_pane(Json::parse(R"({"pane_id":"p1","workspace_id":"w1"})")));

  EXPECT_EQ(read_text(Json::parse(R"({"read":{"text":""}})")), "");
  // Escape sequences stay in pane text, unlike in the error messages above, where control
  // characters are removed.
  EXPECT_EQ(read_text(Json::parse(R"({"read":{"text":"a\u001b[0mb"}})")), "a\x1b[0mb");
  EXPECT_FALSE(read_text(Json::parse(R"({"read":"x"})")));
}

// The length runs from 1 to 64 bytes. The last refused text is a single letter in two UTF-8 bytes,
// so being a letter is not enough outside ASCII.
TEST(HerdrMessages, IdentifierRule) {
  EXPECT_TRUE(identifier_ok("w-1:a_B"));
  EXPECT_TRUE(identifier_ok(std::string(64, 'a')));
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a/b"), std::string("a b"),
                          std::string("a;rm"), std::string("\xc3\xa9")})
    EXPECT_FALSE(identifier_ok(bad)) << bad;
}

// Shared input whose oddities each exercise a rule: w2 has an empty label, which is allowed, while
// w3 has none; t2 and t3 share number 1; t1 is focused although w1 names t2 as its active tab; p1
// has two sizes; p2's width of 65536 is one more than 16 bits hold. The counts in the tests below
// rest on these entries, so adding one changes them.
Json snapshot_json() {
  return Json::parse(R"({"snapshot":{"version":"0.4","protocol":1,
    "workspaces":[{"workspace_id":"w1","label":"api","number":1,"focused":true,"active_tab_id":"t2"},
                  {"workspace_id":"w2","label":"","number":2,"focused":false,"active_tab_id":"t9"},
                  {"workspace_id":"w3","number":3,"focused":false,"active_tab_id":"t9"}],
    "tabs":[{"tab_id":"t1","workspace_id":"w1","label":"one","number":2,"focused":true},
            {"tab_id":"t2","workspace_id":"w1","label":"two","number":1,"focused":false},
            {"tab_id":"t3","workspace_id":"w1","label":"three","number":1,"focused":false}],
    "panes":[{"pane_id":"p1","terminal_id":"x1","workspace_id":"w1","tab_id":"t1","focused":true,
              "agent_status":"blocked","agent":"claude","terminal_title":"claude: fix","cwd":"/srv"},
             {"pane_id":"p2","terminal_id":"x2","workspace_id":"w1","tab_id":"t1","focused":false,
              "agent_status":"idle"},
             {"pane_id":"p3","terminal_id":"x3","workspace_id":"w1","tab_id":"t1","focused":false,
              "agent_status":"working"},
             {"pane_id":")" + std::string(65, 'p') + R"(","terminal_id":"x4","workspace_id":"w1","tab_id":"t1",
              "focused":false,"agent_status":"idle"}],
    "agents":[{"agent":"claude","pane_id":"p1","workspace_id":"w1","agent_status":"blocked","title":"fix"},
              {"x":1},{"agent":""},{"agent":"aider","pane_id":"p3","workspace_id":"w1","agent_status":"working"}],
    "layouts":[1,{"zoomed":true,"tab_id":"t1","panes":[{"pane_id":"p1","rect":{"width":120,"height":40}},
                  {"pane_id":"p2","rect":{"width":65536,"height":40}}]},
               {"panes":[{"pane_id":"p1","rect":{"width":10,"height":10}}]}]}})");
}

TEST(HerdrSnapshot, ReadsEntriesAndCountsTheDropped) {
  auto snap = parse_snapshot(snapshot_json());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->version, "0.4");
  EXPECT_EQ(snap->protocol, 1u);
  EXPECT_EQ(snap->workspaces.size(), 2u);  // w3 lacks its label
  EXPECT_EQ(snap->panes.size(), 3u);       // the 65-byte pane id
  // claude and aider are kept. {"agent":""} counts as skipped, but {"x":1}, which has no agent
  // member, is passed over without being counted.
  EXPECT_EQ(snap->agents.size(), 2u);
  // w3, the long pane id, {"agent":""} and the layout entry 1.
  EXPECT_EQ(snap->skipped, 4u);
  EXPECT_EQ(snap->zoomed_tabs, (std::vector<std::string>{"t1"}));
  // Three rects arrive and the one 65536 wide is left out, also uncounted. Both that stay belong
  // to p1, 120x40 and 10x10: the reader keeps repeats, and snapshot_records chooses between them.
  ASSERT_EQ(snap->pane_sizes.size(), 2u);
  EXPECT_EQ(snap->panes[0].title, "claude: fix");

  // Three accepted roots, and a "snapshot" that is no object falls back to the input.
  EXPECT_TRUE(parse_snapshot(Json::parse(R"({"workspaces":[],"tabs":[],"panes":[]})")));
  EXPECT_TRUE(parse_snapshot(Json::parse(R"({"result":{"snapshot":{"workspaces":[],"tabs":[],"panes":[]}}})")));
  // The fallback lands on the input itself, which has none of the required lists, so it is
  // refused.
  EXPECT_FALSE(parse_snapshot(Json::parse(R"({"snapshot":[]})")));
  // A list of the wrong type refuses the whole snapshot, whereas a bad entry inside a list is
  // merely skipped.
  EXPECT_FALSE(parse_snapshot(Json::parse(R"({"workspaces":[],"tabs":{},"panes":[]})")));
  EXPECT_FALSE(parse_snapshot_text("{\"workspaces\":["));
}

// The text reader reads what the value reader reads from the same text, and
// refuses what that one refuses: roots, repeated members (the last counts),
// escapes and UTF-8, numbers at their bounds, members no rule reads, and
// texts that are no JSON.
TEST(HerdrSnapshot, TheTextReaderReadsAsTheValueReaderDoes) {
  const std::string base = snapshot_json().dump();
  const std::string empty = R"("workspaces":[],"tabs":[],"panes":[])";
  // One workspace that passes the rules. A case below has it in two workspaces members: the last
  // list replaces the first, so a reader that joined them would report two workspaces instead of
  // one.
  const std::string ws = R"({"workspace_id":"w1","label":"L","number":1,"focused":true,"active_tab_id":"t1"})";
  // No expected result stands beside a text: the value reader's answer is the reference, so a new
  // case needs just its text. The numbers sit at edges: 4294967295 is the largest 32-bit unsigned
  // value, 18446744073709551616 is one past 64 bits, and -9223372036854775809 is one below the
  // signed 64-bit range.
  const std::vector<std::string> texts = {
      base,
      "\xEF\xBB\xBF" + base,
      " \n\t" + base + " \r\n",
      "{" + empty + "}",
      R"({"result":{"snapshot":{)" + empty + R"(}}})",
      R"({"result":{"snapshot":{)" + empty + R"(},"snapshot":5},)" + empty + "}",
      R"({"snapshot":{)" + empty + R"(},"snapshot":3,)" + empty + "}",
      R"({"snapshot":[]})",
      R"({"workspaces":[],"tabs":{},"panes":[]})",
      R"({"workspaces":[1,"x",null,)" + ws + R"(],"workspaces":[)" + ws + R"(],"tabs":[],"panes":[]})",
      R"({"workspaces":[)" + ws + R"(],"workspaces":{},"tabs":[],"panes":[]})",
      // The last of a repeated member, and every kind of value a rule refuses.
      R"({"workspaces":[{"workspace_id":"w1","label":"a","label":"b","number":1,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w2","label":"a","number":1.0,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w3","label":"a","number":-0,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w4","label":"a","number":-1,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w5","label":"a","number":4294967296,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w6","label":"a","number":18446744073709551616,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w7","label":"a","number":1e0,"focused":true,"active_tab_id":"t1"},
                        {"workspace_id":"w8","label":"a","number":4294967295,"focused":"true","active_tab_id":"t1"},
                        {"workspace_id":"w9","label":null,"number":2,"focused":false,"active_tab_id":"t1"},
                        {"workspace_id":"w:10","label":"\u00e9\ud83d\ude00\u0007\n\"\\\/","number":2,"focused":false,"active_tab_id":"t1"}],
         "tabs":[],"panes":[],"version":"","protocol":-9223372036854775809})",
      R"({"workspaces":[],"tabs":[],"panes":[],"version":"0.4","version":7,"protocol":1,"protocol":2})",
      R"({"workspaces":[],"tabs":[],"panes":[],"agents":[{"agent":"a","pane_id":"p1","workspace_id":"w1","agent_status":"idle","agent_status":"working"}],"agents":{}})",
      R"({"workspaces":[],"tabs":[],"panes":[],"layouts":[{"zoomed":true,"tab_id":"t1","zoomed":false},
          {"zoomed":true,"tab_id":"t2","panes":[{"pane_id":"p1","rect":{"width":1,"height":2}},7,
            {"pane_id":"p2","rect":[1,2]},{"pane_id":"p3","rect":{"width":1,"height":2},"rect":{"width":3,"height":4}}],
           "panes":[{"pane_id":"p4","rect":{"width":5,"height":6}}]},
          {"panes":"none"}]})",
      R"({"deep":{"a":[[[{"b":[1,-2.5e-3,true,false,null,"x",{}]}]],[]],"c":{}},)" + empty + "}",
      // No JSON, or not all of it.
      "", "   ", "[]", "null", "{", "{" + empty, "{" + empty + "}x", "{" + empty + ",}", "{" + empty + "}{}",
      R"({"workspaces":[01],"tabs":[],"panes":[]})", R"({"workspaces":[-],"tabs":[],"panes":[]})",
      R"({"workspaces":[1.],"tabs":[],"panes":[]})", R"({"workspaces":[1e],"tabs":[],"panes":[]})",
      R"({"workspaces":[NaN],"tabs":[],"panes":[]})", R"({'workspaces':[],"tabs":[],"panes":[]})",
      R"({"workspaces":[tru],"tabs":[],"panes":[]})", R"({"workspaces":["\ud800"],"tabs":[],"panes":[]})",
      R"({"workspaces":["\udc00\ud800"],"tabs":[],"panes":[]})", R"({"workspaces":["\x"],"tabs":[],"panes":[]})",
      R"({"workspaces":["\u12g4"],"tabs":[],"panes":[]})", "{\"workspaces\":[\"a\tb\"],\"tabs\":[],\"panes\":[]}",
      "{\"workspaces\":[\"\xC3\"],\"tabs\":[],\"panes\":[]}", "{\"workspaces\":[\"\xC0\xAF\"],\"tabs\":[],\"panes\":[]}",
      "{\"workspaces\":[\"\xED\xA0\x80\"],\"tabs\":[],\"panes\":[]}", "{\"workspaces\":[\"\xF4\x90\x80\x80\"],\"tabs\":[],\"panes\":[]}",
      "{\"workspaces\":[\"\xE2\x9D\xAF\xF0\x9F\x98\x80\"],\"tabs\":[],\"panes\":[]}",
  };
  for (const auto& text : texts) {
    // The last argument turns exceptions off: malformed text then gives a discarded value, where a
    // throw would end the test at the first such case.
    const Json v = Json::parse(text, nullptr, false);
    const auto expected = v.is_discarded() ? std::nullopt : parse_snapshot(v);
    EXPECT_EQ(parse_snapshot_text(text), expected) << text;
  }
  // Nesting deeper than any stack would take is passed over all the same.
  const std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "," + empty + "}";
  // The value reader is not compared here. No rule reads x, yet its 200000 levels must be passed
  // to reach the required lists, so skipping must not take a stack frame per level.
  EXPECT_TRUE(parse_snapshot_text(deep));
  // Skipping still checks the syntax: with the closing brackets gone, a comma stands right after
  // an opening bracket.
  EXPECT_FALSE(parse_snapshot_text("{\"x\":" + std::string(200000, '[') + "," + empty + "}"));
}

TEST(HerdrSnapshot, RecordsPerWorkspace) {
  auto snap = parse_snapshot(snapshot_json());
  ASSERT_TRUE(snap);
  auto rec = snapshot_records(*snap, "host-id", "device-id", 1234, "/tmp/h.sock");
  ASSERT_EQ(rec.sessions.size(), 2u);
  const auto& s = rec.sessions[0];
  // A key is herdr:, the workspace id, @ and the socket path, so the same workspace id on two
  // sockets gives two keys.
  EXPECT_EQ(s.key, "herdr:w1@/tmp/h.sock");
  EXPECT_EQ(s.backend, MuxBackend::herdr_tui);
  EXPECT_EQ(s.scope, "/tmp/h.sock");
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.last_seen, 1234);
  // Sorted by number, stable: t2 and t3 (number 1) keep their order, then t1.
  ASSERT_EQ(s.windows.size(), 3u);
  EXPECT_EQ(s.windows[0].id, "t2");
  EXPECT_EQ(s.windows[1].id, "t3");
  EXPECT_EQ(s.windows[2].id, "t1");
  EXPECT_TRUE(s.windows[0].active);   // the workspace's active tab
  EXPECT_FALSE(s.windows[1].active);
  EXPECT_TRUE(s.windows[2].active);   // focused
  EXPECT_TRUE(s.windows[2].zoomed);
  const auto& panes = s.windows[2].panes;
  ASSERT_EQ(panes.size(), 3u);
  EXPECT_EQ(panes[0].width, 120);  // the first size wins
  EXPECT_EQ(panes[1].width, 0);    // 65536 was dropped
  EXPECT_EQ(panes[2].index, 2u);
  EXPECT_EQ(panes[1].title, "");
  EXPECT_EQ(panes[0].current_command, "claude");
  EXPECT_EQ(panes[0].current_directory, "/srv");
  // w2 names t9 as its active tab, yet no tab belongs to w2: the session stays, without windows.
  EXPECT_TRUE(rec.sessions[1].windows.empty());
  ASSERT_EQ(rec.agents.size(), 2u);
  // An agent's id is its session's key, then # and the pane id.
  EXPECT_EQ(rec.agents[0].agent.agent_id, "herdr:w1@/tmp/h.sock#p1");
  EXPECT_EQ(rec.agents[0].agent.kind, AgentKind::claude_code);
  EXPECT_EQ(rec.agents[0].agent.source, StatusSource::herdr_api);
  // The entry's title serves as both display name and last line. The aider entry has no title, so
  // its agent name is shown instead.
  EXPECT_EQ(rec.agents[0].agent.display_name, "fix");
  EXPECT_EQ(rec.agents[0].agent.last_line, "fix");
  EXPECT_EQ(rec.agents[1].agent.kind, AgentKind::other);
  EXPECT_EQ(rec.agents[1].agent.display_name, "aider");
}

}  // namespace
}  // namespace korvane::mux::herdr::protocol
