/*
 * Checks the base64 and base64url codecs, Argon2id key derivation and the normalisation of
 * passwords. Decoders are tested mostly by what they refuse, and normalisation by its output and
 * by the reason for a refusal. Argon2id is compared with a reference vector, with Python's
 * implementation, and with itself when it works in memory mapped ahead. Each test builds its own
 * inputs.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "common/crypto/argon2id.h"
#include "common/crypto/base64.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> std_cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, enc] : std_cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), enc);
    auto d = base64_decode(enc);
    ASSERT_TRUE(d) << enc;
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
    // The URL form is the standard one without padding: "Zg==" becomes "Zg". This shortcut holds
    // only because none of these encodings contains + or /.
    std::string url = enc;
    while (!url.empty() && url.back() == '=') url.pop_back();
    EXPECT_EQ(base64url_encode(as_bytes(plain)), url);
    auto u = base64url_decode(url);
    ASSERT_TRUE(u) << url;
    EXPECT_EQ(std::string(u->begin(), u->end()), plain);
  }
  // The bits of fb ff split into the values 62, 63 and 60. The first two are where the alphabets
  // differ (+ and / against - and _), and 60 is '8' in both.
  Bytes odd = unhex("fbff");
  EXPECT_EQ(base64_encode(odd), "+/8=");
  EXPECT_EQ(base64url_encode(odd), "-_8");
}

TEST(Base64, StrictDecoding) {
  // The rows cover foreign characters, whitespace, missing padding, leftover bits that are not
  // zero, the other alphabet, and data after padding. For "Zh==", h is 33 (100001), whose low four
  // bits belong to no byte and must be 0; in "Zg==", g is 32 and passes.
  for (const char* bad : {"Zm9v!", "Zm 9v", "Zm9v\n", "Zg=", "Zg", "Zh==", "Zm9=", "Zm9vY", "-_8=", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  // Bytes of 0x80 and above (which libsodium 1.0.18 decodes as digits).
  EXPECT_FALSE(base64_decode("Zm8v\x92mFy"));
  // The escape ends before m, which is no hex digit, so the string holds the single byte 0x80 in
  // that place.
  EXPECT_FALSE(base64url_decode("Zm8v\x80mFy"));
  // In the URL form padding itself is an error. "Zm9vY" and "a" leave one character over, whose 6
  // bits cannot fill a byte.
  for (const char* bad : {"Zg==", "Zg=", "Zh", "Zm9", "+/8", "Zm9vY", "Zm 9v", "Zm9v\n", "-_9", "a"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  EXPECT_TRUE(base64url_decode("Zm8"));
  EXPECT_TRUE(base64_decode_secret("Zm9v"));
}

TEST(Argon2id, ReferenceVectorAndParameters) {
  // The reference implementation's Argon2id v0x13 vector (m = 64 MiB, t = 2, p = 1).
  auto k = argon2id(as_bytes("password"), as_bytes("somesalt"), {65536, 2, 1});
  ASSERT_TRUE(k);
  EXPECT_EQ(hex(*k), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
  // Zero passes are refused, and so is the five-byte salt: Argon2 implementations ask for at least
  // 8 bytes, which "somesalt" just meets.
  EXPECT_FALSE(argon2id(as_bytes("password"), as_bytes("somesalt"), {65536, 0, 1}));
  EXPECT_FALSE(argon2id(as_bytes("password"), as_bytes("short"), {65536, 1, 1}));
}

// A hash in memory mapped ahead gives the same key, and leaves no block of
// its work behind; memory too small for the parameters is not used.
TEST(Argon2id, InMemoryMappedAheadSameKeyAndWipedAfter) {
  // The parameters are memory in KiB, passes and lanes, so this maps room for 19456 KiB (19 MiB).
  auto memory = Argon2Memory::map({19456, 2, 4});
  ASSERT_TRUE(memory);
  const Bytes salt = unhex("000102030405060708090a0b0c0d0e0f");
  auto plain = argon2id(as_bytes("correct horse battery"), salt, {19456, 2, 4});
  ASSERT_TRUE(plain);
  // The second round shows that the same region can be lent again after a hash has used and wiped
  // it.
  for (int round = 0; round < 2; ++round) {
    // Marked, so an untouched region does not pass for a wiped one.
    std::memset(const_cast<std::uint8_t*>((*memory)->data()), 0x5a, (*memory)->size());
    auto lent = argon2id(as_bytes("correct horse battery"), salt, {19456, 2, 4}, 32, memory->get());
    ASSERT_TRUE(lent);
    EXPECT_EQ(hex(*lent), hex(*plain)) << round;
    const auto* p = (*memory)->data();
    // The whole mapping is scanned, up to its full size, so the 0x5a marks must be gone
    // everywhere.
    EXPECT_TRUE(std::all_of(p, p + (*memory)->size(), [](std::uint8_t b) { return b == 0; })) << round;
  }
  // The region was mapped for 19456 KiB and this hash needs 65536. The call must still succeed,
  // with the same key as a call that was lent nothing.
  auto bigger = argon2id(as_bytes("correct horse battery"), salt, {65536, 1, 4}, 32, memory->get());
  auto bigger_plain = argon2id(as_bytes("correct horse battery"), salt, {65536, 1, 4});
  ASSERT_TRUE(bigger && bigger_plain);
  EXPECT_EQ(hex(*bigger), hex(*bigger_plain));
  EXPECT_FALSE(argon2id(as_bytes("password"), as_bytes("somesalt"), {65536, 0, 1}, 32, memory->get()));
}

// Lanes matter: python cryptography's Argon2id with p = 4 is the oracle.
TEST(Argon2id, FourLanesAgreeWithPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  // The same sixteen bytes as bytes(range(16)) in the script.
  Bytes salt = unhex("000102030405060708090a0b0c0d0e0f");
  auto k = argon2id(as_bytes("correct horse battery"), salt, {19456, 2, 4});
  ASSERT_TRUE(k);
  auto r = test::python_run(
      "from cryptography.hazmat.primitives.kdf.argon2 import Argon2id\n"
      "print(Argon2id(salt=bytes(range(16)), length=32, iterations=2, lanes=4, memory_cost=19456)"
      ".derive(b'correct horse battery').hex())\n");
  ASSERT_EQ(r.status, 0) << r.output;
  // The whole output is compared, so this relies on python_run returning it without the newline
  // that print adds.
  EXPECT_EQ(hex(*k), r.output);
}

std::string str(const SecretBytes& b) { return std::string(b.span().begin(), b.span().end()); }

TEST(Password, NormalisationRules) {
  // Ten characters are accepted and nine are refused, which fixes the lower limit.
  auto ok = normalize_password("0123456789");
  ASSERT_TRUE(ok);
  EXPECT_EQ(str(*ok), "0123456789");
  EXPECT_EQ(normalize_password("012345678").error(), PasswordRefusal::too_short);
  // Nine accented letters are 18 bytes but still nine code points.
  EXPECT_EQ(normalize_password("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9").error(),
            PasswordRefusal::too_short);
  // Full-width letters fold to ASCII; "e" + combining acute composes.
  auto wide = normalize_password("\xef\xbd\x90\xef\xbd\x81\xef\xbd\x93\xef\xbd\x93word12");
  ASSERT_TRUE(wide);
  // Four full-width letters of three bytes each become "pass". With "word12" that makes ten
  // characters, just enough.
  EXPECT_EQ(str(*wide), "password12");
  auto comp = normalize_password("cafe\xcc\x81-au-lait");
  ASSERT_TRUE(comp);
  EXPECT_EQ(str(*comp), "caf\xc3\xa9-au-lait");
  EXPECT_EQ(normalize_password(std::string(1025, 'a')).error(), PasswordRefusal::too_long);
  // 257 is refused and 256 accepted, which fixes the upper limit for ASCII text.
  EXPECT_EQ(normalize_password(std::string(257, 'a')).error(), PasswordRefusal::too_long);
  EXPECT_TRUE(normalize_password(std::string(256, 'a')));
  // U+FDFA expands to 18 code points (33 bytes) under NFKC.
  std::string expanding;
  // Eight of them are only 24 bytes of input but 8 * 33 = 264 bytes after NFKC, so the upper limit
  // must be applied to the normalised bytes. They are 144 code points, which a limit of 256 code
  // points would let through.
  for (int i = 0; i < 8; ++i) expanding += "\xef\xb7\xba";
  EXPECT_EQ(normalize_password(expanding).error(), PasswordRefusal::too_long);
  // The byte 0xff never occurs in UTF-8. Ten good letters stand before it, so the refusal cannot
  // be for length.
  EXPECT_EQ(normalize_password("abcdefghij\xff").error(), PasswordRefusal::invalid_text);
}

}  // namespace
}  // namespace korvane::crypto
