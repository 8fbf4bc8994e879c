/*
 * Checks the bcrypt key derivation against fixed vectors, against Python's bcrypt module and
 * against keys written by ssh-keygen. The fixed cases need no outside program, while the other two
 * run one and compare results. The ssh-keygen test goes furthest: it parses the key file, derives
 * key and IV, decrypts the private section and recomputes the public key from the seed. Argument
 * limits and cancellation are covered as well.
 */
#include "common/crypto/bcrypt_pbkdf.h"

#include <gtest/gtest.h>

#include "common/crypto/aes.h"
#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/tests/test_util.h"
#include "common/wire.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

// len counts output bytes, so the expected hex string key has twice as many characters.
struct KdfCase {
  std::string password, salt_hex;
  unsigned rounds;
  std::size_t len;
  std::string key;
};

// Values from python3-bcrypt's kdf; the first is OpenBSD's own test vector.
const KdfCase kCases[] = {
    {"password", "73616c74", 4, 32, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
    {"password", "00000000000000000000000000000000", 16, 48,
     "d5a5cbccc68dd2599ba9f56817d414c00d7ef81f37ebc44d5d626e82937aa1223c94b683f3ec30383f8de79dd023e059"},
    {"a", "62", 1, 1, "98"},
    {"korvane key", "000102030405060708090a0b0c0d0e0f", 8, 100,
     "33fa53ef913662deb93c25d734c340a44d81ae5ff222917e1649c0c555c893ec82d2764d561cdfebde1cdbf44678b4f1aa9fa0fd8381"
     "16c76821c9f7b411ead137cc469aac058dfa56382bc37a4a3786368add78363827fb0bc5d1954f906d5d379d9655"},
};

TEST(BcryptPbkdf, KnownValues) {
  for (const auto& c : kCases) {
    auto k = bcrypt_pbkdf(as_bytes(c.password), unhex(c.salt_hex), c.rounds, c.len, Cancel());
    ASSERT_TRUE(k);
    EXPECT_EQ(hex(*k), c.key) << c.password;
  }
  // Empty password, empty salt and zero rounds are each refused on their own, with the other
  // arguments valid. The last two calls pin the output limit: 1024 bytes pass and 1025 do not.
  EXPECT_FALSE(bcrypt_pbkdf({}, as_bytes("salt"), 4, 32, Cancel()));
  EXPECT_FALSE(bcrypt_pbkdf(as_bytes("pw"), {}, 4, 32, Cancel()));
  EXPECT_FALSE(bcrypt_pbkdf(as_bytes("pw"), as_bytes("salt"), 0, 32, Cancel()));
  EXPECT_FALSE(bcrypt_pbkdf(as_bytes("pw"), as_bytes("salt"), 1, 1025, Cancel()));
  EXPECT_TRUE(bcrypt_pbkdf(as_bytes("pw"), as_bytes("salt"), 1, 1024, Cancel()));
}

// A damaged rounds field may ask for minutes of work: a cancelled token ends it at once.
TEST(BcryptPbkdf, StopsWhenCancelled) {
  Cancel cancel;
  cancel.cancel();
  // CPU time of this thread is measured rather than wall time, so a busy machine cannot make the
  // test fail.
  const auto cpu = testsupport::thread_cpu_time();
  auto k = bcrypt_pbkdf(as_bytes("pw"), as_bytes("salt"), 1u << 20, 48, cancel);
  ASSERT_FALSE(k);
  EXPECT_EQ(std::string_view(k.error().message), bcrypt_pbkdf_cancelled);
  // The rounds asked for are minutes of work: none of it was done.
  EXPECT_LT(testsupport::thread_cpu_time() - cpu, std::chrono::seconds(1));
}

std::optional<std::string> python_bcrypt() {
  auto p = testsupport::find_python("import bcrypt");
  if (!p) return std::nullopt;
  return p->string();
}

// Odd key lengths exercise the strided output layout.
TEST(BcryptPbkdf, AgreesWithPythonBcrypt) {
  auto py = python_bcrypt();
  KORVANE_REQUIRE_PEER(py, "python3-bcrypt");
  // bcrypt_pbkdf makes 32-byte blocks and interleaves them. For 33 bytes there are two blocks: the
  // first fills positions 0, 2, up to 32 and the second 1, 3, up to 31. Plain concatenation would
  // pass for 7 bytes but fail here.
  for (std::size_t len : {7u, 33u, 64u, 65u, 512u}) {
    // The bytes c3 a4 are the UTF-8 form of U+00E4, which the Python side writes as an escape and
    // encodes, so both sides hash the same password.
    auto k = bcrypt_pbkdf(as_bytes("p\xc3\xa4ss"), as_bytes("NaCl salt"), 3, len, Cancel());
    ASSERT_TRUE(k);
    auto r = testsupport::run({*py, "-c",
                               "import bcrypt; print(bcrypt.kdf('p\\u00e4ss'.encode(), b'NaCl salt', " +
                                   std::to_string(len) + ", 3, ignore_few_rounds=True).hex())"});
    ASSERT_EQ(r.status, 0) << r.output;
    // Python's print ends its output with a newline, so one is added to our side.
    EXPECT_EQ(hex(*k) + "\n", r.output) << len;
  }
}

using wire::Reader;

// A key that ssh-keygen encrypted with -a N opens with the derived key and
// IV: the check integers agree and the Ed25519 seed gives its public key.
TEST(BcryptPbkdf, OpensKeysEncryptedBySshKeygen) {
  auto keygen = testsupport::find_program("ssh-keygen");
  KORVANE_REQUIRE_PEER(keygen, "ssh-keygen");
  testsupport::TempDir dir;
  for (int rounds : {1, 5}) {
    // Each round count gets its own file name, as ssh-keygen would otherwise ask before
    // overwriting.
    auto path = dir / ("key" + std::to_string(rounds));
    auto r = testsupport::run({keygen->string(), "-q", "-t", "ed25519", "-a", std::to_string(rounds), "-N",
                               "sesame open", "-C", "test", "-f", path.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string text = testsupport::read_file(path), body;
    // The base64 body lies between the end of the BEGIN line and the END marker; its line breaks
    // are dropped before decoding.
    std::size_t start = text.find('\n') + 1, end = text.find("-----END");
    for (char ch : text.substr(start, end - start))
      if (ch != '\n') body.push_back(ch);
    auto blob = base64_decode(body);
    ASSERT_TRUE(blob);
    // The explicit length keeps the terminating NUL, which is part of the format's magic: 14
    // characters plus one.
    const std::string magic("openssh-key-v1\0", 15);
    ASSERT_EQ(std::string(blob->begin(), blob->begin() + 15), magic);
    Reader rd{std::span(*blob).subspan(15)};
    auto cipher = rd.string(), kdf = rd.string(), opts = rd.string();
    ASSERT_EQ(std::string(cipher.begin(), cipher.end()), "aes256-ctr");
    ASSERT_EQ(std::string(kdf.begin(), kdf.end()), "bcrypt");
    // The KDF options are a nested buffer holding the salt string and then the round count.
    Reader o{opts};
    auto salt = o.string();
    EXPECT_EQ(o.u32(), unsigned(rounds));
    // The number of keys in the file.
    ASSERT_EQ(rd.u32(), 1u);
    auto pub_blob = rd.string();
    auto enc = rd.string();
    ASSERT_TRUE(rd.ok() && o.ok());

    // 48 bytes are the 32-byte AES-256 key followed by the 16-byte initial counter block, split in
    // that order below.
    auto kiv = bcrypt_pbkdf(as_bytes("sesame open"), salt, unsigned(rounds), 48, Cancel());
    ASSERT_TRUE(kiv);
    auto ctr = AesCtr::create(kiv->span().first(32), kiv->span().subspan(32));
    ASSERT_TRUE(ctr);
    Bytes plain(enc.size());
    ctr->apply(enc, plain);
    Reader p{plain};
    std::uint32_t c1 = p.u32(), c2 = p.u32();
    EXPECT_EQ(c1, c2);
    auto type = p.string(), pub = p.string(), priv = p.string();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(std::string(type.begin(), type.end()), "ssh-ed25519");
    // OpenSSH stores the 32-byte seed followed by the 32-byte public key, so just the first half
    // goes into the derivation.
    ASSERT_EQ(priv.size(), 64u);
    auto derived = ed25519_public_key(priv.first(32));
    ASSERT_TRUE(derived);
    EXPECT_EQ(hex(*derived), hex(pub));
    // The public blob is stored unencrypted, so this ties the decrypted key to the readable part
    // of the file.
    EXPECT_NE(hex(pub_blob).find(hex(pub)), std::string::npos);

    // The wrong passphrase breaks the check integers.
    auto wrong = bcrypt_pbkdf(as_bytes("sesame opem"), salt, unsigned(rounds), 48, Cancel());
    auto ctr2 = AesCtr::create(wrong->span().first(32), wrong->span().subspan(32));
    Bytes garbage(8);
    // CTR mode decrypts any prefix by itself, so the first 8 bytes are enough to get both check
    // integers.
    ctr2->apply(enc.first(8), garbage);
    EXPECT_NE(hex(std::span(garbage).first(4)), hex(std::span(garbage).subspan(4)));
  }
}

}  // namespace
}  // namespace korvane::crypto
