/*
 * Checks the digests, HMAC, HKDF and the constant-time comparison against published vectors. Each
 * primitive with a one-call form and a stepwise form is run through both, which must agree with
 * the vector and so with each other. The streaming objects are used for several rounds without
 * being rebuilt, because callers may rely on final() making them ready for the next message.
 */
#include "common/crypto/hash.h"

#include <gtest/gtest.h>

#include "common/crypto/ct.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

struct DigestCase {
  HashAlg alg;
  std::string msg;
  std::string digest;
};

TEST(Hash, PublishedDigests) {
  // 56 bytes: with the 0x80 marker and the 8-byte length SHA-1 and SHA-256 need 65, one more than
  // a 64-byte block holds, so the padding runs into a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const DigestCase cases[] = {
      {HashAlg::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlg::sha1, two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashAlg::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlg::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashAlg::sha256, two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {HashAlg::sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {HashAlg::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(hash(c.alg, as_bytes(c.msg))), c.digest) << c.msg;
    // Streaming in odd pieces, twice with the same context.
    Hasher h(c.alg);
    // The second round gives the right digest only if final() puts the context back to its
    // starting state. For the empty message no update is made at all.
    for (int round = 0; round < 2; ++round) {
      // substr cuts the last piece short, so "abc" is one piece of three bytes and the 56-byte
      // message is eight pieces of seven. The temporary string lives until update has returned.
      for (std::size_t i = 0; i < c.msg.size(); i += 7) h.update(as_bytes(c.msg.substr(i, 7)));
      EXPECT_EQ(hex(h.final()), c.digest);
    }
  }
  // The rows are picked by position: 0, 2, 5 and 6 are the "abc" rows of SHA-1, SHA-256, SHA-384
  // and SHA-512. A row inserted in the table shifts these indexes.
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), cases[2].digest);
  EXPECT_EQ(hex(sha1(as_bytes("abc"))), cases[0].digest);
  EXPECT_EQ(hex(sha384(as_bytes("abc"))), cases[5].digest);
  EXPECT_EQ(hex(sha512(as_bytes("abc"))), cases[6].digest);
}

TEST(Hash, CopyForksTheRunningState) {
  Hasher a(HashAlg::sha256);
  a.update(as_bytes("ab"));
  // Both contexts have taken in "ab" here. From now on b must end as "abc" and a as "abx"; state
  // shared between them would spoil at least one digest.
  Hasher b = a;
  b.update(as_bytes("c"));
  a.update(as_bytes("x"));
  EXPECT_EQ(hex(b.final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(a.final()), hex(sha256(as_bytes("abx"))));
}

struct HmacCase {
  HashAlg alg;
  std::string key_hex, data, mac;
};

// RFC 2202 (SHA-1) and RFC 4231 (SHA-256/512) test cases 2 and 6 (a key
// longer than the block).
TEST(Hmac, PublishedVectors) {
  // The key is written in hex, so 262 letters 'a' are 131 bytes of 0xaa. That is longer than the
  // 64-byte block of SHA-256 and the 128-byte block of SHA-512, and HMAC then hashes the key
  // first. The SHA-1 row does the same with 80 bytes.
  const std::string long_key(131 * 2, 'a');
  const std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
  const HmacCase cases[] = {
      {HashAlg::sha1, "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {HashAlg::sha1, std::string(80 * 2, 'a'), big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {HashAlg::sha256, "4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HashAlg::sha256, long_key, big, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HashAlg::sha512, "4a656665", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdca"
       "eab1a34d4a6b4b636e070a38bce737"},
      {HashAlg::sha512, long_key, big,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295"
       "e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases) {
    Bytes key = unhex(c.key_hex);
    EXPECT_EQ(hex(hmac(c.alg, key, as_bytes(c.data))), c.mac);
    // The key is given once. Each final() must return the object to its keyed state, not to an
    // unkeyed one, or the second round fails.
    Hmac m(c.alg, key);
    for (int round = 0; round < 3; ++round) {  // reused per message, as per packet
      // Splitting after five bytes needs data of at least that length, since substr(5) throws on a
      // shorter string. A new row has to keep to this.
      m.update(as_bytes(c.data.substr(0, 5)));
      m.update(as_bytes(c.data.substr(5)));
      EXPECT_EQ(hex(m.final()), c.mac);
    }
  }
}

struct HkdfCase {
  std::string ikm, salt, info, prk, okm;
};

// RFC 5869 test cases 1-3 (SHA-256).
TEST(Hkdf, Rfc5869) {
  const HkdfCase cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132"
       "333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f9091"
       "92939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1"
       "e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da32"
       "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    Bytes ikm = unhex(c.ikm), salt = unhex(c.salt), info = unhex(c.info);
    // Here the salt comes before the key material, while hkdf() below takes the key material
    // first. Both are plain bytes, so the compiler does not notice a swap.
    SecretBytes prk = hkdf_extract(HashAlg::sha256, salt, ikm);
    EXPECT_EQ(hex(prk), c.prk);
    // Two hex digits make a byte: the first row's 84 digits ask for 42 bytes, more than one
    // 32-byte block and not a multiple of it.
    auto okm = hkdf_expand(HashAlg::sha256, prk, info, c.okm.size() / 2);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm), c.okm);
    // The one-call form must equal extract followed by expand.
    auto one = hkdf(HashAlg::sha256, ikm, salt, info, c.okm.size() / 2);
    ASSERT_TRUE(one);
    EXPECT_EQ(hex(*one), c.okm);
  }
  // Without a length the result is 32 bytes. HKDF output of a shorter length is the start of the
  // longer one, so the first 64 hex digits of the row are the expected value.
  EXPECT_EQ(hex(hkdf_sha256(unhex(cases[0].ikm), unhex(cases[0].salt), unhex(cases[0].info))),
            cases[0].okm.substr(0, 64));
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes. One
  // more is refused, and exactly 8160 is still allowed.
  EXPECT_FALSE(hkdf_expand(HashAlg::sha256, Bytes(32), {}, 255 * 32 + 1));
  EXPECT_TRUE(hkdf_expand(HashAlg::sha256, Bytes(32), {}, 255 * 32));
}

TEST(ConstantTime, Compare) {
  // c differs from a only in the last byte, and d is a prefix of a, so a comparison that stops at
  // the shorter length would wrongly accept d.
  Bytes a = unhex("010203"), b = unhex("010203"), c = unhex("010204"), d = unhex("0102");
  EXPECT_TRUE(ct_eq(a, b));
  EXPECT_FALSE(ct_eq(a, c));
  EXPECT_FALSE(ct_eq(a, d));
  EXPECT_TRUE(ct_eq({}, {}));
}

}  // namespace
}  // namespace korvane::crypto
