/*
 * Tests the rules for patterns, record fields, comments and fingerprints of known hosts. The
 * helpers build a key blob and a bare record, so a case can break one rule while the rest of the
 * record stays valid. Fingerprints are compared both with a fixed value and with the output of a
 * real ssh-keygen.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/crypto/base64.h"
#include "testsupport/testsupport.h"
#include "vault/known_hosts/validate.h"

namespace korvane::vault {
namespace {

// The length goes into the last of four bytes, so names must stay under 256 bytes. For
// "ssh-ed25519" the blob has 4 + 11 + 32 = 47 bytes.
crypto::Bytes blob(std::string_view name, std::size_t extra = 32) {
  crypto::Bytes b = {0, 0, 0, static_cast<std::uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), extra, 7);
  return b;
}
records::KnownRecord rec(std::vector<std::string> pats, std::string type, crypto::Bytes key) {
  records::KnownRecord r;
  r.host_patterns = std::move(pats);
  r.key_type = std::move(type);
  r.public_key = std::move(key);
  return r;
}

TEST(KnownHosts, Patterns) {
  using V = std::vector<std::string>;
  // Sixteen equal patterns pass: the limit is on the count, and duplicates are allowed.
  EXPECT_TRUE(known_hosts::valid_patterns(V(16, "a.example")));
  EXPECT_FALSE(known_hosts::valid_patterns(V(17, "a.example")));
  EXPECT_FALSE(known_hosts::valid_patterns({}));
  EXPECT_FALSE(known_hosts::valid_patterns({"a,b"}));
  EXPECT_TRUE(known_hosts::valid_patterns({"a", "b"}));
  EXPECT_FALSE(known_hosts::valid_patterns({"a\tb"}));
  // The bytes c2 a0 are a no-break space, which counts as white space too. The literal is split
  // because b would otherwise be read as another hex digit.
  EXPECT_FALSE(known_hosts::valid_patterns({"a\xc2\xa0" "b"}));
  EXPECT_TRUE(known_hosts::valid_patterns({"!bad.example"}));
  EXPECT_FALSE(known_hosts::valid_patterns({"!"}));
  std::string hashed = "|1|" + crypto::base64_encode(crypto::Bytes(20, 1)) + "|" + crypto::base64_encode(crypto::Bytes(20, 2));
  EXPECT_TRUE(known_hosts::valid_patterns({hashed}));
  // A hashed pattern has to be the only one in its record.
  EXPECT_FALSE(known_hosts::valid_patterns({hashed, "other"}));
  EXPECT_FALSE(known_hosts::valid_patterns({"|1|AQ|AQ"}));  // not canonical: padding dropped
  EXPECT_FALSE(known_hosts::valid_patterns({"|1||" + crypto::base64_encode(crypto::Bytes(20, 2))}));  // no salt
  // The second bar ends the salt, so the hash part is "AQ==|", which is not Base64.
  EXPECT_FALSE(known_hosts::valid_patterns({"|1|AQ==|AQ==|"}));
  EXPECT_FALSE(known_hosts::valid_patterns({"|2|AQ==|AQ=="}));
  EXPECT_FALSE(known_hosts::valid_patterns({"|1|"}));
}

TEST(KnownHosts, RecordFields) {
  EXPECT_TRUE(known_hosts::validate_record(rec({"h"}, "ssh-ed25519", blob("ssh-ed25519"))));
  // The blob is well formed, but the name inside it is not the record's key type.
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh-ed25519", blob("ssh-rsa"))).error(),
            VaultError::invalid("public_key"));
  // These 15 bytes pass the size check, so it is the reading of the name that must refuse a blob
  // with nothing after it.
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh-ed25519", blob("ssh-ed25519", 0))).error(),
            VaultError::invalid("public_key"));
  // The size is 4 + 11 + 8178 = 8193 bytes, one above the limit.
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh-ed25519", blob("ssh-ed25519", 8193 - 15))).error(),
            VaultError::invalid("public_key"));
  // The blob carries the same name, so only the rule against white space in the type can fail.
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh ed25519", blob("ssh ed25519"))).error(),
            VaultError::invalid("key_type"));
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh-\xc3\xa9" "d", blob("ssh-\xc3\xa9" "d"))).error(),
            VaultError::invalid("key_type"));
  EXPECT_EQ(known_hosts::validate_record(rec({"h"}, "ssh-ed25519", {0, 0, 0})).error(),
            VaultError::invalid("public_key"));
  EXPECT_EQ(known_hosts::validate_record(rec({}, "ssh-ed25519", blob("ssh-ed25519"))).error(),
            VaultError::invalid("host_patterns"));
}

// The fingerprint matches what ssh-keygen prints for the same key.
TEST(KnownHosts, FingerprintMatchesSshKeygen) {
  auto keygen = testsupport::find_program("ssh-keygen");
  KORVANE_REQUIRE_PEER(keygen, "ssh-keygen");
  testsupport::TempDir d;
  // The empty passphrase keeps ssh-keygen from prompting.
  auto gen = testsupport::run({keygen->string(), "-q", "-t", "ed25519", "-N", "", "-f", (d / "k").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  std::ifstream in(d / "k.pub");
  std::string type, b64;
  in >> type >> b64;
  auto key = *crypto::base64_decode(b64);
  auto fp = testsupport::run({keygen->string(), "-l", "-E", "sha256", "-f", (d / "k.pub").string()});
  ASSERT_EQ(fp.status, 0);
  // The tool prints the key size and a comment around the fingerprint, so the test searches within
  // its output.
  EXPECT_NE(fp.output.find(known_hosts::fingerprint(rec({"h"}, type, key))), std::string::npos) << fp.output;
}

TEST(KnownHosts, FingerprintOfAnEmptyBlob) {
  auto fp = known_hosts::fingerprint(rec({"h"}, "ssh-ed25519", {}));
  // A digest of 32 bytes encodes to 44 Base64 characters ending in one "=", and dropping that
  // leaves 43.
  EXPECT_EQ(fp, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(fp.size(), 7u + 43u);
}

TEST(KnownHosts, Comment) {
  std::string accented;
  for (int i = 0; i < 256; ++i) accented += "é";
  // The limit counts characters and not bytes: 256 two-byte letters pass, and one more character
  // fails.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {accented, true},  // 256 characters, 512 bytes
      {accented + "e", false},
      {std::string(256, 'a'), true},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085
      {"a\xc2\xa0", true},   // U+00A0, just past the refused range
      {"\xff", false},
  };
  for (const auto& [comment, valid] : cases) EXPECT_EQ(known_hosts::valid_comment(comment), valid) << comment;
}

}  // namespace
}  // namespace korvane::vault
