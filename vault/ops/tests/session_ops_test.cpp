#include <gtest/gtest.h>

#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/session_ops.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;

struct Sessions : testing::VaultFixture {
  std::size_t entries() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(s->journal_dir())) n += e.is_regular_file();
    return n;
  }
  Host host() {
    Host h = hosts::new_host("a.example", 1);
    EXPECT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
    return h;
  }
  SessionRecord record(const Host& h, std::string key, std::int64_t seen) {
    SessionRecord r;
    r.key = std::move(key);
    r.host_id = h.id;
    r.name = "main";
    r.window_count = 2;
    r.last_seen = seen;
    r.last_seen_device = s->header().device_id;
    return r;
  }
};

TEST_F(Sessions, RefreshThrottleAndEquality) {
  Host h = host();
  auto r = record(h, "main", 1000);
  ASSERT_TRUE(sessions::upsert(*s, r, 0));
  std::size_t n = entries();
  ASSERT_TRUE(sessions::upsert(*s, r, 1));  // identical: nothing for any kind
  EXPECT_EQ(entries(), n);
  auto later = r;
  later.last_seen += 599999;
  later.subtitle = "changed";
  ASSERT_TRUE(sessions::upsert(*s, later, 0));
  EXPECT_EQ(entries(), n);
  later.last_seen = r.last_seen + 600000;
  ASSERT_TRUE(sessions::upsert(*s, later, 0));
  EXPECT_EQ(entries(), n + 1);
  auto sub = later;
  sub.subtitle = "again";
  ASSERT_TRUE(sessions::upsert(*s, sub, 1));
  EXPECT_EQ(entries(), n + 2);
  auto listed = sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<SessionRecord>(listed[0]), sub);
}

TEST_F(Sessions, Validation) {
  Host h = host();
  auto r = record(h, std::string(8192, 'k'), 1);
  EXPECT_TRUE(sessions::upsert(*s, r, 0));
  for (std::string key : {std::string(8193, 'k'), std::string(), std::string("a\0b", 3)}) {
    r.key = key;
    EXPECT_EQ(sessions::upsert(*s, r, 0).error(), VaultError::invalid("key"));
  }
  r.key = "k";
  r.name = " x";
  EXPECT_EQ(sessions::upsert(*s, r, 0).error(), VaultError::invalid("name"));
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 5));
  r.name = "x";
  EXPECT_EQ(sessions::upsert(*s, r, 0).error(), VaultError::invalid("host_id"));
}

TEST_F(Sessions, ListOrderRemoveAndPrune) {
  Host a = host(), b = host();
  if (b.id < a.id) std::swap(a, b);
  for (const Host* h : {&b, &a})
    for (const char* k : {"b", "a"}) ASSERT_TRUE(sessions::upsert(*s, record(*h, k, 1000), 0));
  auto listed = sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::pair<RecordId, std::string>> order;
  for (auto& e : listed) order.emplace_back(std::get<SessionRecord>(e).host_id, std::get<SessionRecord>(e).key);
  EXPECT_EQ(order, (std::vector<std::pair<RecordId, std::string>>{{a.id, "a"}, {a.id, "b"}, {b.id, "a"}, {b.id, "b"}}));

  std::size_t n = entries();
  ASSERT_TRUE(sessions::remove(*s, a.id, "missing"));
  EXPECT_EQ(entries(), n);
  ASSERT_TRUE(sessions::remove(*s, a.id, "a"));
  ASSERT_TRUE(sessions::remove(*s, a.id, "b"));
  EXPECT_TRUE(s->vdoc().doc.root("sessions").get(a.id.to_string()).absent());

  n = entries();
  ASSERT_TRUE(sessions::prune(*s, 1000 + sessions::kRetentionMs));
  EXPECT_EQ(entries(), n);
  ASSERT_TRUE(sessions::prune(*s, 1001 + sessions::kRetentionMs));
  EXPECT_TRUE(sessions::list(*s).value().empty());
  EXPECT_TRUE(s->vdoc().doc.root("sessions").get(b.id.to_string()).absent());
}

TEST_F(Sessions, UnreadableRecordsAreListedAndNeverPruned) {
  Host h = host();
  ASSERT_TRUE(journal::commit(*s, [&](VaultDoc& vd) -> VaultResult<void> {
    auto hm = vd.doc.root("sessions").child_map(h.id.to_string());
    auto rec = hm->child_map("odd");
    if (!rec || !rec->set("name", "Odd one") || !rec->set("window_count", "many")) return verr(K::document_invalid);
    return {};
  }));
  auto listed = sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<sessions::UnreadableSession>(listed[0]).label, "Odd one");
  ASSERT_TRUE(sessions::prune(*s, std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(sessions::list(*s).value().size(), 1u);
  EXPECT_EQ(sessions::upsert(*s, record(h, "odd", 1), 0).error(), VaultError::of(K::newer_writer_required));
}

}  // namespace
}  // namespace korvane::vault
