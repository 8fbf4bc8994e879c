// The approval audit file: its form, its bound and its one writer.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/record_id.h"
#include "core/mux/approval_audit.h"
#include "testsupport/core_mux/audit_file.h"
#include "testsupport/testsupport.h"

namespace korvane::core::multiplexer::approval {
namespace {

// Only the id and the time depend on n. The device and host ids are made once per run and kept in
// statics, so two calls with the same n compare equal, which the export test relies on.
ApprovalAuditEntry entry(int n) {
  static const std::string device = RecordId::make().to_string(), host = RecordId::make().to_string();
  ApprovalAuditEntry e;
  e.id = "entry-" + std::to_string(n);
  e.at = 1700000000000 + n;
  e.device_id = device;
  e.host_id = host;
  e.session_key = "herdr:w1@/run/herdr.sock";
  e.pane = "p1";
  e.agent_app = "claude";
  e.profile_id = "claude-code";
  e.request_kind = mux::RequestKind::permission;
  e.fingerprint = std::string(64, 'a');
  e.summary = "rm -rf build";
  e.keys = {"enter"};
  e.transport = mux::StatusSource::herdr_api;
  return e;
}

TEST(ApprovalAudit, RoundTripsEveryVariant) {
  ApprovalAudit a;
  a.push(entry(1));
  auto denied = entry(2);
  // This entry also empties the optional fields, so that null members and a failure with its
  // detail both go through the round trip.
  denied.action = AuditDeny{};
  denied.profile_id.reset();
  denied.fingerprint.reset();
  denied.result = {AuditOutcome::failed, "transport failed"};
  a.push(denied);
  auto replied = entry(3);
  // A reply is recorded as its number of characters; the JSON checked below holds "chars":12 and
  // no reply text.
  replied.action = AuditReply{12};
  replied.result = {AuditOutcome::sent_no_effect, {}};
  a.push(replied);
  const std::string text = a.to_json();
  // Compared letter by letter, so the order of the members is tested as well: schema before
  // entries, and id and at first within an entry.
  EXPECT_TRUE(text.starts_with("{\"schema\":1,\"entries\":[{\"id\":\"entry-1\",\"at\":1700000000001,")) << text;
  EXPECT_NE(text.find(R"("action":{"reply":{"chars":12}})"), std::string::npos);
  EXPECT_NE(text.find(R"("result":{"failed":{"detail":"transport failed"}})"), std::string::npos);
  EXPECT_NE(text.find(R"("profile_id":null)"), std::string::npos);
  auto back = ApprovalAudit::from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, a.entries);
  // Results are matched by entry id; an id that is not there gives false.
  EXPECT_TRUE(back->set_result("entry-1", {AuditOutcome::confirmed, {}}));
  EXPECT_EQ(back->entries[0].result.outcome, AuditOutcome::confirmed);
  EXPECT_FALSE(back->set_result("nobody", {AuditOutcome::confirmed, {}}));
}

TEST(ApprovalAudit, KeepsTheNewest2000AndRefusesForeignFiles) {
  ApprovalAudit a;
  for (int i = 0; i < 2500; ++i) a.entries.push_back(entry(i));  // as a file written elsewhere might hold
  auto back = ApprovalAudit::from_json(a.to_json());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), kAuditCapacity);
  // Of 2500 entries the oldest 500 go, numbers 0 to 499, and the rest keep their order.
  EXPECT_EQ(back->entries.front().id, "entry-500");
  EXPECT_EQ(back->entries.back().id, "entry-2499");

  ApprovalAudit one;
  one.push(entry(1));
  const std::string good = one.to_json();
  // Makes a variant of the valid text by replacing the first match. The searched part must occur
  // in it, since replace throws when find has returned npos.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each text is paired with whether it can be read. Repeated members, text after the end and
  // wrong types are refused. "reply" and "failed" as bare strings are refused too, as those
  // variants carry data, for example {"reply":{"chars":12}}. Member order is free, as the last
  // case shows.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"{\"schema\":2,\"entries\":[]}", false},
      {"{\"schema\":1}", false},
      {"{\"schema\":1,\"entries\":[],\"entries\":[]}", false},
      {"{\"schema\":1,\"entries\":[]} x", false},
      {with("\"pane\":\"p1\"", "\"pane\":\"p1\",\"pane\":\"p2\""), false},
      {with("\"action\":\"approve\"", "\"action\":\"reply\""), false},
      {with("\"result\":\"intent\"", "\"result\":\"failed\""), false},
      {with("\"request_kind\":\"permission\"", "\"request_kind\":\"maybe\""), false},
      {with("\"at\":1700000000001", "\"at\":1.5"), false},
      {with(",\"profile_id\":\"claude-code\"", ""), true},  // may be left out
      {with("\"pane\":\"p1\"", "\"pane\":\"p1\",\"later\":{\"x\":[1]}"), true},  // unknown member skipped
      {"{\"extra\":0,\"entries\":[],\"schema\":1}", true},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(ApprovalAudit::from_json(text).has_value(), readable) << text;
}

// Drives one awaitable to its end on a context of its own. io.run() returns when no work is left,
// so the future is ready by then, and get() passes on an exception thrown inside.
template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

// The writer over a file it can and cannot write: each change written whole,
// or, when not, kept in memory with its result all the same.
TEST(ApprovalAuditLog, WritesEachChangeWholeOrKeepsItInMemory) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "approval-audit.json";
  {
    AuditLog log(testsupport::plain_audit_file(file));
    // Read on the first answer when nothing read it before.
    ASSERT_TRUE(run(log.record(entry(1))));
    EXPECT_TRUE(run(log.set_result("entry-1", {AuditOutcome::confirmed, {}})));
    // An unknown id gives false and causes no write: the count below stays at two, one for the
    // entry and one for its result.
    EXPECT_FALSE(run(log.set_result("entry-9", {AuditOutcome::confirmed, {}})));
    EXPECT_EQ(log.writes(), 2u);
  }
  // The log went out of scope with the block above, so the file alone has to hold the confirmed
  // result.
  auto stored = ApprovalAudit::from_json(testsupport::read_file(file));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0].result.outcome, AuditOutcome::confirmed);

  // The folder in this path does not exist, so each write fails. False here means not written,
  // while for "entry-9" above it meant an unknown id; the checks on entries() tell the two apart.
  AuditLog blocked(testsupport::plain_audit_file(dir.path() / "missing-folder" / "approval-audit.json"));
  EXPECT_FALSE(run(blocked.record(entry(3))));
  EXPECT_FALSE(run(blocked.set_result("entry-3", {AuditOutcome::confirmed, {}})));
  ASSERT_EQ(blocked.entries().size(), 1u);
  EXPECT_EQ(blocked.entries()[0].result.outcome, AuditOutcome::confirmed);
}

// What a data export carries: the file's entries, read back whole, or
// nothing at all (never an error) for a text that holds none or no audit.
TEST(ApprovalAudit, TheExportCarriesTheEntriesOrNothing) {
  ApprovalAudit a;
  a.push(entry(1));
  auto second = entry(2);
  second.result = {AuditOutcome::failed, "sending failed"};
  a.push(second);
  auto text = export_json(a.to_json());
  ASSERT_TRUE(text);
  auto back = ApprovalAudit::from_json(*text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->entries[0], entry(1));
  EXPECT_EQ(back->entries[1].result, (AuditResult{AuditOutcome::failed, "sending failed"}));
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(text->rfind("{\"schema\":1,\"entries\":[", 0), 0u) << *text;

  // In turn: a valid audit without entries, another schema number even though it has an entry, a
  // text cut off inside an entry, and an empty text.
  for (const std::string nothing : {"{\"schema\":1,\"entries\":[]}", "{\"schema\":2,\"entries\":[{\"what\":\"newer\"}]}",
                                    "{\"schema\":1,\"entries\":[{\"id\"", ""})
    EXPECT_EQ(export_json(nothing), std::nullopt) << nothing;
}

}  // namespace
}  // namespace korvane::core::multiplexer::approval
