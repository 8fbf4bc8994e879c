// The plan of replacing what a departed device could read, kept in this
// device's local.bin, and the retirement of an old key once its replacement
// is on the servers.
#include <gtest/gtest.h>

#include "vault/doc/deployments.h"
#include "vault/inventory/key_inventory.h"
#include "vault/inventory/key_refs.h"
#include "vault/inventory/key_replacement.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"
#include "vault/storage/local_store_object.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;
using Ids = std::vector<RecordId>;
using Entries = std::map<RecordId, ReplacementEntry>;

// The first entry is followed whatever its flag says, and later ones only when finished. With k to
// a unfinished and a to b finished, k gives b; with the flags the other way round it stops at a.
// The first value of a row is the flag of the listed key's own entry, not that of the last hop.
// Keys without an entry give no row.
TEST(ReplacementChains, EachListedKeyResolvesThroughFinishedReplacements) {
  const RecordId k = RecordId::make(), a = RecordId::make(), b = RecordId::make(), c = RecordId::make();
  struct Case {
    const char* what;
    Entries entries;
    Ids listed;
    std::vector<ReplacementRow> want;
  } cases[] = {
      {"an empty list", {{k, {a, false}}}, {}, {}},
      {"keys without entries", {}, {k, a}, {}},
      {"the first hop always, then only finished ones", {{k, {a, false}}, {a, {b, true}}}, {k}, {{false, k, b}}},
      {"an unfinished next hop stops", {{k, {a, true}}, {a, {b, false}}}, {k}, {{true, k, a}}},
      {"listed twice, reported twice", {{k, {c, false}}}, {k, k}, {{false, k, c}, {false, k, c}}},
  };
  for (const auto& t : cases) EXPECT_EQ(device_key_replacements(t.listed, t.entries), t.want) << t.what;

  // A cycle of finished entries ends after 64 further hops.
  Entries cycle{{k, {a, true}}, {a, {k, true}}};
  // One first hop and 64 further ones make 65, an odd number, so a walk between two keys that
  // starts at k ends at a.
  EXPECT_EQ(resolve_replacement(cycle, k), a) << "odd hops end on the other key";
  // A chain longer than that: the 64th further key is where it stops.
  Ids chain{k};
  Entries long_chain;
  for (int i = 0; i < 70; ++i) {
    chain.push_back(RecordId::make());
    long_chain[chain[i]] = {chain[i + 1], true};
  }
  // The first hop reaches chain[1] and 64 more reach chain[65], although the 70 links would lead
  // on to chain[70].
  EXPECT_EQ(resolve_replacement(long_chain, k), chain[65]);
}

// Stores two full software keys, one public-only key, a current device and a removed one, which
// together cover what filing a plan has to tell apart.
struct Replacement : VaultFixture {
  kts::TempDir keydir;
  RecordId sw, second, public_only, member, departed;

  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
    sw = key("laptop");
    second = key("desktop");
    auto p = software_record(make_key(keydir, "phone"), "phone", true);
    put_record(*s, p);
    public_only = p.id;
    member = RecordId::make();
    departed = RecordId::make();
    device_row(member, false);
    device_row(departed, true);
  }
  RecordId key(const std::string& name) {
    auto r = software_record(make_key(keydir, name), name);
    put_record(*s, r);
    return r.id;
  }
  // Writes the device entry straight into the document. The presence of removed_at is what marks a
  // device as departed. The function returns nothing because ASSERT_TRUE can only be used where
  // the return type is void.
  void device_row(const RecordId& id, bool removed) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("devices").child_map(id.to_string());
      if (!m || !m->set("name", std::string("dev"))) return verr(K::document_invalid);
      if (removed && !m->set("removed_at", std::int64_t{5})) return verr(K::document_invalid);
      return {};
    }));
  }
};

TEST_F(Replacement, StartingFilesTheReadableKeysOnceAndKeepsEarlierEntries) {
  ASSERT_EQ(load_replacement(*s).value(), KeyReplacement{}) << "no plan yet is an empty one";
  // Another entry of local.bin survives the plan's writes.
  auto local = ops::settings::load_local(*s).value();
  local.agent_key_ids = {sw};
  ASSERT_TRUE(ops::settings::update_local(*s, local));
  // An earlier device's entry for one of the keys stays as it is.
  KeyReplacement earlier;
  // This id belongs to no stored key. The plan keeps it all the same, so the entry can be
  // recognised afterwards.
  const RecordId kept_new = RecordId::make();
  earlier.entries[second] = {kept_new, true};
  ASSERT_TRUE(save_replacement(*s, earlier));

  auto rows = start_for_device(*s, departed);
  ASSERT_TRUE(rows) << rows.error().display();
  Ids want{sw, second};
  // The plan lists keys in id order, while the ids are made at run time, so the expected list is
  // sorted rather than taken in order of creation.
  std::sort(want.begin(), want.end());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].key, want[0]);
  EXPECT_EQ((*rows)[1].key, want[1]);
  auto plan = load_replacement(*s).value();
  EXPECT_EQ(plan.devices.at(departed), want) << "the public-only key is no departed device's to read";
  EXPECT_EQ(plan.entries.at(second), (ReplacementEntry{kept_new, true}));
  // A key without an earlier entry gets a new one that is not done yet.
  EXPECT_FALSE(plan.entries.at(sw).done);
  // Plan and agent list share the local store, so saving either must leave the other in place.
  EXPECT_EQ(ops::settings::load_local(*s).value().agent_key_ids, Ids{sw});

  // Again, with a key added since: nothing changes.
  key("later");
  // A device that already has a plan gets its filed rows back. The key added since is not picked
  // up, which keeps a repeated call from widening the plan.
  auto again = start_for_device(*s, departed);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *rows);
  EXPECT_EQ(load_replacement(*s).value(), plan);

  // A device that is still a member and an id with no device entry are both refused on device_id.
  for (const auto& who : {member, RecordId::make()}) {
    auto r = start_for_device(*s, who);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().field, "device_id");
  }
}

TEST_F(Replacement, AStoredPlanReadsInEitherFormAndABadOneIsRefused) {
  const RecordId n = RecordId::make();
  // Loads the whole local object and swaps one member, so the rest of the store stays as it was.
  auto store = [&](Value v) {
    auto obj = storage::local_store::load(*s).value();
    obj["key_replacement"] = std::move(v);
    ASSERT_TRUE(storage::local_store::save(*s, obj));
  };
  // This form is a list whose element maps old keys to entries. It has no place for devices, so
  // that part reads as empty.
  store(Value::array({Value::object({{sw.to_string(), Value::object({{"new", n.to_string()}, {"done", false}})}})}));
  auto plan = load_replacement(*s);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->entries.at(sw), (ReplacementEntry{n, false}));
  EXPECT_TRUE(plan->devices.empty());
  // The bad plans are a bare number, an entry without its "done" flag, and a device table keyed by
  // "x", which is no record id. Each must fail instead of reading as an empty plan.
  for (Value bad : {Value(3), Value::object({{"entries", Value::object({{sw.to_string(), Value::object({{"new", n.to_string()}})}})}}),
                    Value::object({{"devices", Value::object({{"x", Value::array()}})}})}) {
    store(bad);
    auto r = load_replacement(*s);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().kind, K::document_invalid);
  }
}

}  // namespace
}  // namespace korvane::vault::inventory
