// Record checks of software keys and the imported confirm policy form.
#include "vault/software_keys/software_keys.h"

#include <gtest/gtest.h>

namespace korvane::vault {
namespace {

// These tests check the rules for a software key record, its public-only copy, its fingerprint and
// the conversion of an imported confirm policy, all in memory without a vault. Most start from one
// valid record, change a detail and compare the whole error, so the field that gets the blame is
// tested along with the refusal. Key blobs are assembled as a four-byte length, the algorithm name
// and filler bytes.
Bytes blob_of(std::string_view type, std::size_t tail = 32) {
  // Only the last length byte is filled, so the prefix is right for names of up to 255 characters.
  // The 256-character case gets a length of 0, but is reported as "algorithm" all the same.
  Bytes b{0, 0, 0, static_cast<std::uint8_t>(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), tail, 0x11);
  return b;
}

// The filler after the name satisfies validate_software_key but is not an encoded Ed25519 key, so
// the public-only test builds its own blob.
records::SoftwareKey good() { return software_keys::new_software_key("work laptop", "ssh-ed25519", blob_of("ssh-ed25519"), 5); }

TEST(SoftwareKeyRecord, NewRecordDefaults) {
  auto k = good();
  EXPECT_EQ(k.kind, records::SoftwareKeyKind::software);
  EXPECT_EQ(k.created_at, 5);
  EXPECT_EQ(k.updated_at, 5);
  EXPECT_FALSE(k.comment);
  EXPECT_EQ(k.confirm_policy, records::ConfirmPolicy::device_unlock());
  // Each call to good() makes a record with its own id.
  EXPECT_NE(k.id, good().id);
  EXPECT_TRUE(software_keys::validate_software_key(k));
}

TEST(SoftwareKeyRecord, ValidationTable) {
  struct Case {
    const char* what;
    std::function<void(records::SoftwareKey&)> change;
    const char* field;  // nullptr: accepted
  };
  // Two of the lambdas hold this string by reference, so it has to outlive the table.
  const std::string a255(255, 'a');
  // Limits are tested on both sides: 128 characters for a name, 30 to 3600 for a timed policy, 255
  // for an algorithm and 8192 bytes for a blob. The 15 taken off the blob sizes is the four-byte
  // length plus the 11 characters of "ssh-ed25519". The case with both a bad policy and an empty
  // algorithm fixes the order of the checks: the policy is reported first.
  const Case cases[] = {
      {"empty name", [](records::SoftwareKey& k) { k.name = ""; }, "name"},
      {"name of 128", [](records::SoftwareKey& k) { k.name = std::string(128, 'n'); }, nullptr},
      {"name of 129", [](records::SoftwareKey& k) { k.name = std::string(129, 'n'); }, "name"},
      {"name with space around", [](records::SoftwareKey& k) { k.name = " x"; }, "name"},
      {"timed 29", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::timed(29); }, "confirm_policy"},
      {"timed 30", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::timed(30); }, nullptr},
      {"timed 3600", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::timed(3600); }, nullptr},
      {"timed 3601", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::timed(3601); }, "confirm_policy"},
      {"every use", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::every_use(); }, nullptr},
      {"policy before algorithm", [](records::SoftwareKey& k) { k.confirm_policy = records::ConfirmPolicy::timed(1); k.algorithm = ""; }, "confirm_policy"},
      {"algorithm of 255", [&](records::SoftwareKey& k) { k.algorithm = a255; k.public_key = blob_of(a255); }, nullptr},
      {"algorithm of 256", [&](records::SoftwareKey& k) { k.algorithm = a255 + "a"; k.public_key = blob_of(a255 + "a"); }, "algorithm"},
      {"algorithm not ASCII", [](records::SoftwareKey& k) { k.algorithm = "ssh-\xc3\xa9"; k.public_key = blob_of(k.algorithm); }, "algorithm"},
      {"blob names another algorithm", [](records::SoftwareKey& k) { k.public_key = blob_of("ssh-rsa"); }, "public_key"},
      {"blob is only the name", [](records::SoftwareKey& k) { k.public_key = blob_of("ssh-ed25519", 0); }, "public_key"},
      {"blob of 8192", [](records::SoftwareKey& k) { k.public_key = blob_of("ssh-ed25519", 8192 - 15); }, nullptr},
      {"blob of 8193", [](records::SoftwareKey& k) { k.public_key = blob_of("ssh-ed25519", 8193 - 15); }, "public_key"},
      {"blob shorter than its length", [](records::SoftwareKey& k) { k.public_key = {0, 0, 0, 40, 's'}; }, "public_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh valid record for each case means that only the change under test can fail.
    auto k = good();
    c.change(k);
    auto r = software_keys::validate_software_key(k);
    if (!c.field) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), VaultError::invalid(c.field));
    }
  }
}

// The public-only copy needs a blob that decodes and encodes back the same.
TEST(SoftwareKeyRecord, PublicOnlyNeedsACanonicalBlob) {
  // A real Ed25519 blob: the name, then the 32-byte key as a string.
  auto k = good();
  // With no filler the blob is 15 bytes. The length and the key bring it to 4 + 11 + 4 + 32 = 51.
  k.public_key = blob_of("ssh-ed25519", 0);
  Bytes key{0, 0, 0, 32};
  key.insert(key.end(), 32, 0x42);
  k.public_key.insert(k.public_key.end(), key.begin(), key.end());
  auto pub = software_keys::public_only_record(k);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->kind, records::SoftwareKeyKind::software_public);
  EXPECT_EQ(pub->id, k.id);
  k.public_key.push_back(0);  // a trailing byte
  EXPECT_EQ(software_keys::public_only_record(k).error(), VaultError::invalid("public_key"));
  // The extra byte made it 52 bytes, so dropping two leaves 50, one short of the full key.
  k.public_key.resize(k.public_key.size() - 2);  // 31 bytes where 32 are announced
  EXPECT_EQ(software_keys::public_only_record(k).error(), VaultError::invalid("public_key"));
  // The blob is still broken here, yet the name is reported: the record's own checks come before
  // the blob is decoded.
  k.name = "";
  EXPECT_EQ(software_keys::public_only_record(k).error(), VaultError::invalid("name"));
}

TEST(SoftwareKeyRecord, FingerprintOfTheBlob) {
  auto k = good();
  auto fp = software_keys::sha256_fingerprint(k);
  // "SHA256:" is 7 characters. A 32-byte hash is 256 bits, which takes 43 base64 characters of 6
  // bits once the padding is left off.
  EXPECT_EQ(fp.size(), 7u + 43u);
  EXPECT_TRUE(fp.starts_with("SHA256:"));
  EXPECT_EQ(fp.find('='), std::string::npos);
  k.public_key = {};
  EXPECT_EQ(software_keys::sha256_fingerprint(k), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(ConfirmPolicyImport, WireForms) {
  using WP = records::WirePolicy;
  // Both ends of the range, 30 and 3600, are included.
  EXPECT_EQ((WP{WP::Timed{"timed", 3600}}.to_stored()), records::ConfirmPolicy::timed(3600));
  EXPECT_EQ((WP{WP::Timed{"timed", 30}}.to_stored()), records::ConfirmPolicy::timed(30));
  EXPECT_EQ((WP{WP::Plain{"every_use"}}.to_stored()), records::ConfirmPolicy::every_use());
  EXPECT_EQ((WP{WP::Plain{"device_unlock"}}.to_stored()), records::ConfirmPolicy::device_unlock());
  // Names are case-sensitive, and "timed" without a number is refused. A time out of range gives
  // no policy at all instead of the nearest allowed one.
  for (const auto& bad : {WP{WP::Timed{"Timed", 60}}, WP{WP::Timed{"timed", 29}}, WP{WP::Timed{"timed", 3601}},
                          WP{WP::Plain{"timed"}}, WP{WP::Plain{"Every_use"}}}) {
    EXPECT_EQ(bad.to_stored(), std::nullopt);
  }
}

}  // namespace
}  // namespace korvane::vault
