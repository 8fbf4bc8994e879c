// Key changes whose journal entry cannot be written: the document, the
// listing and the disk stay as they were, and a rollback that fails too
// leaves the vault refusing everything until it is opened again.
#include <gtest/gtest.h>

#include <functional>

#include "vault/inventory/deployments.h"
#include "vault/inventory/hardware_keys.h"
#include "vault/inventory/key_changes.h"
#include "vault/inventory/key_inventory.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/storage/local_store_object.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;
using Op = sealed_files::faults::Op;
using records::ConfirmPolicy;
using records::HardwareBackend;

// What a reader sees of the keys: the listing with deployments.
std::string listing(const storage::Storage& s) {
  auto rows = list_deployments(s);
  if (!rows) return "error " + rows.error().display();
  std::string out;
  for (const auto& r : *rows) {
    out += r.id.to_string() + " " + r.name + " " + r.public_line;
    for (const auto& h : r.deployed_on) out += " @" + h.to_string();
    if (r.state == records::KeyState::invalidated) out += " invalidated";
    out += "\n";
  }
  return out;
}

struct KeyFaults : VaultFixture {
  kts::TempDir keydir;
  records::SoftwareKey soft;
  RecordId hardware;
  RecordId host = RecordId::make();
  Bytes spare_p256;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
    soft = software_record(make_key(keydir, "soft"), "soft key");
    put_record(*s, soft);
    put_record(*s, cert_record(soft.id, "its cert", "ssh-ed25519-cert-v01@openssh.com AAAA"));
    ASSERT_TRUE(record_deployment(*s, soft.id, host, records::DeploymentState::deployed, 10));
    auto hw = add_hardware_key(*s, "tpm key", make_key(keydir, "hw", "ecdsa").blob, HardwareBackend::tpm2,
                               ConfirmPolicy::every_use(), "tpm2:one", 20);
    ASSERT_TRUE(hw) << hw.error().display();
    hardware = *hw;
    spare_p256 = make_key(keydir, "spare", "ecdsa").blob;
  }

  struct Change {
    const char* what;
    std::function<VaultResult<void>()> run;
    // The local.bin save of a registration comes first: its journal write
    // is the second file written.
    int nth = 1;
  };
  std::vector<Change> changes() {
    auto drop = [](auto r) -> VaultResult<void> {
      TRY(std::move(r));
      return {};
    };
    return {
        {"rename", [this] { return rename_key(*s, soft.id, "renamed", 100); }},
        {"remove with certificate and deployment", [this] { return remove_key(*s, soft.id, 100); }},
        {"deployment", [this] { return record_deployment(*s, soft.id, RecordId::make(), records::DeploymentState::removed, 100); }},
        {"invalidate", [this] { return invalidate_hardware_key(*s, hardware, 100); }},
        {"hardware key", [this, drop] {
           return drop(add_hardware_key(*s, "second", spare_p256, HardwareBackend::tpm2, ConfirmPolicy::every_use(),
                                        "tpm2:two", 100));
         }, 2},
    };
  }
};

TEST_F(KeyFaults, AFailedJournalWriteLeavesTheKeysAsTheyWere) {
  for (const auto& c : changes()) {
    for (auto op : {Op::write, Op::rename}) {
      const auto before = deep(*s);
      const auto rows = listing(*s);
      const auto seq = s->current_seq();
      const auto files = names_in(dir / "journal");
      sealed_files::faults::arm(op, c.nth);
      auto r = c.run();
      sealed_files::faults::disarm();
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, K::storage_failed) << c.what;
      EXPECT_FALSE(s->closed()) << c.what;
      EXPECT_EQ(deep(*s), before) << c.what;
      EXPECT_EQ(listing(*s), rows) << c.what;
      EXPECT_EQ(s->current_seq(), seq) << c.what;
      EXPECT_EQ(names_in(dir / "journal"), files) << c.what;
    }
    // The same change goes through once the disk takes it.
    const auto seq = s->current_seq();
    auto again = c.run();
    EXPECT_TRUE(again) << c.what << ": " << again.error().display();
    EXPECT_EQ(s->current_seq(), seq + 1) << c.what;
  }
  // What was finally written is what an open reads.
  const auto now = deep(*s);
  const auto rows = listing(*s);
  auto opened = reopen();
  ASSERT_TRUE(opened) << opened.error().display();
  s = std::move(*opened);
  EXPECT_EQ(deep(*s), now);
  EXPECT_EQ(listing(*s), rows);
}

TEST_F(KeyFaults, ARegistrationRetriedAfterAFailedWriteKeepsItsId) {
  sealed_files::faults::arm(Op::write, 2);
  auto failed = add_hardware_key(*s, "second", spare_p256, HardwareBackend::tpm2, ConfirmPolicy::every_use(),
                                 "tpm2:two", 100);
  sealed_files::faults::disarm();
  ASSERT_FALSE(failed);
  // The reference was saved before the commit and stays.
  auto loaded = storage::local_store::load(*s);
  ASSERT_TRUE(loaded) << loaded.error().display();
  auto& refs = *loaded;
  ASSERT_TRUE(refs.contains("hardware_key_refs"));
  std::string planned;
  for (auto it = refs["hardware_key_refs"].begin(); it != refs["hardware_key_refs"].end(); ++it)
    if (it->dump().find("tpm2:two") != std::string::npos) planned = it.key();
  ASSERT_FALSE(planned.empty());
  auto retried = add_hardware_key(*s, "second", spare_p256, HardwareBackend::tpm2, ConfirmPolicy::every_use(),
                                  "tpm2:two", 101);
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_EQ(retried->to_string(), planned);
}

// The journal write fails and so does the undo: the change reports the
// document invalid, every key read and change after it is refused, and an
// open reads the vault as it was before the change.
TEST_F(KeyFaults, AFailedRollbackClosesTheVaultUntilItIsOpenedAgain) {
  for (const auto& c : changes()) {
    const auto before = deep(*s);
    const auto rows = listing(*s);
    sealed_files::faults::arm(Op::write, c.nth);
    sealed_files::faults::arm_also(Op::rollback, 1);
    auto r = c.run();
    sealed_files::faults::disarm();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, K::document_invalid) << c.what;
    EXPECT_TRUE(s->closed()) << c.what;
    EXPECT_EQ(read_key(*s, soft.id).error().kind, K::storage_failed) << c.what;
    EXPECT_EQ(list_hardware_keys(*s).error().kind, K::storage_failed) << c.what;
    EXPECT_EQ(list_deployments(*s).error().kind, K::storage_failed) << c.what;
    EXPECT_EQ(rename_key(*s, hardware, "later", 200).error().kind, K::storage_failed) << c.what;
    EXPECT_EQ(record_deployment(*s, soft.id, host, records::DeploymentState::unknown, 200).error().kind,
              K::storage_failed) << c.what;

    auto opened = reopen();
    ASSERT_TRUE(opened) << c.what << ": " << opened.error().display();
    s = std::move(*opened);
    EXPECT_FALSE(s->closed());
    EXPECT_EQ(deep(*s), before) << c.what;
    EXPECT_EQ(listing(*s), rows) << c.what;
  }
}

}  // namespace
}  // namespace korvane::vault::inventory
