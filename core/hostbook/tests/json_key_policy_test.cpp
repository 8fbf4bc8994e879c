// A key this vault holds, which an export gives another confirmation policy
// and whose hosts offer it: the import waits for the host the user picks the
// key here on, and the key then keeps its policy here.
#include <gtest/gtest.h>

#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::records::ConfirmPolicy;
using vault::records::Host;
using vault::records::SoftwareKey;
namespace vt = vault::test_access;

const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4d99");
const RecordId kWeb = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4d01"),
               kDb = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4d02");

struct JsonKeyPolicy : vt::VaultFixture {
  testsupport::TempDir src_dir, keydir;
  std::unique_ptr<vault::storage::Storage> src;
  SoftwareKey key, other;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    src = testing::source_vault(src_dir, kSourceId);
    ASSERT_TRUE(src);
    key = vt::software_record(vt::make_key(keydir, "deploy"), "deploy", true);
    key.confirm_policy = ConfirmPolicy::every_use();
    other = vt::software_record(vt::make_key(keydir, "spare"), "spare", true);
    other.confirm_policy = ConfirmPolicy::every_use();
    vt::put_record(*src, key);
    vt::put_record(*src, other);
    // Here first, as the source has them.
    testing::committed_to(*s, testing::analysed_by(*s, export_of()));
    // Then the source gives both another policy and one a new name, and its
    // hosts offer the first.
    key.confirm_policy = ConfirmPolicy::timed(300);
    key.name = "deploy 2";
    other.confirm_policy = ConfirmPolicy::device_unlock();
    vt::put_record(*src, key);
    vt::put_record(*src, other);
    for (const auto& [id, name] : {std::pair{kWeb, "web"}, std::pair{kDb, "db"}}) {
      auto h = vault::records::hosts::new_host(std::string(name) + ".example", 1);
      h.id = id;
      h.name = name;
      h.params.key_ids = std::vector<RecordId>{key.id};
      vt::put_record(*src, h);
    }
  }

  std::string export_of() {
    auto bytes = vault::exchange::write(*src, 1700000000500, vault::exchange::Secrets::omitted);
    EXPECT_TRUE(bytes) << bytes.error().display();
    return bytes ? std::string(bytes->view()) : std::string();
  }

  static std::vector<std::string> policy_changes(const Analysis& a, const RecordId& id) {
    std::vector<std::string> out;
    for (const auto& c : a.key_changes)
      if (c.record_id == id) out.push_back(c.path);
    return out;
  }
};

TEST_F(JsonKeyPolicy, TheImportWaitsForAHostAndTheKeyThenKeepsItsPolicyHere) {
  const auto text = export_of();
  auto a = testing::analysed_by(*s, text);
  using Refs = std::vector<std::pair<RecordId, std::string>>;
  // Only the key that hosts of the file offer waits; the other's policy stays a choice.
  ASSERT_EQ(a.key_policies.size(), 1u);
  const auto& p = a.key_policies[0];
  EXPECT_EQ(p.key, key.id);
  EXPECT_EQ(p.hosts, (Refs{{kWeb, "web"}, {kDb, "db"}}));
  EXPECT_EQ(p.policy, ConfirmPolicy::every_use()) << "the policy it keeps here";
  EXPECT_FALSE(p.chosen_host);
  EXPECT_FALSE(targets_chosen(a));
  EXPECT_EQ(policy_changes(a, key.id), (std::vector<std::string>{"name", "confirm_policy"}));
  EXPECT_EQ(policy_changes(a, other.id), (std::vector<std::string>{"confirm_policy"}));

  // Picked on db: the policy is no longer a choice of that key, its name still is.
  auto chosen = analyse(*s, text, {}, {{key.id, kDb}});
  ASSERT_TRUE(chosen) << chosen.error().display();
  ASSERT_EQ(chosen->key_policies.size(), 1u);
  EXPECT_EQ(chosen->key_policies[0].chosen_host, kDb);
  EXPECT_TRUE(targets_chosen(*chosen));
  EXPECT_EQ(policy_changes(*chosen, key.id), (std::vector<std::string>{"name"}));
  EXPECT_EQ(policy_changes(*chosen, other.id), (std::vector<std::string>{"confirm_policy"}));

  // Every change taken: the key takes the name, not the policy; the other key takes its policy.
  for (auto& c : chosen->key_changes) c.accepted = true;
  EXPECT_GE(testing::committed_to(*s, *chosen), 3u);
  auto stored = vault::doc::get<SoftwareKey>(s->vdoc(), key.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->confirm_policy, ConfirmPolicy::every_use());
  EXPECT_EQ((*stored)->name, "deploy 2");
  EXPECT_EQ(vault::doc::get<SoftwareKey>(s->vdoc(), other.id).value()->confirm_policy, ConfirmPolicy::device_unlock());
  auto web = vault::doc::get<Host>(s->vdoc(), kWeb);
  ASSERT_TRUE(web && *web);
  EXPECT_EQ((*web)->params.key_ids, vault::records::KeySelection(std::vector<RecordId>{key.id}));
}

TEST_F(JsonKeyPolicy, AChoiceForAnotherKeyOrAHostThatDoesNotOfferItIsRefused) {
  const auto text = export_of();
  for (const KeyHosts& bad : {KeyHosts{{other.id, kWeb}}, KeyHosts{{key.id, other.id}}, KeyHosts{{RecordId::make(), kDb}}}) {
    auto r = analyse(*s, text, {}, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::invalid("key_host"));
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
