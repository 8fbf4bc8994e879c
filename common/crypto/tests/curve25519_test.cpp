/*
 * Checks X25519 key agreement and Ed25519 signatures against published vectors, against inputs
 * that must be refused, and, for X25519, against Python's cryptography package. Inputs are hex
 * strings decoded with unhex, and results are turned back into hex, so that a failed comparison
 * prints readable values. A result holds either a value or an error, so it is asserted before it
 * is dereferenced. The tests share no state and can run in any order.
 */
#include "common/crypto/curve25519.h"

#include <gtest/gtest.h>

#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

struct X25519Case {
  std::string scalar, u, out;
};

// RFC 7748 section 5.2 and the key agreement of section 6.1.
TEST(X25519, Rfc7748) {
  const X25519Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  // The last two rows are the two sides of one agreement: each private scalar meets the other
  // side's public value, so both rows expect the same 4a5d... output.
  for (const auto& c : cases) {
    auto k = x25519(unhex(c.scalar), unhex(c.u));
    ASSERT_TRUE(k);
    EXPECT_EQ(hex(*k), c.out);
  }
  // This scalar is the one of the third row, and its public key must be the u of the fourth row.
  // That ties key derivation to the exchange tested above.
  auto pub = x25519_public_key(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(pub);
  EXPECT_EQ(hex(*pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(X25519, SmallOrderPeerGivesRefusal) {
  auto kp = x25519_generate();
  ASSERT_TRUE(kp);
  // Points of small order, little-endian: 0, 1, one of order 8, and p - 1. X25519 clamps the
  // scalar to a multiple of 8, so the product is the all-zero value for every private key. That is
  // why a random key still gives a fixed outcome.
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    auto k = x25519(kp->private_key, unhex(u));
    ASSERT_FALSE(k) << u;
    // The code is checked as well as the failure, so a refusal for another reason, such as a wrong
    // length, does not pass.
    EXPECT_EQ(k.error().code, CryptoErrc::weak_shared_secret);
  }
  EXPECT_FALSE(x25519(Bytes(31), Bytes(32)));
}

// python cryptography as the second opinion: the same shared secret for a
// random pair, and the same refusal of the all-zero result.
TEST(X25519, AgreesWithPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  auto kp = x25519_generate();
  ASSERT_TRUE(kp);
  // Our public key goes in on standard input. The script answers with its raw private key and the
  // shared secret on one line, then with its verdict on an all-zero public key.
  auto r = test::python_run(
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey\n"
      "k = X25519PrivateKey.generate()\n"
      "peer = X25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[1] if len(sys.argv)>1 else input()))\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "raw = k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption())\n"
      "print(raw.hex(), k.exchange(peer).hex())\n"
      "try:\n"
      "  k.exchange(X25519PublicKey.from_public_bytes(bytes(32))); print('accepted')\n"
      "except ValueError: print('refused')\n",
      hex(kp->public_key) + "\n");
  ASSERT_EQ(r.status, 0) << r.output;
  auto sp = r.output.find(' ');
  // The private key is the text before the space, and the shared secret is the 64 hex digits (32
  // bytes) after it.
  Bytes their_priv = unhex(r.output.substr(0, sp));
  std::string their_k = r.output.substr(sp + 1, 64);
  // The script does not print its public key, so it is derived here from the private one. A wrong
  // derivation would show up as a different shared secret below.
  auto pub = x25519_public_key(their_priv);
  ASSERT_TRUE(pub);
  auto ours = x25519(kp->private_key, *pub);
  ASSERT_TRUE(ours);
  EXPECT_EQ(hex(*ours), their_k);
  EXPECT_NE(r.output.find("refused"), std::string::npos);
  EXPECT_FALSE(x25519(kp->private_key, Bytes(32)));
}

struct Ed25519Case {
  std::string seed, pub, msg, sig;
};

// RFC 8032 section 7.1, tests 1-3.
TEST(Ed25519, Rfc8032) {
  const Ed25519Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595"
       "bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb43"
       "02aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716"
       "ed28dc027beceea1ec40a"},
  };
  // Ed25519 signing is deterministic: the same seed and message give the same 64 bytes, so the
  // signature can be compared exactly and not just verified.
  for (const auto& c : cases) {
    Bytes seed = unhex(c.seed), msg = unhex(c.msg);
    auto pub = ed25519_public_key(seed);
    ASSERT_TRUE(pub);
    EXPECT_EQ(hex(*pub), c.pub);
    auto sig = ed25519_sign(seed, msg);
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex(*sig), c.sig);
    EXPECT_TRUE(ed25519_verify(*pub, msg, *sig));
    // One zero byte more makes another message. In the first row the empty message becomes a
    // single 00, which must not verify either.
    Bytes bad = msg;
    bad.push_back(0);
    EXPECT_FALSE(ed25519_verify(*pub, bad, *sig));
    // Byte 5 lies in the first half of the signature, the encoded point R; the S half stays as
    // signed.
    auto flipped = *sig;
    flipped[5] ^= 1;
    EXPECT_FALSE(ed25519_verify(*pub, msg, flipped));
  }
}

// A small-order public key (the identity) with R = identity, S = 0 passes a
// lax verifier for every message; it must not pass here.
TEST(Ed25519, ForgedSmallOrderSignatureRefused) {
  Bytes identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // Bytes 0-31 are R, the identity, and the 32 zeros added by resize are S. With the identity as
  // public key too, the equation S*B = R + h*A reads 0 = 0 for every hash h, so the equation alone
  // cannot reject this signature.
  Bytes sig = identity;
  sig.resize(64, 0);
  EXPECT_FALSE(ed25519_verify(identity, as_bytes("any message"), sig));
  EXPECT_FALSE(ed25519_verify(Bytes(31), {}, Bytes(64)));
}

}  // namespace
}  // namespace korvane::crypto
