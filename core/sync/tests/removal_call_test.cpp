// The sync page's removal call: a removal that fails runs nothing after it;
// the follow-up files the departed device's readable keys once and shows
// where each still is.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/keyring/key_actions.h"
#include "core/sync/removal_call.h"
#include "vault/records/host_rules.h"
#include "vault/inventory/key_replacement.h"

namespace korvane::core::sync {
namespace {

using hostbook::testing::run;

// Two device records are written into the fixture's vault before the vault moves into a HostBook:
// one marked removed, one still a member. The tests call the removal functions on that book and
// then read the filed plan back from the vault, so they check what was stored and not just what
// was returned. The facade has no target configured, which is what makes a well-formed removal
// fail.
struct RemovalCall : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::shared_ptr<SyncFacade> facade;
  RecordId departed = RecordId::make(), member = RecordId::make();

  void SetUp() override {
    VaultFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // lines below would go on with a vault that was never set up.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    // The flag is the only difference between the two records: departed gets removed_at 5, member
    // has no removed_at at all.
    for (auto [id, removed] : {std::pair{departed, true}, std::pair{member, false}}) {
      ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        auto m = vd.doc.root("devices").child_map(id.to_string());
        if (!m || !m->set("name", std::string("phone"))) return std::unexpected(vault::VaultError::invalid("devices"));
        if (removed && !m->set("removed_at", std::int64_t{5})) return std::unexpected(vault::VaultError::invalid("devices"));
        return {};
      }));
    }
    // The vault is moved away here, so everything that uses `s` directly has to come before this
    // line; afterwards it is reached through with_vault.
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
    auto rt = *async::core_runtime();
    facade = std::make_shared<SyncFacade>([this]() -> Result<std::shared_ptr<hostbook::HostBook>> { return book; },
                                          nullptr, rt->executor());
  }
  void TearDown() override {
    // The facade is null when SetUp returned early.
    if (facade) facade->stop();
  }
  vault::inventory::KeyReplacement plan() {
    // Loads the plan afresh at each call. A failed load is reported by the EXPECT before the empty
    // plan is returned, so a test that expects an empty plan cannot pass on a read error.
    auto p = run(book->with_vault([](vault::storage::Storage& st) { return vault::inventory::load_replacement(st); }));
    EXPECT_TRUE(p);
    return p ? *p : vault::inventory::KeyReplacement{};
  }
};

TEST_F(RemovalCall, AFailedRemovalRunsNeitherTheKeysNorTheFollowUp) {
  keyring::KeyActions keys(*book);
  // With a readable key in the vault, a follow-up that ran by mistake would have something to
  // file; without one, an empty plan would prove nothing.
  ASSERT_TRUE(run(keys.create_key({"laptop", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1)));
  // Neither id can succeed, as no target is set. The malformed one still reports invalid input and
  // not the missing target, so the id is checked first.
  for (const std::string& id : {departed.to_string(), std::string("not an id")}) {
    auto r = run(remove_device_call(*facade, book, RemoveDeviceRequest{id, true, true}));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().key, id == "not an id" ? "core.invalid_input" : "sync.not_configured");
  }
  EXPECT_EQ(plan(), vault::inventory::KeyReplacement{}) << "no follow-up ran";
}

TEST_F(RemovalCall, TheFollowUpFilesTheReadableKeysOnceAndShowsThem) {
  keyring::KeyActions keys(*book);
  auto key = run(keys.create_key({"laptop", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_TRUE(key) << key.error().key;
  auto host = vault::records::hosts::new_host("a.example", 1);
  ASSERT_TRUE(run(book->save_host(host, std::nullopt, {}, 1)));
  ASSERT_TRUE(run(book->record_deployment(key->id, host.id, vault::records::DeploymentState::deployed)));

  auto rows = run(plan_device_key_replacement(*book, departed.to_string()));
  ASSERT_TRUE(rows) << rows.error().key;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().old_key, key->id.to_string());
  EXPECT_FALSE(rows->front().done);
  ASSERT_EQ(rows->front().deployments.size(), 1u);
  EXPECT_EQ(rows->front().deployments[0].first, host.id);
  // The plan is kept before the second call. If planning again made new replacement ids, both the
  // row and the stored plan would differ from the first.
  const auto filed = plan();
  auto again = run(plan_device_key_replacement(*book, departed.to_string()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().replacement, rows->front().replacement) << "the same replacement id";
  EXPECT_EQ(plan(), filed);

  // A device still in the vault is no departed device.
  auto still = run(plan_device_key_replacement(*book, member.to_string()));
  // The member has a device record, so this refusal cannot be put down to an unknown id; what it
  // lacks is removed_at.
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().code, ErrorCode::invalid_input);
}

// The replacement run: a key on no host is replaced at once; a key whose host
// cannot be reached keeps its old key and says why, without stopping the
// other; a second run leaves the finished key alone and tries the other again.
TEST_F(RemovalCall, ReplacingTheDepartedDevicesKeysRetiresEachKeyOnItsOwn) {
  keyring::KeyActions keys(*book);
  auto loose = run(keys.create_key({"loose", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
  auto placed = run(keys.create_key({"placed", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_TRUE(loose && placed);
  auto host = vault::records::hosts::new_host("127.0.0.1", 1);
  // U+202E is a right-to-left override. The check on k.hosts below compares with this exact
  // string, so planned_keys has to pass the name on unaltered.
  host.name = "closed\u202Eport";
  host.params.port = std::uint16_t(1);  // nothing listens there: the dial is refused
  ASSERT_TRUE(run(book->save_host(host, std::nullopt, {}, 1)));
  ASSERT_TRUE(run(book->record_deployment(placed->id, host.id, vault::records::DeploymentState::deployed)));
  // A host this vault does not list (deleted, or not synced yet).
  const RecordId other = RecordId::make();
  // This deployment differs from the one above in two ways: its state is unknown and no host
  // record has its id. It is therefore expected under unconfirmed_hosts, shown by id for want of a
  // name.
  ASSERT_TRUE(run(book->record_deployment(placed->id, other, vault::records::DeploymentState::unknown)));

  auto count = run(vault_key_count(*book));
  ASSERT_TRUE(count) << count.error().key;
  EXPECT_EQ(*count, 2u);

  auto none = run(unfinished_replacements(*book));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "nothing filed yet";
  auto rows = run(plan_device_key_replacement(*book, departed.to_string()));
  ASSERT_TRUE(rows);
  auto plan_rows = run(planned_keys(*book, *rows));
  ASSERT_TRUE(plan_rows);
  ASSERT_EQ(plan_rows->size(), 2u);
  for (const auto& k : *plan_rows) {
    if (k.key_id != placed->id.to_string()) continue;
    EXPECT_EQ(k.name, "placed");
    EXPECT_EQ(k.fingerprint, placed->fingerprint);
    EXPECT_EQ(k.hosts, std::vector<std::string>{host.name}) << "hosts by name";
    EXPECT_EQ(k.unconfirmed_hosts, std::vector<std::string>{other.to_string()}) << "not listed: the id";
  }

  // Made after the plan was filed, so it counts as a vault key but is not up for replacement: the
  // count goes to 3 while the run below returns 2 rows.
  auto later = run(keys.create_key({"later", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 2));
  ASSERT_TRUE(later);
  count = run(vault_key_count(*book));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3u) << "the vault's keys as they are now";

  auto first = run(replace_device_keys_call(book, nullptr, departed.to_string(), "label", Cancel()));
  // The call succeeds as a whole although one key fails. The failure sits in that key's row, so a
  // caller has to look at each row's error.
  ASSERT_TRUE(first) << first.error().key;
  ASSERT_EQ(first->size(), 2u);
  for (const auto& r : *first) {
    if (r.key_id == loose->id.to_string()) {
      EXPECT_TRUE(r.done);
      EXPECT_FALSE(r.error);
      EXPECT_TRUE(r.new_fingerprint.starts_with("SHA256:"));
      EXPECT_NE(r.new_fingerprint, loose->fingerprint);
    } else {
      EXPECT_FALSE(r.done);
      ASSERT_TRUE(r.error) << "the host could not be reached";
      EXPECT_TRUE(r.hosts.empty());
    }
  }
  // `has` searches this snapshot, taken after the first run, and not the live vault. The
  // snapshot's size is also the baseline for the second run.
  auto listed = run(keys.key_rows(false));
  ASSERT_TRUE(listed);
  auto has = [&](const RecordId& id) { return std::ranges::any_of(*listed, [&](const auto& k) { return k.id == id; }); };
  EXPECT_FALSE(has(loose->id)) << "the old key left the vault";
  EXPECT_TRUE(has(placed->id)) << "a key not replaced everywhere stays";
  auto filed = plan();
  // Checked before the lookups below, because operator[] on a map adds a default entry for a
  // missing key instead of failing.
  ASSERT_TRUE(filed.entries.contains(loose->id));
  EXPECT_TRUE(filed.entries[loose->id].done);
  EXPECT_TRUE(has(filed.entries[loose->id].fresh)) << "the entry names the key now standing for it";
  EXPECT_FALSE(filed.entries[placed->id].done);
  auto open = run(unfinished_replacements(*book));
  ASSERT_TRUE(open);
  // The list names departed devices, not keys: one finished key out of two is not enough to take
  // the device off it.
  EXPECT_EQ(*open, std::vector<std::string>{departed.to_string()}) << "one of its keys is not replaced yet";

  // The key made for "placed" is filed as its replacement before the host refused.
  const RecordId stand_in = filed.entries[placed->id].fresh;
  EXPECT_TRUE(has(stand_in)) << "the failed run's new key is the entry's";

  auto second = run(replace_device_keys_call(book, nullptr, departed.to_string(), "label", Cancel()));
  ASSERT_TRUE(second);
  for (const auto& r : *second) {
    if (r.key_id != loose->id.to_string()) {
      EXPECT_TRUE(r.error) << "the host still refuses";
      continue;
    }
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.new_fingerprint.empty()) << "nothing made again";
  }
  // The whole entry is compared, so a second run that changed anything in a finished replacement
  // would show here.
  EXPECT_EQ(plan().entries[loose->id], filed.entries[loose->id]);
  EXPECT_EQ(plan().entries[placed->id].fresh, stand_in) << "continuing takes the same new key again";
  auto after = run(keys.key_rows(false));
  ASSERT_TRUE(after);
  // The first run ended with "placed", "later" and two new keys. A retry that made another key for
  // "placed" would add a row.
  EXPECT_EQ(after->size(), listed->size()) << "no second new key for the same old one";
}

}  // namespace
}  // namespace korvane::core::sync
