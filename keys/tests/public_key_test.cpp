/*
 * Checks public keys in both their forms, the binary blob and the one-line text, by taking each
 * through decode and encode and comparing the results. The tests that start with REQUIRE_KEYGEN
 * compare lines, bit counts and fingerprints with what an external key tool writes or prints,
 * while the others work on keys made in the process. The last test feeds damaged blobs and lines
 * and mostly pins the exact error kind, so a change in the order of the decoder's checks can show
 * up here.
 */
#include <gtest/gtest.h>

#include "common/crypto/base64.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "keys/tests/keygen.h"

namespace korvane::keys {
namespace {

using namespace test;

TEST(PublicKey, OracleKeysRoundTripAndFingerprintsAgree) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  for (const auto& spec : key_specs()) {
    SCOPED_TRACE(spec.name);
    fs::path priv = make_key(dir.path(), spec, "", "", "me@host with space");
    std::string line = first_line(read_file(priv.string() + ".pub"));
    auto parsed = parse_public_key_line(line);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->comment, "me@host with space");
    // Byte for byte the same line back.
    EXPECT_EQ(format_public_key_line(*parsed), line);
    // The blob is the second field, and its end must be searched for because the comment has
    // spaces of its own. In "ssh-rsa AAAA me@host" the spaces are at 7 and 12, so the field starts
    // at 8 and is 12 - 7 - 1 = 4 characters long.
    auto blob = crypto::base64_decode(line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1));
    ASSERT_TRUE(blob);
    EXPECT_EQ(encode_public_key(parsed->key), *blob);

    auto sha = keygen({"-l", "-E", "sha256", "-f", priv.string() + ".pub"}).output;
    // "BITS FINGERPRINT COMMENT (TYPE)"
    EXPECT_EQ(sha.substr(0, sha.find(' ')), std::to_string(parsed->key.bits()));
    // The spaces on both sides make this match a whole field, so a fingerprint that is only part
    // of a longer word would not pass.
    EXPECT_NE(sha.find(" " + fingerprint(parsed->key) + " "), std::string::npos) << sha;
  }
}

TEST(PublicKey, DsaIsReadOnly) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  fs::path priv = make_key(dir.path(), {"dsa", "dsa", 0}, "", "", "dsa@old");
  std::string line = first_line(read_file(priv.string() + ".pub"));
  auto k = parse_public_key_line(line);
  ASSERT_TRUE(k) << k.error().message;
  EXPECT_EQ(k->key.type, KeyType::dsa);
  EXPECT_EQ(k->key.bits(), 1024u);
  EXPECT_EQ(format_public_key_line(*k), line);
  auto sha = keygen({"-l", "-f", priv.string() + ".pub"}).output;
  EXPECT_NE(sha.find(fingerprint(k->key)), std::string::npos);
  // The private file reads, but the key never signs.
  auto pk = parse_openssh_private(read_file(priv));
  ASSERT_TRUE(pk) << pk.error().message;
  EXPECT_EQ(pk->public_key, k->key);
  EXPECT_EQ(pk->sign(as_bytes("x")).error().kind, KeysErrc::unsupported_type);
}

TEST(PublicKey, SecurityKeyBlobsCarryTheApplication) {
  // Nothing is signed in this half of the test, so a 32-byte value without a private key is
  // enough.
  std::array<std::uint8_t, 32> raw{};
  raw[0] = 7;
  auto ed = security_key_public(KeyType::sk_ed25519, raw, "ssh:korvane");
  ASSERT_TRUE(ed);
  auto back = decode_public_key(encode_public_key(*ed));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->application, "ssh:korvane");
  EXPECT_EQ(back->algorithm(), "sk-ssh-ed25519@openssh.com");

  auto p = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(p);
  auto ec = security_key_public(KeyType::sk_ecdsa, p->public_key.ec_point, "ssh:");
  ASSERT_TRUE(ec);
  EXPECT_EQ(decode_public_key(encode_public_key(*ec)).value(), *ec);
  EXPECT_FALSE(security_key_public(KeyType::sk_ecdsa, raw, "ssh:"));  // not a point
  // The same bytes were accepted above as sk_ed25519, so here it is the plain key type that gets
  // refused.
  EXPECT_FALSE(security_key_public(KeyType::ed25519, raw, "ssh:"));
}

TEST(PublicKey, OracleReadsSecurityKeyLines) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  auto p = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(p);
  auto ec = security_key_public(KeyType::sk_ecdsa, p->public_key.ec_point, "ssh:test");
  ASSERT_TRUE(ec);
  write_file(dir / "sk.pub", format_public_key_line(*ec, "sk") + "\n");
  auto out = keygen({"-l", "-f", (dir / "sk.pub").string()}).output;
  EXPECT_NE(out.find(fingerprint(*ec)), std::string::npos) << out;
  EXPECT_NE(out.find("(ECDSA-SK)"), std::string::npos) << out;
}

TEST(PublicKey, DecodingRefusesWhatIsNotExactlyOneKey) {
  auto k = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(k);
  Bytes blob = encode_public_key(k->public_key);
  Bytes extra = blob;
  extra.push_back(0);
  EXPECT_EQ(decode_public_key(extra).error().kind, KeysErrc::trailing_bytes);
  Bytes cut(blob.begin(), blob.end() - 1);
  // The last length prefix still promises 32 bytes while 31 are left, which counts as truncation
  // and not as a bad key.
  EXPECT_EQ(decode_public_key(cut).error().kind, KeysErrc::invalid_encoding);
  // A string length over 1048575 bytes.
  Bytes huge{0x00, 0x10, 0x00, 0x00};
  // The prefix reads as 0x00100000 = 1048576, one more than max_string. The reader checks the
  // limit before it looks for the payload, so the answer is too_long although no byte follows.
  EXPECT_EQ(decode_public_key(huge).error().kind, KeysErrc::too_long);
  // Unknown algorithm; ECDSA point off the curve; name/blob mismatch in a line.
  Bytes foo;
  // Only the name is written. Getting unsupported_type shows that the name is judged before an
  // absent key field could be reported as truncation.
  wire::Writer(foo).string("ssh-foo");
  EXPECT_EQ(decode_public_key(foo).error().kind, KeysErrc::unsupported_type);
  auto ec = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(ec);
  PublicKey bad = ec->public_key;
  // Byte 10 lies inside the X coordinate, after the 0x04 prefix. The length and prefix stay right,
  // so only a check against the curve can refuse this point.
  bad.ec_point[10] ^= 1;
  EXPECT_EQ(decode_public_key(encode_public_key(bad)).error().kind, KeysErrc::invalid_key);
  std::string line = format_public_key_line(k->public_key);
  // The substring keeps its leading space, so the line reads "ssh-rsa", a space and a blob whose
  // inner name is still ssh-ed25519.
  EXPECT_FALSE(parse_public_key_line("ssh-rsa" + line.substr(line.find(' '))));
  EXPECT_FALSE(parse_public_key_line("ssh-ed25519"));
  EXPECT_FALSE(parse_public_key_line("ssh-ed25519 !!!"));
  // Non-canonical mpint (an extra leading zero) in an RSA key.
  auto rsa = generate_private_key(KeyType::rsa, 2048);
  ASSERT_TRUE(rsa);
  Bytes padded;
  wire::Writer r(padded);
  r.string("ssh-rsa");
  // This is 65537 with a zero byte it doesn't need, since 0x01 has its top bit clear. It goes out
  // through string() because mpint() would strip that zero and write a valid number.
  Bytes e{0x00, 0x01, 0x00, 0x01};
  r.string(e);
  r.mpint(rsa->public_key.rsa_n);
  EXPECT_EQ(decode_public_key(padded).error().kind, KeysErrc::invalid_encoding);
}

}  // namespace
}  // namespace korvane::keys
