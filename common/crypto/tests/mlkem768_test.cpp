/*
 * Checks ML-KEM-768 and the Keccak functions beneath it, from the hash vectors up to agreement
 * with Python's implementation. The accumulated tests hash the results of many deterministic runs
 * into one value, so a single wrong byte in any run changes the end result. The others check which
 * inputs are refused, that parsed keys behave like the stateless functions, and that a changed
 * ciphertext gives the rejection key. The accumulated tests share one global switch, which has to
 * be on again after the test that turns it off.
 */
#include "common/crypto/mlkem768.h"
#include "testsupport/crypto/mlkem768_encaps.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto/keccak.h"
#include "common/crypto/keccak_x4.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

TEST(Keccak, Sha3AndShakeVectors) {
  EXPECT_EQ(hex(sha3_256(as_bytes("abc"))), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(hex(sha3_512(as_bytes("abc"))),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf4"
            "08d5a56592f8274eec53f0");
  Bytes out(32);
  shake256({}, out);
  EXPECT_EQ(hex(out), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
  Keccak s = shake128();
  // finish() ends the input and must come before the first squeeze. Nothing was absorbed, so this
  // is SHAKE-128 of the empty message.
  s.finish();
  s.squeeze(out);
  EXPECT_EQ(hex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  // Long input across several blocks, absorbed in pieces.
  std::string big(1000, 'a');
  // SHA3-256 put together by hand: a rate of 136 bytes and the SHA-3 domain byte 0x06, so the
  // result can be compared with sha3_256.
  Keccak k(136, 0x06);
  // 135 bytes leave the first block one byte short. The second call must complete it and then
  // carry on over block borders: 1000 bytes are seven full blocks and 48 bytes.
  k.absorb(as_bytes(big.substr(0, 135)));
  k.absorb(as_bytes(big.substr(135)));
  k.finish();
  Bytes d(32);
  k.squeeze(d);
  auto ref = sha3_256(as_bytes(big));
  EXPECT_EQ(d, Bytes(ref.begin(), ref.end()));
}

// The accumulated known-answer test: a SHAKE-128 stream drives keygen,
// encapsulation and a random ciphertext; a second SHAKE-128 absorbs the
// results, including the implicit-rejection key.
std::string accumulated(int iterations) {
  // src is finished at once and only squeezed, while acc only absorbs until the loop is over.
  Keccak src = shake128();
  src.finish();
  Keccak acc = shake128();
  std::uint8_t seed[64], m[32], junk[mlkem768::ciphertext_size];
  std::uint8_t ek[mlkem768::public_key_size], dk[mlkem768::secret_key_size], ct[mlkem768::ciphertext_size];
  std::uint8_t k[32], k2[32], kr[32];
  for (int i = 0; i < iterations; ++i) {
    // Seed, message and junk are consecutive pieces of one stream, 64 + 32 + 1088 bytes per
    // iteration. Another order or size would shift all later inputs and change the final value.
    src.squeeze(seed);
    src.squeeze(m);
    src.squeeze(junk);
    // The two halves of the seed are separate inputs: the first generates the key pair, the second
    // is the secret used for rejection keys.
    mlkem768::keygen_internal(seed, seed + 32, ek, dk);
    mlkem768::encaps_internal(ek, m, ct, k);
    mlkem768::decaps_internal(dk, ct, k2);
    // The returned text can never equal a hex digest, so the caller's comparison fails and prints
    // the iteration.
    if (std::memcmp(k, k2, 32) != 0) return "decapsulation mismatch at " + std::to_string(i);
    // Random bytes are practically never a valid ciphertext for this key, so kr is the rejection
    // key. Decapsulation reports no error for it.
    mlkem768::decaps_internal(dk, junk, kr);
    // The order of these four is part of the expected value. The secret key is not absorbed
    // itself, but kr depends on it.
    acc.absorb(ek);
    acc.absorb(ct);
    acc.absorb(k);
    acc.absorb(kr);
  }
  acc.finish();
  Bytes out(32);
  acc.squeeze(out);
  return hex(out);
}

TEST(MlKem768, Accumulated100) {
  EXPECT_EQ(accumulated(100), "1114b1b6699ed191734fa339376afa7e285c9e6acf6ff0177d346696ce564415");
}

// Both matrix expansions: the four-way Keccak (when the CPU has AVX2) and
// the one-state path.
TEST(MlKem768, Accumulated100WithoutFourWayKeccak) {
  g_keccak_x4_enabled = false;
  std::string one_state = accumulated(100);
  // Switched back on before the comparison, so that later tests use the four-way path again
  // whatever the result. accumulated() makes no assertion of its own, so this line is reached even
  // on a mismatch.
  g_keccak_x4_enabled = true;
  EXPECT_EQ(one_state, "1114b1b6699ed191734fa339376afa7e285c9e6acf6ff0177d346696ce564415");
}

#if KORVANE_KECCAK_X4
TEST(Keccak, FourWayMatchesOneState) {
  if (!keccak_x4_available()) GTEST_SKIP() << "no AVX2 here";
  // The four-way form keeps word i of all four states side by side, which fills one 256-bit AVX2
  // register and explains the alignment. The one-state copy has its indexes the other way round.
  alignas(32) std::uint64_t x4[25][4];
  std::uint64_t one[4][25];
  // The factor i * 4 + k + 1 runs from 1 to 100 without repeats, so every word of every state
  // starts with a different value, and states or words that get mixed up are noticed.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 25; ++i) one[k][i] = x4[i][k] = 0x9e3779b97f4a7c15ULL * std::uint64_t(i * 4 + k + 1);
  // The output of one round is the input of the next, so later rounds run on well-mixed states.
  for (int round = 0; round < 3; ++round) {
    keccak_f1600_x4(x4);
    for (int k = 0; k < 4; ++k) {
      keccak_f1600(one[k]);
      for (int i = 0; i < 25; ++i) ASSERT_EQ(x4[i][k], one[k][i]) << k << " " << i;
    }
  }
}
#endif

TEST(MlKem768, Accumulated10000) {
  EXPECT_EQ(accumulated(10000), "8a518cc63da366322a8e7a818c7a0d63483cb3528d34a4cf42f35d5ad73f22fc");
}

// The long form, run by hand (--gtest_also_run_disabled_tests, ideally in an
// optimised build): the published value for a million iterations.
TEST(MlKem768, DISABLED_Accumulated1000000) {
  EXPECT_EQ(accumulated(1000000), "424bf8f0e8ae99b78d788a6e2e8e9cdaf9773fc0c08a6f433507cb559edfd0f0");
}

TEST(MlKem768, InputChecks) {
  auto kp = mlkem768::generate();
  ASSERT_TRUE(kp);
  EXPECT_TRUE(mlkem768::check_public_key(kp->public_key));
  EXPECT_TRUE(mlkem768::check_secret_key(kp->secret_key));
  Bytes unreduced = kp->public_key;
  // Coefficients are packed as 12 bits, with the low eight in byte 0 and the high four in the low
  // nibble of byte 1. The first one becomes 0xfff = 4095, above the largest allowed value, 3328.
  unreduced[0] = 0xff;  // first coefficient 0x?ff with high nibble set below
  unreduced[1] |= 0x0f;
  EXPECT_FALSE(mlkem768::check_public_key(unreduced));
  EXPECT_FALSE(mlkem768::encapsulate(unreduced));
  // One byte short of the 1184-byte public key. The ciphertext and the seed below are also one
  // byte short, of 1088 and 64.
  EXPECT_FALSE(mlkem768::encapsulate(std::span(kp->public_key).first(1183)));
  SecretBytes bad = kp->secret_key.clone();
  // The public key takes up bytes 1152 to 2335 of the secret key, and its hash is stored behind
  // it. After this change the stored hash no longer fits.
  bad[1500] ^= 1;  // inside the embedded public key
  EXPECT_FALSE(mlkem768::check_secret_key(bad));
  EXPECT_FALSE(mlkem768::decapsulate(kp->secret_key, Bytes(1087)));
  EXPECT_FALSE(mlkem768::keygen_from_seed(Bytes(63)));

  auto e = mlkem768::encapsulate(kp->public_key);
  ASSERT_TRUE(e);
  auto k = mlkem768::decapsulate(kp->secret_key, e->ciphertext);
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->equals(e->shared_secret));
  // A changed ciphertext gives the rejection key J(z || c), not an error.
  Bytes ct = e->ciphertext;
  ct[10] ^= 1;
  auto rej = mlkem768::decapsulate(kp->secret_key, ct);
  ASSERT_TRUE(rej);
  EXPECT_FALSE(rej->equals(e->shared_secret));
  // z is the last 32 bytes of the secret key, and J is SHAKE-256 with 32 bytes of output.
  // Computing it here shows that the rejection key is the prescribed one and not just some
  // different key.
  Bytes zc(kp->secret_key.span().last(32).begin(), kp->secret_key.span().last(32).end());
  zc.insert(zc.end(), ct.begin(), ct.end());
  Bytes j(32);
  shake256(zc, j);
  EXPECT_TRUE(rej->equals(j));
}

// Parsed keys give the same results as the stateless functions.
TEST(MlKem768, ParsedKeysMatchStatelessForm) {
  auto kp = mlkem768::generate();
  ASSERT_TRUE(kp);
  auto ek = mlkem768::EncapsulationKey::parse(kp->public_key);
  auto dk = mlkem768::DecapsulationKey::parse(kp->secret_key);
  ASSERT_TRUE(ek && dk);
  EXPECT_EQ(Bytes(dk->public_key().begin(), dk->public_key().end()), kp->public_key);
  std::uint8_t m[32] = {1, 2, 3}, ct1[mlkem768::ciphertext_size], ct2[mlkem768::ciphertext_size], k1[32], k2[32];
  // With a fixed m encapsulation has no randomness left, so both forms must give identical
  // ciphertexts and secrets.
  mlkem768::encaps_internal(kp->public_key.data(), m, ct1, k1);
  ek->encapsulate_internal(m, ct2, k2);
  EXPECT_EQ(0, std::memcmp(ct1, ct2, sizeof ct1));
  EXPECT_EQ(0, std::memcmp(k1, k2, 32));
  // -1 leaves the ciphertext intact; the others change its first byte, one inside, and the last of
  // its 1088. Both forms must agree in each case, and their key equals k1 only for the intact one.
  for (int flip : {-1, 0, 700, 1087}) {
    Bytes ct(ct1, ct1 + sizeof ct1);
    if (flip >= 0) ct[std::size_t(flip)] ^= 0x10;
    auto a = mlkem768::decapsulate(kp->secret_key, ct);
    auto b = dk->decapsulate(ct);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->equals(*b));
    EXPECT_EQ(flip < 0, a->equals({k1, 32}));
  }
  auto e = ek->encapsulate();
  ASSERT_TRUE(e);
  auto k = dk->decapsulate(e->ciphertext);
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->equals(e->shared_secret));
  SecretBytes bad = kp->secret_key.clone();
  // Byte 1400 is within the embedded public key, so parsing must notice that it no longer fits its
  // stored hash.
  bad[1400] ^= 1;
  EXPECT_FALSE(mlkem768::DecapsulationKey::parse(bad));
  Bytes badpub = kp->public_key;
  badpub[1] |= 0x0f;
  badpub[0] = 0xff;
  EXPECT_FALSE(mlkem768::EncapsulationKey::parse(badpub));
}

// python cryptography (OpenSSL's ML-KEM) in both directions, from the same seed.
TEST(MlKem768, AgreesWithPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  Bytes seed(64);
  // The cast keeps the low eight bits: i = 63 gives 444, stored as 188.
  for (int i = 0; i < 64; ++i) seed[std::size_t(i)] = std::uint8_t(i * 7 + 3);
  auto kp = mlkem768::keygen_from_seed(seed);
  ASSERT_TRUE(kp);
  auto ours = mlkem768::encapsulate(kp->public_key);
  ASSERT_TRUE(ours);
  // The script rebuilds the key pair from the seed and prints five lines: the public key, the
  // secret from our ciphertext, its own secret, its own ciphertext, and the key it gets for that
  // ciphertext with one bit changed.
  auto r = test::python_run(
      "from cryptography.hazmat.primitives.asymmetric import mlkem\n"
      "seed, ct = input().split()\n"
      "k = mlkem.MLKEM768PrivateKey.from_seed_bytes(bytes.fromhex(seed))\n"
      "print(k.public_key().public_bytes_raw().hex())\n"
      "print(k.decapsulate(bytes.fromhex(ct)).hex())\n"
      "ss, c = k.public_key().encapsulate()\n"
      "print(ss.hex()); print(c.hex())\n"
      "bad = bytearray(c); bad[0] ^= 1\n"
      "print(k.decapsulate(bytes(bad)).hex())\n",
      hex(seed) + " " + hex(ours->ciphertext) + "\n");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at newlines and also takes the last piece, which has none after it. A newline at the
  // end of the output would add an empty sixth line and fail the count below.
  while (start <= r.output.size()) {
    auto nl = r.output.find('\n', start);
    if (nl == std::string::npos) nl = r.output.size();
    lines.push_back(r.output.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], hex(kp->public_key));
  EXPECT_EQ(lines[1], hex(ours->shared_secret));
  auto theirs = mlkem768::decapsulate(kp->secret_key, unhex(lines[3]));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(hex(*theirs), lines[2]);
  // The same bit as in the script. The rejection key depends on z from the seed and on the
  // ciphertext, so equality shows that both sides derive z alike and reject in the same way.
  Bytes bad = unhex(lines[3]);
  bad[0] ^= 1;
  auto rej = mlkem768::decapsulate(kp->secret_key, bad);
  ASSERT_TRUE(rej);
  EXPECT_EQ(hex(*rej), lines[4]);
}

}  // namespace
}  // namespace korvane::crypto
