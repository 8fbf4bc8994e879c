/*
 * Checks how keys, local hardware references and deployment entries are read back from one vault
 * store. Tests write typed records with put_record, or hand-made entries with put_raw_key and
 * direct journal commits, then call the inventory functions on the same store and compare results
 * or error kinds. Hardware references take another path: they are written to the local store and
 * not to the shared document. Key pairs come from make_key in a temporary directory, and the
 * listing is compared with what ssh-keygen prints for the same file.
 */
#include <gtest/gtest.h>

#include "vault/inventory/deployments.h"
#include "vault/inventory/key_inventory.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;

struct KeyInventory : VaultFixture {
  kts::TempDir keydir;
  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
  }
  records::FidoRecord fido(const std::string& name, std::uint8_t flags) { return fido_record(name, flags); }
  RecordId add_host(const std::string& address) {
    auto h = records::hosts::new_host(address, 1);
    put_record(*s, h);
    return h.id;
  }
};

TEST_F(KeyInventory, ReadKeyByKind) {
  auto sw = software_record(make_key(keydir, "sw"), "soft");
  auto hw = hardware_record(make_key(keydir, "hw", "ecdsa").blob, "hard", s->header().device_id);
  auto sk = fido("touch", 0x01);
  put_record(*s, sw);
  put_record(*s, hw);
  put_record(*s, sk);
  // This entry has an id, name and public key, but a kind the reader does not know. A direct read
  // reports newer_writer_required, so it can be told apart from an absent key and from a malformed
  // one.
  const RecordId odd = RecordId::make();
  put_raw_key(*s, odd, {{"id", odd.to_string()}, {"name", "q"}, {"kind", "quantum"}, {"public_key", {1, 2}}});

  EXPECT_EQ(read_key(*s, sw.id).value()->kind, "software");
  EXPECT_EQ(read_key(*s, hw.id).value()->kind, "hardware");
  EXPECT_EQ(read_key(*s, sk.id).value()->public_key, sk.public_key);
  // Absence is not an error: the outer result succeeds and the inner optional is empty, which is
  // why both layers are unwrapped here.
  EXPECT_FALSE(read_key(*s, RecordId::make()).value().has_value());
  EXPECT_EQ(read_key(*s, odd).error().kind, K::newer_writer_required);

  // The entry of unknown kind is still in the store, yet the hardware listing passes over it and
  // succeeds.
  auto hws = list_hardware_keys(*s).value();
  ASSERT_EQ(hws.size(), 1u);
  EXPECT_EQ(hws[0], hw);

  // A deleted key reads exactly as one that never existed, and it leaves the hardware listing
  // without an error.
  tombstone(*s, hw.id);
  EXPECT_FALSE(read_key(*s, hw.id).value().has_value());
  EXPECT_TRUE(list_hardware_keys(*s).value().empty());

  // A closed store must give storage_failed; an empty result would look like a vault without keys.
  s->set_closed(true);
  EXPECT_EQ(read_key(*s, sw.id).error().kind, K::storage_failed);
  EXPECT_EQ(list_hardware_keys(*s).error().kind, K::storage_failed);
}

TEST_F(KeyInventory, NonCanonicalKeyIdFailsTheHardwareListing) {
  put_raw_key(*s, RecordId::make(), {{"kind", "software"}});
  // Committing through the journal lets the test choose the id's spelling, here upper-case hex.
  // The listing is expected to fail as a whole, not to skip the entry.
  ASSERT_TRUE(storage::journal::commit(*s, [](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("keys").child_map("0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B");
    if (!m || !m->set("kind", std::string("hardware"))) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(list_hardware_keys(*s).error().kind, K::document_invalid);
}

TEST_F(KeyInventory, HardwareReferencesComeFromLocalStore) {
  const RecordId id = RecordId::make();
  EXPECT_FALSE(hardware_key_refs(*s, id).value().has_value());  // a fresh local.bin has none
  const std::string ref = "tpm2:" + RecordId::make().to_string();
  write_local(*s, {{"hardware_key_refs", {{id.to_string(), {ref, "second"}}}}});
  EXPECT_EQ(hardware_key_refs(*s, id).value(), (std::vector<std::string>{ref, "second"}));
  // The table exists now but has no entry for this id, which again is an empty optional and not an
  // error.
  EXPECT_FALSE(hardware_key_refs(*s, RecordId::make()).value().has_value());
  // The list holds a bare number, which is neither a text nor a list of bytes. Further down the
  // whole table is a text. Both are refused as document_invalid.
  write_local(*s, {{"hardware_key_refs", {{id.to_string(), {1}}}}});
  EXPECT_EQ(hardware_key_refs(*s, id).error().kind, K::document_invalid);
  write_local(*s, {{"hardware_key_refs", "x"}});
  EXPECT_EQ(hardware_key_refs(*s, id).error().kind, K::document_invalid);
}

// A stored reference is a text or a list of byte numbers, 1 to 64 bytes;
// the device's references read either.
TEST_F(KeyInventory, AReferenceIsReadAsTextOrBytesWithinItsLength) {
  using Bytes = vault::Bytes;
  EXPECT_EQ(key_ref_bytes(Value("ab")).value(), (Bytes{0x61, 0x62}));
  // Sixty-four is the longest accepted length, and zero bytes count like any others.
  EXPECT_EQ(key_ref_bytes(Value(std::vector<int>(64, 0))).value(), Bytes(64, 0));
  EXPECT_EQ(key_ref_bytes(Value(std::vector<int>{1, 255})).value(), (Bytes{1, 255}));
  // These sit just past a limit or have the wrong type: 65 items, the byte values 256 and -1, a
  // fraction, a text inside a byte list, empty values, and things that are neither text nor list.
  for (const auto& bad : {Value(std::vector<int>(65, 0)), Value(std::vector<int>{256}), Value(std::vector<int>{-1}),
                          Value::array({1.5}), Value::array({"a"}), Value(""), Value(std::string(65, 'x')),
                          Value::array(), Value(), Value(true), Value(7), Value::object()})
    EXPECT_EQ(key_ref_bytes(bad).error().kind, K::document_invalid) << bad.dump();
  const RecordId id = RecordId::make();
  Value refs = Value::object();
  // Both forms come out as strings: the bytes 0x74 and 0x70 are "t" and "p", giving "tp".
  refs[id.to_string()] = Value::array({"tpm2:a", Value::array({0x74, 0x70})});
  write_local(*s, Value{{"hardware_key_refs", refs}});
  EXPECT_EQ(hardware_key_refs(*s, id).value(), (std::vector<std::string>{"tpm2:a", "tp"}));
}

TEST_F(KeyInventory, RecordDeploymentChecksKeyAndHostAndReplaces) {
  auto key = software_record(make_key(keydir, "k"), "k");
  put_record(*s, key);
  const RecordId host = add_host("a.example");
  const RecordId gone_host = add_host("b.example");
  tombstone(*s, gone_host);
  const auto before = s->current_seq();

  // A host deleted meanwhile still gets its entry; the listings leave it out.
  ASSERT_TRUE(record_deployment(*s, key.id, gone_host, records::DeploymentState::deployed, 5));
  ASSERT_TRUE(record_deployment(*s, key.id, host, records::DeploymentState::deployed, 5));
  ASSERT_TRUE(record_deployment(*s, key.id, host, records::DeploymentState::removed, 9));
  // Three accepted calls move the sequence number by three, counting the one for the deleted host.
  EXPECT_EQ(s->current_seq(), before + 3);
  auto deps = deployments_for_key(*s, key.id).value();
  // Two entries are stored for the key, but the one on the deleted host is filtered out. For the
  // live host the later state has replaced the earlier one, so no history is kept.
  ASSERT_EQ(deps.size(), 1u);
  EXPECT_EQ(deps[0].first, host);
  EXPECT_EQ(deps[0].second, (records::KeyDeployment{records::DeploymentState::removed, 9, s->header().device_id}));
  // The same state again changes nothing and writes nothing.
  ASSERT_TRUE(record_deployment(*s, key.id, host, records::DeploymentState::removed, 9));
  EXPECT_EQ(s->current_seq(), before + 3);

  // With this flag set the call must refuse to write. It asks for deployed at 5 while removed at 9
  // is stored, so it cannot pass as a call that changes nothing.
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(record_deployment(*s, key.id, host, records::DeploymentState::deployed, 5).error().kind,
            K::newer_writer_required);
}

TEST_F(KeyInventory, ListingRowsAgreeWithSshKeygenAndSort) {
  auto files = make_key(keydir, "beta");
  auto beta = software_record(files, "beta");
  // The comment set on the record, not the one in the key file, is expected at the end of the
  // public line.
  beta.comment = "work laptop";
  auto alpha = software_record(make_key(keydir, "alpha", "rsa"), "Alpha", true);
  auto hw = hardware_record(make_key(keydir, "hw", "ecdsa").blob, "zeta", s->header().device_id);
  hw.platform = records::HardwareBackend::tpm2;
  hw.state = records::KeyState::invalidated;
  auto sk = fido("yubi", 0x05);
  for (auto* r : {&beta, &alpha}) put_record(*s, *r);
  put_record(*s, hw);
  put_record(*s, sk);
  const RecordId odd = RecordId::make();
  put_raw_key(*s, odd, {{"id", odd.to_string()}, {"name", "o"}, {"kind", "other"}, {"public_key", {1}}});

  const RecordId h1 = add_host("h1"), h2 = add_host("h2");
  // The deployments are recorded with h2 first, so the sorted result checked below cannot come
  // from insertion order.
  ASSERT_TRUE(record_deployment(*s, beta.id, h2, records::DeploymentState::deployed, 1));
  ASSERT_TRUE(record_deployment(*s, beta.id, h1, records::DeploymentState::deployed, 1));
  // A removed state leaves no host in the row, which is why Alpha's deployed_on is empty.
  ASSERT_TRUE(record_deployment(*s, alpha.id, h1, records::DeploymentState::removed, 1));

  auto rows = list_deployments(*s).value();
  ASSERT_EQ(rows.size(), 4u);  // "other" is left out
  // The order is not by name alone: the hardware key "zeta" and the security key "yubi" come
  // before the software keys, which follow as "Alpha", then "beta".
  EXPECT_EQ(rows[0].name, "zeta");
  EXPECT_EQ(rows[0].backend, records::HardwareBackend::tpm2);
  EXPECT_EQ(rows[0].state, records::KeyState::invalidated);
  EXPECT_EQ(rows[1].name, "yubi");
  EXPECT_EQ(rows[1].touch_required, true);
  EXPECT_TRUE(rows[1].verification_required);
  EXPECT_EQ(rows[1].algorithm, "sk-ssh-ed25519@openssh.com");
  EXPECT_EQ(rows[2].name, "Alpha");
  EXPECT_TRUE(rows[2].public_only);
  EXPECT_EQ(rows[2].algorithm, "ssh-rsa");
  EXPECT_TRUE(rows[2].deployed_on.empty());
  EXPECT_EQ(rows[3].name, "beta");
  std::vector<RecordId> both{h1, h2};
  // Ids are made at run time, so the expected pair is put in ascending order here instead of
  // assuming h1 is smaller.
  if (both[1] < both[0]) std::swap(both[0], both[1]);
  EXPECT_EQ(rows[3].deployed_on, both);
  EXPECT_EQ(rows[3].confirm_policy, records::ConfirmPolicy::device_unlock());

  // With -l, ssh-keygen prints the bit count and then the fingerprint, so the second word is the
  // one to compare.
  auto listed = kts::run({keygen()->string(), "-l", "-E", "sha256", "-f", files.pub.string()});
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::istringstream out(listed.output);
  std::string bits, expected;
  out >> bits >> expected;
  EXPECT_EQ(rows[3].fingerprint, expected);
  auto pub_line = kts::read_file(files.pub.string());
  // The cut is at the second space, which keeps the key type and the base64 blob and drops the
  // file's own comment before the record's is appended.
  EXPECT_EQ(rows[3].public_line, pub_line.substr(0, pub_line.find(' ', pub_line.find(' ') + 1)) + " work laptop");

  // A key whose public key does not decode fails the listing.
  auto broken = software_record(files, "broken");
  // One extra byte at the end is enough to make the blob undecodable. The whole listing then
  // fails, unlike the unknown kind above, which merely loses its row.
  broken.public_key.push_back(0);
  put_record(*s, broken);
  EXPECT_EQ(list_deployments(*s).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault::inventory
