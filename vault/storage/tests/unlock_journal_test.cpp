// The unlock-mode change against failing file operations, the device's record
// of the password access, and hardware key commits.
#include <nlohmann/json.hpp>

#include "vault/doc/records_access.h"
#include "vault/credentials/password_keys.h"
#include "vault/storage/journal_device.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
using Op = sealed_files::faults::Op;

unlock::UnlockCredential pw(std::string_view p) { return unlock::PasswordCredential{SecretString(p)}; }

// Reads the values back from the vault's directory with the storage's own keys, so a test sees
// what was saved and not just what a call returned.
nlohmann::json local_values(const storage::Storage& s) {
  auto plain = storage::local_store::load(s.dir(), s.keys());
  EXPECT_TRUE(plain);
  return nlohmann::json::parse(plain->span().begin(), plain->span().end());
}

// Gives the public key of the document's password record as lowercase hex, the form
// password_public_key has in the local values, or an empty string when there is no such record.
std::string record_key_hex(const storage::Storage& s) {
  auto rec = s.vdoc().doc.root("access").get_map("password");
  if (!rec) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  const auto entry = rec->get("public_key");
  for (auto b : *entry.value.get_if<crdt::Bytes>()) {
    // High half first: a byte of 0xa5 gives a, then 5, so 32 bytes give the 64 digits checked
    // below.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

using PasswordAccessRecord = VaultFixture;

// Goes from platform to password, to a second password and back to a platform secret. The version
// goes from absent to 1 to 2 and then disappears together with the key. While a password is set,
// the local copy of the key must equal the one in the document.
TEST_F(PasswordAccessRecord, FollowsEveryModeChange) {
  EXPECT_FALSE(local_values(*s).contains("password_key_version"));
  ASSERT_TRUE(credentials::change_mode(*s, platform_cred(), pw("first password")));
  auto v = local_values(*s);
  EXPECT_EQ(v["password_key_version"], 1);
  ASSERT_EQ(v["password_public_key"].get<std::string>().size(), 64u);
  EXPECT_EQ(v["password_public_key"], record_key_hex(*s));
  const auto first_key = v["password_public_key"];
  ASSERT_TRUE(credentials::change_mode(*s, pw("first password"), pw("second password")));
  v = local_values(*s);
  EXPECT_EQ(v["password_key_version"], 2);
  EXPECT_NE(v["password_public_key"], first_key);
  EXPECT_EQ(v["password_public_key"], record_key_hex(*s));
  ASSERT_TRUE(credentials::change_mode(*s, pw("second password"), platform_cred(3)));
  v = local_values(*s);
  EXPECT_FALSE(v.contains("password_key_version"));
  EXPECT_FALSE(v.contains("password_public_key"));
}

// The vault is still in platform mode here, so record_password_keys has no password values to add
// and must leave the sync object as it was.
TEST_F(PasswordAccessRecord, OtherLocalValuesStayAndDamageIsReported) {
  ASSERT_TRUE(storage::local_store::save(dir, s->keys(), crypto::as_bytes(R"({"sync":{"on":true}})")));
  ASSERT_TRUE(credentials::record_password_keys(*s));
  EXPECT_EQ(local_values(*s), nlohmann::json::parse(R"({"sync":{"on":true}})"));
  // Valid JSON, but a list and not an object, which counts as a damaged document; the missing file
  // below is a storage failure instead.
  ASSERT_TRUE(storage::local_store::save(dir, s->keys(), crypto::as_bytes("[1]")));
  EXPECT_EQ(credentials::record_password_keys(*s).error().kind, K::document_invalid);
  std::filesystem::remove(dir / "local.bin");
  EXPECT_EQ(credentials::record_password_keys(*s).error().kind, K::storage_failed);
}

// credentials::change_mode from Platform to Password with one file operation
// failing: what the call returns, and what the document, unlock.json and a
// reopen see afterwards.
struct FailedChange {
  const char* what;
  Op op;
  // nth is the first call of op that fails, times how many in a row do. With fsync, 2, 2 the first
  // flush works and the next two fail.
  int nth, times;
  bool record_kept;  // the document change survived
};

class ModeChangeFaults : public VaultFixture, public ::testing::WithParamInterface<FailedChange> {};

TEST_P(ModeChangeFaults, LeavesAConsistentVault) {
  const auto& c = GetParam();
  const auto unlock_before = read_bytes(dir / "unlock.json");
  const auto seq = s->current_seq();
  // Armed around this one call only, so the fixture's set-up before it and the checks and the
  // reopen after it use working file operations.
  sealed_files::faults::arm(c.op, c.nth, c.times);
  auto r = credentials::change_mode(*s, platform_cred(), pw("first password"));
  sealed_files::faults::disarm();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::storage_failed);
  EXPECT_FALSE(s->closed());
  EXPECT_EQ(s->header().mode, unlock::UnlockMode::Platform);
  EXPECT_EQ(read_bytes(dir / "unlock.json"), unlock_before) << "the old credential keeps opening this device";
  // Once the entry is in place, the record stays and the sequence moves by one, even though the
  // call as a whole reports a failure. Before that point both are as they were.
  EXPECT_EQ(s->vdoc().doc.root("access").get_map("password").has_value(), c.record_kept);
  EXPECT_EQ(s->current_seq(), seq + (c.record_kept ? 1 : 0));
  EXPECT_FALSE(local_values(*s).contains("password_key_version"));
  // reopen() closes s first, so from here on the vault is reached through back. It opens with the
  // old platform secret, which has to work after each of these failures.
  auto back = reopen();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)->vdoc().doc.root("access").get_map("password").has_value(), c.record_kept);
  // The vault is usable again: the same change now goes through.
  ASSERT_TRUE(credentials::change_mode(**back, platform_cred(), pw("first password")));
  // A surviving record already used version 1, so the retry makes 2; without one the retry starts
  // at 1.
  EXPECT_EQ(local_values(**back)["password_key_version"], c.record_kept ? 2 : 1);
}

// The change writes three files in a fixed order: write and rename 1 belong to the journal entry,
// 2 to device.keys and 3 to unlock.json. record_kept is true from the first failure after the
// entry's rename. Reordering these writes means renumbering the rows.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModeChangeFaults,
    ::testing::Values(FailedChange{"entry_write", Op::write, 1, 1, false},
                      FailedChange{"entry_flush", Op::fsync, 1, 1, false},
                      FailedChange{"entry_rename", Op::rename, 1, 1, false},
                      // The entry is in place but its directory cannot be flushed, twice.
                      FailedChange{"entry_dir_flush", Op::fsync, 2, 2, true},
                      // The entry is in place; device.keys (the new header's digest) cannot be written.
                      FailedChange{"device_keys_write", Op::write, 2, 1, true},
                      FailedChange{"device_keys_rename", Op::rename, 2, 1, true},
                      // The entry and device.keys are in place; unlock.json cannot be written.
                      FailedChange{"unlock_json_write", Op::write, 3, 1, true},
                      FailedChange{"unlock_json_rename", Op::rename, 3, 1, true}),
    [](const auto& info) { return std::string(info.param.what); });

// The times are constants, so two calls with the same ids build equal records; the repeated
// registration below depends on that.
records::HardwareKey hardware_key(const RecordId& id, const RecordId& device) {
  records::HardwareKey k;
  k.id = id;
  k.created_at = 1;
  k.updated_at = 2;
  k.name = "tpm";
  k.algorithm = "ecdsa-sha2-nistp256";
  k.device_id = device;
  return k;
}

using DeviceKeyCommit = VaultFixture;

TEST_F(DeviceKeyCommit, RecordAndDeviceRowInOneEntry) {
  const auto key_id = RecordId::make();
  const auto device = s->keys().device_id;
  const auto seq = s->current_seq();
  ASSERT_TRUE(storage::journal::commit_device_key(*s, key_id, hardware_key(key_id, device)));
  EXPECT_EQ(s->current_seq(), seq + 1);
  // Used on the live storage and again after reopening. A failed ASSERT in here leaves only the
  // lambda, and the test goes on.
  auto check = [&](const storage::Storage& st) {
    auto row = st.vdoc().doc.root("devices").get_map(device.to_string());
    ASSERT_TRUE(row);
    const auto pointer = row->get("hardware_key_id");
    ASSERT_TRUE(pointer.value.get_if<std::string>());
    EXPECT_EQ(*pointer.value.get_if<std::string>(), key_id.to_string());
    auto rec = doc::get<records::HardwareKey>(st.vdoc(), key_id);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->name, "tpm");
  };
  check(*s);
  // The same registration again changes nothing and writes nothing.
  ASSERT_TRUE(storage::journal::commit_device_key(*s, key_id, hardware_key(key_id, device)));
  EXPECT_EQ(s->current_seq(), seq + 1);
  auto back = reopen();
  ASSERT_TRUE(back);
  check(**back);
}

TEST_F(DeviceKeyCommit, UnknownDeviceKeepsNothing) {
  const auto before = deep(*s);
  const auto seq = s->current_seq();
  const auto key_id = RecordId::make();
  // The second new id stands for a device without a row, so the step fails and the key record it
  // had added must go too.
  auto r = storage::journal::commit_device_key(*s, key_id, hardware_key(key_id, RecordId::make()));
  EXPECT_EQ(r.error().kind, K::document_invalid);
  EXPECT_EQ(deep(*s), before) << "the key record of the failed step is rolled back";
  EXPECT_EQ(s->current_seq(), seq);
  // A row that is a plain value is no device row either.
  const auto odd = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("devices").set(odd.to_string(), std::string("x"));
    return {};
  }));
  const auto with_odd = deep(*s);
  EXPECT_EQ(storage::journal::commit_device_key(*s, key_id, hardware_key(key_id, odd)).error().kind, K::document_invalid);
  EXPECT_EQ(deep(*s), with_odd);
  // A key id that differs from the record's own id is refused by the record writer.
  EXPECT_EQ(storage::journal::commit_device_key(*s, RecordId::make(), hardware_key(key_id, s->keys().device_id)).error(),
            VaultError::invalid("id"));
  EXPECT_EQ(deep(*s), with_odd);
}

}  // namespace
}  // namespace korvane::vault
