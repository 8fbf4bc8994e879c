/*
 * Exercises the stored records of remote sessions, which are kept per host and then per key:
 * saving with a throttle, validation, listing in order, removal and pruning by age. An update is
 * passed as seen, which is written only after enough time, or as changed, which is written at once
 * if anything differs. Tests count journal files to tell a write from a skipped one. Times are
 * plain numbers handed in by the test, so no clock is involved.
 */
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
constexpr auto seen = ops::sessions::SessionUpdate::seen;
constexpr auto changed = ops::sessions::SessionUpdate::changed;

struct Sessions : test_access::VaultFixture {
  std::size_t entries() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(s->journal_dir())) n += e.is_regular_file();
    return n;
  }
  // Each call gives a new host id although the address is the same, so a test can call it twice
  // for two hosts.
  records::Host host() {
    records::Host h = records::hosts::new_host("a.example", 1);
    EXPECT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
    return h;
  }
  // The parameter seen is a time in milliseconds and hides the update kind of the same name inside
  // this function.
  records::SessionRecord record(const records::Host& h, std::string key, std::int64_t seen) {
    records::SessionRecord r;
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
  records::Host h = host();
  auto r = record(h, "main", 1000);
  ASSERT_TRUE(ops::sessions::upsert(*s, r, seen));
  std::size_t n = entries();
  ASSERT_TRUE(ops::sessions::upsert(*s, r, changed));  // identical: nothing for any kind
  EXPECT_EQ(entries(), n);
  auto later = r;
  // 1000 + 599999 is one millisecond short of the ten-minute step, so the write is skipped, and
  // the new subtitle with it.
  later.last_seen += 599999;
  later.subtitle = "changed";
  ASSERT_TRUE(ops::sessions::upsert(*s, later, seen));
  EXPECT_EQ(entries(), n);
  // Now 601000, exactly 600000 after the stored time: the limit itself is enough for a write.
  later.last_seen = r.last_seen + 600000;
  ASSERT_TRUE(ops::sessions::upsert(*s, later, seen));
  EXPECT_EQ(entries(), n + 1);
  // Only the subtitle differs and the time has not moved, yet changed is not throttled and is
  // written.
  auto sub = later;
  sub.subtitle = "again";
  ASSERT_TRUE(ops::sessions::upsert(*s, sub, changed));
  EXPECT_EQ(entries(), n + 2);
  auto listed = ops::sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<records::SessionRecord>(listed[0]), sub);
}

TEST_F(Sessions, Validation) {
  records::Host h = host();
  auto r = record(h, std::string(8192, 'k'), 1);
  EXPECT_TRUE(ops::sessions::upsert(*s, r, seen));
  // One byte over the limit, empty, and with a null byte inside. The length 3 is given because the
  // string would otherwise end at the null.
  for (std::string key : {std::string(8193, 'k'), std::string(), std::string("a\0b", 3)}) {
    r.key = key;
    EXPECT_EQ(ops::sessions::upsert(*s, r, seen).error(), VaultError::invalid("key"));
  }
  r.key = "k";
  r.name = " x";
  EXPECT_EQ(ops::sessions::upsert(*s, r, seen).error(), VaultError::invalid("name"));
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 5));
  r.name = "x";
  EXPECT_EQ(ops::sessions::upsert(*s, r, seen).error(), VaultError::invalid("host_id"));
}

TEST_F(Sessions, ListOrderRemoveAndPrune) {
  records::Host a = host(), b = host();
  // Ids are generated, so the hosts are swapped to make a the lower one. Records are then saved in
  // reverse, and the sorted listing cannot be mere insertion order.
  if (b.id < a.id) std::swap(a, b);
  for (const records::Host* h : {&b, &a})
    for (const char* k : {"b", "a"}) ASSERT_TRUE(ops::sessions::upsert(*s, record(*h, k, 1000), seen));
  auto listed = ops::sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::pair<RecordId, std::string>> order;
  for (auto& e : listed) order.emplace_back(std::get<records::SessionRecord>(e).host_id, std::get<records::SessionRecord>(e).key);
  EXPECT_EQ(order, (std::vector<std::pair<RecordId, std::string>>{{a.id, "a"}, {a.id, "b"}, {b.id, "a"}, {b.id, "b"}}));

  std::size_t n = entries();
  ASSERT_TRUE(ops::sessions::remove(*s, a.id, "missing"));
  EXPECT_EQ(entries(), n);
  ASSERT_TRUE(ops::sessions::remove(*s, a.id, "a"));
  ASSERT_TRUE(ops::sessions::remove(*s, a.id, "b"));
  // Removing a host's last session also removes the host's own map, so no empty one stays behind.
  // Pruning does the same below.
  EXPECT_TRUE(s->vdoc().doc.root("sessions").get(a.id.to_string()).absent());

  n = entries();
  // The records were last seen at 1000, so their age is exactly the retention time and they stay.
  // One millisecond later they go.
  ASSERT_TRUE(ops::sessions::prune(*s, 1000 + ops::sessions::kRetentionMs));
  EXPECT_EQ(entries(), n);
  ASSERT_TRUE(ops::sessions::prune(*s, 1001 + ops::sessions::kRetentionMs));
  EXPECT_TRUE(ops::sessions::list(*s).value().empty());
  EXPECT_TRUE(s->vdoc().doc.root("sessions").get(b.id.to_string()).absent());
}

TEST_F(Sessions, UnreadableRecordsAreListedAndNeverPruned) {
  records::Host h = host();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto hm = vd.doc.root("sessions").child_map(h.id.to_string());
    auto rec = hm->child_map("odd");
    // Text where a number belongs makes the record unreadable, while its name can still serve as
    // the label.
    if (!rec || !rec->set("name", "Odd one") || !rec->set("window_count", "many")) return verr(K::document_invalid);
    return {};
  }));
  auto listed = ops::sessions::list(*s).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<ops::sessions::UnreadableSession>(listed[0]).label, "Odd one");
  // At the largest possible time a readable record with an ordinary last_seen would have expired;
  // this one stays, and an upsert on its key is refused rather than overwriting it.
  ASSERT_TRUE(ops::sessions::prune(*s, std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(ops::sessions::list(*s).value().size(), 1u);
  EXPECT_EQ(ops::sessions::upsert(*s, record(h, "odd", 1), seen).error(), VaultError::of(K::newer_writer_required));
}

}  // namespace
}  // namespace korvane::vault
