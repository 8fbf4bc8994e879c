// Which hosts lack a key: counted on the hosts that name it, and for a
// member device's hardware key also on every host that takes any key.
#include <gtest/gtest.h>

#include "vault/inventory/coverage.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;
using records::AuthMethod;

// Each test puts key records and hosts into the fixture's vault and compares the answers of
// inventory() and missing_hosts(). SetUp asks for ssh-keygen first because make_key runs it.
struct Coverage : VaultFixture {
  kts::TempDir keydir;
  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
  }
  // An empty list in keys stands for any key while NoKeys stands for none, so the two must not be
  // swapped. Without an order the host gets no authentication order.
  RecordId host(const std::string& address, std::optional<records::KeySelection> keys,
                std::optional<std::vector<AuthMethod>> order = std::nullopt) {
    auto h = records::hosts::new_host(address, 1);
    h.params.key_ids = std::move(keys);
    h.params.auth_order = std::move(order);
    put_record(*s, h);
    return h.id;
  }
  void remove_device(const RecordId& device) {
    // A failed ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("devices").child_map(device.to_string());
      if (!m || !m->set("removed_at", std::int64_t{5})) return verr(K::document_invalid);
      return {};
    }));
  }
  // No test here expects 999, so a row without a count fails the comparison instead of passing as
  // 0. A key without a row also records a failure of its own.
  std::uint32_t missing_count(const RecordId& key) {
    auto rows = inventory(*s);
    EXPECT_TRUE(rows) << rows.error().display();
    for (const auto& r : *rows)
      if (r.id == key) return r.missing_count.value_or(999);
    ADD_FAILURE() << "no row";
    return 999;
  }
};

TEST_F(Coverage, CountsFollowTheKeysReach) {
  auto sw = software_record(make_key(keydir, "sw"), "full software");
  auto pub = software_record(make_key(keydir, "pub"), "public only", true);
  // The two hardware keys differ in owner: hw carries this vault's own device id, old_hw that of a
  // device removed below. That sets their reach apart.
  auto hw = hardware_record(make_key(keydir, "hw", "ecdsa").blob, "this device", s->header().device_id);
  const RecordId gone_device = RecordId::make();
  auto old_hw = hardware_record(make_key(keydir, "old", "ecdsa").blob, "old device", gone_device);
  auto sk = fido_record("yubi", 0x01, 9);
  put_record(*s, sw);
  put_record(*s, pub);
  put_record(*s, hw);
  put_record(*s, old_hw);
  put_record(*s, sk);
  // The removed device has a row marked removed.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("devices").child_map(gone_device.to_string());
    if (!m || !m->set("name", std::string("old"))) return verr(K::document_invalid);
    return {};
  }));
  remove_device(gone_device);

  // This is the one host that names keys, so it alone can count for old_hw, sk and pub.
  const auto named = host("named", std::vector{sw.id, hw.id, old_hw.id, sk.id, pub.id});
  // The empty list makes this an any-key host only together with public_key in the order; the
  // password-only host has the same empty list and stays out of any_key_hosts.
  const auto any = host("any", std::vector<RecordId>{}, std::vector{AuthMethod::public_key, AuthMethod::password});
  host("password only", std::vector<RecordId>{}, std::vector{AuthMethod::password});
  host("no keys", records::NoKeys{});

  EXPECT_EQ(key_reach(*s, sw.id).value(), KeyReach::untracked);
  EXPECT_EQ(key_reach(*s, pub.id).value(), KeyReach::named_hosts);
  EXPECT_EQ(key_reach(*s, sk.id).value(), KeyReach::named_hosts);
  EXPECT_EQ(key_reach(*s, hw.id).value(), KeyReach::all_public_key_hosts);
  EXPECT_EQ(key_reach(*s, old_hw.id).value(), KeyReach::named_hosts);
  EXPECT_EQ(key_reach(*s, RecordId::make()).error(), VaultError::invalid("key_id"));
  EXPECT_EQ(any_key_hosts(*s).value(), std::vector{any});

  // A software key is never counted missing, whatever the hosts name.
  EXPECT_EQ(missing_count(sw.id), 0u);
  EXPECT_TRUE(missing_hosts(*s, sw.id).value().empty());
  // hw is absent from both named and any, which gives 2. The next three keys are looked for on
  // named alone, which gives 1 each.
  EXPECT_EQ(missing_count(hw.id), 2u);
  EXPECT_EQ(missing_count(old_hw.id), 1u);
  EXPECT_EQ(missing_count(sk.id), 1u);
  EXPECT_EQ(missing_count(pub.id), 1u);

  // any does not name hw, yet a deployment there still counts: the 2 drops to 1 and named remains.
  ASSERT_TRUE(record_deployment(*s, hw.id, any, records::DeploymentState::deployed, 1));
  ASSERT_TRUE(record_deployment(*s, sk.id, named, records::DeploymentState::removed, 1));
  ASSERT_TRUE(record_deployment(*s, pub.id, named, records::DeploymentState::deployed, 1));
  EXPECT_EQ(missing_count(hw.id), 1u);
  EXPECT_EQ(missing_hosts(*s, hw.id).value(), std::vector{named});
  // A removed deployment is still missing and not deployed.
  EXPECT_EQ(missing_count(sk.id), 1u);
  EXPECT_EQ(missing_hosts(*s, sk.id).value(), std::vector{named});
  EXPECT_EQ(missing_count(pub.id), 0u);
  EXPECT_TRUE(missing_hosts(*s, pub.id).value().empty());

  // The plain listing leaves the counts out.
  auto plain = list_deployments(*s);
  ASSERT_TRUE(plain);
  for (const auto& r : *plain) EXPECT_FALSE(r.missing_count) << r.name;

  // A closed vault must answer with an error, as an empty list would read as nothing missing.
  s->set_closed(true);
  EXPECT_EQ(inventory(*s).error().kind, K::storage_failed);
  EXPECT_EQ(missing_hosts(*s, hw.id).error().kind, K::storage_failed);
  EXPECT_EQ(any_key_hosts(*s).error().kind, K::storage_failed);
}

TEST_F(Coverage, AnEmptyVaultHasNoRows) {
  // Rows come from keys, so a host that takes any key adds none.
  host("any", std::vector<RecordId>{});
  EXPECT_TRUE(inventory(*s).value().empty());
}

}  // namespace
}  // namespace korvane::vault::inventory
