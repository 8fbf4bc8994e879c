// OSC 7501 agent reports, their table and summary, and OSC 9 / 777 notices.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "core/mux/agent_reports.h"

namespace korvane::core::multiplexer::agent {
namespace {

std::string b64(std::string_view s) { return crypto::base64_encode(as_bytes(s)); }

TEST(AgentReports, ParsesAndRefuses) {
  // A progress of 150 is dropped while the rest of the report stands; the 40 further down is kept.
  // The "Bad" field does not spoil the report either.
  auto r = parse_report("state=working:progress=150:app=claude-code:Bad=1:title=" + b64("fixing"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ReportState::working);
  EXPECT_FALSE(r->progress);
  EXPECT_EQ(r->app, "claude-code");
  EXPECT_EQ(r->title, "fixing");
  auto blocked = parse_report("state=blocked:kind=question:progress=40:id=a/b");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->kind, mux::RequestKind::question);
  EXPECT_EQ(blocked->progress, 40);
  // The kind that a blocked report keeps is dropped for a done one, and the report still parses.
  EXPECT_EQ(parse_report("state=done:kind=question")->kind, std::nullopt);
  // Faults in the id, state or title cost the whole report, unlike the progress above. "a//b" has
  // an empty part where "a/b" was accepted, and the title shows its line break only once decoded.
  for (std::string bad : {std::string("state=done:id="), std::string("?"), std::string("id=a"), std::string("state=maybe"),
                          std::string("state=done:title=") + b64("a\nb"), std::string(4089, 'a'),
                          std::string("state=idle:id=a//b"), std::string("state=idle:id=") + std::string(33, 'a')})
    EXPECT_FALSE(parse_report(bad)) << bad;
}

TEST(AgentReports, DecodedFields) {
  // "a" to "c" are the same text with zero, two and three padding signs where none is due: two are
  // put up with, three are not.
  const std::map<std::string, std::string> rec{{"a", "YWJj"},   {"b", "YWJj=="}, {"c", "YWJj==="},
                                               {"d", "YWI="},   {"e", "YWJ="},   {"f", b64("a\n")},
                                               {"g", b64(std::string(2049, 'x'))}};
  EXPECT_EQ(std::get<std::string>(decoded_field(rec, "a", 256, std::nullopt)), "abc");
  EXPECT_EQ(std::get<std::string>(decoded_field(rec, "b", 256, std::nullopt)), "abc");
  EXPECT_TRUE(std::holds_alternative<Absent>(decoded_field(rec, "c", 256, std::nullopt)));
  EXPECT_EQ(std::get<std::string>(decoded_field(rec, "d", 256, std::nullopt)), "ab");
  // Two bytes fill 16 of the 18 bits in three letters. "I" (001000) ends in two zero bits, "J"
  // (001001) does not.
  EXPECT_TRUE(std::holds_alternative<Absent>(decoded_field(rec, "e", 256, std::nullopt)));  // bits left over
  EXPECT_TRUE(std::holds_alternative<Refused>(decoded_field(rec, "f", 2732, 2048)));
  // 2049 bytes encode to 2732 characters, just as 2048 do, so only the decoded length can tell
  // that the limit is passed. Too long gives Absent, a line break Refused.
  EXPECT_TRUE(std::holds_alternative<Absent>(decoded_field(rec, "g", 4000, 2048)));
  EXPECT_TRUE(std::holds_alternative<Absent>(decoded_field(rec, "missing", 256, std::nullopt)));
}

TEST(AgentReports, TableAndSummary) {
  Reports t;
  EXPECT_TRUE(t.apply(*parse_report("state=working:id=a:app=codex"), 10));
  EXPECT_TRUE(t.apply(*parse_report("state=blocked:id=a/b:kind=permission"), 20));
  EXPECT_TRUE(t.apply(*parse_report("state=working:id=ab"), 30));
  EXPECT_FALSE(t.apply(*parse_report("state=working:id=ab"), 40));  // nothing changed, since kept
  auto s = t.summary();
  ASSERT_TRUE(s);
  // The blocked entry wins over the working one although that came later, and brings its own time,
  // 20.
  EXPECT_EQ(s->state, mux::AgentState::blocked);
  EXPECT_EQ(s->app, "codex");  // from the parent id
  EXPECT_EQ(s->since, 20);
  // Clearing "a" takes "a/b" with it but leaves "ab": the slash decides what lies under an id, not
  // shared first letters.
  EXPECT_TRUE(t.apply(*parse_report("state=clear:id=a"), 50));
  ASSERT_EQ(t.entries().size(), 1u);
  EXPECT_EQ(t.entries()[0].id, "ab");
  EXPECT_TRUE(t.prompt_started());
  EXPECT_FALSE(t.summary());
  // x0 to x64 are one report more than the table holds, so the oldest, x0, is pushed out.
  for (int i = 0; i < 65; ++i) t.apply(*parse_report("state=done:id=x" + std::to_string(i)), i);
  ASSERT_EQ(t.entries().size(), Reports::kCapacity);
  EXPECT_EQ(t.entries().front().id, "x1");
}

TEST(AgentReports, Notifications) {
  // Text starting with "4;" after OSC 9 is the progress sequence of some terminals, not a message.
  EXPECT_FALSE(osc_notification(9, "4;1;50"));
  EXPECT_EQ(osc_notification(9, "build finished")->body, "build finished");
  auto n = osc_notification(777, "notify;Build;done");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "Build");
  EXPECT_EQ(n->body, "done");
  EXPECT_FALSE(osc_notification(777, "notify; ; "));
  EXPECT_FALSE(osc_notification(10, "x"));
  // The repeat at 1000 is refused although there is still room. "two" and "three" bring the
  // admitted notices to three, so "four" has to wait until the one from 0 no longer counts.
  NoticeWindow w;
  EXPECT_TRUE(w.admit({std::nullopt, "one"}, 0));
  EXPECT_FALSE(w.admit({std::nullopt, "one"}, 1000));
  EXPECT_TRUE(w.admit({std::nullopt, "two"}, 2000));
  EXPECT_TRUE(w.admit({std::nullopt, "three"}, 3000));
  EXPECT_FALSE(w.admit({std::nullopt, "four"}, 4000));
  EXPECT_TRUE(w.admit({std::nullopt, "four"}, 60000));  // the first has aged out
}

}  // namespace
}  // namespace korvane::core::multiplexer::agent
