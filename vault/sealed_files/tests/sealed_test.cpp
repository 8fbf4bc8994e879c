/*
 * Checks the sealed file format from outside: plaintext goes through seal, and the resulting bytes
 * are measured, altered or handed to open_sealed with other expectations. The offsets used here
 * add up to a 64-byte header, a 24-byte nonce, then ciphertext that ends in a tag. A file opens
 * only with the kind, binding and keys it was sealed with. Tests share no state, since each takes
 * its own keys from test_keys and derives variants by copying them.
 */
#include <gtest/gtest.h>

#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/test_keys.h"

namespace korvane::vault::sealed_files {
namespace {
using K = VaultError::Kind;
using test_access::test_keys;

crypto::Bytes bytes(std::string_view s) { return crypto::Bytes(s.begin(), s.end()); }

TEST(Sealed, EmptyPlaintextIs104BytesAndRoundTrips) {
  auto k = test_keys();
  auto f = seal(k, kind_local, 0, {});
  ASSERT_TRUE(f);
  // An empty plaintext still carries the fixed parts: 64 header bytes, 24 nonce bytes and 16 tag
  // bytes make 104. Three bytes of plaintext, as in the next test, give 107.
  EXPECT_EQ(f->size(), 104u);
  auto p = open_sealed(k, kind_local, 0, *f);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->empty());
}

TEST(Sealed, HeaderLayout) {
  auto k = test_keys();
  auto f = seal(k, kind_journal, 0x0102030405060708ull, bytes("abc"));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 107u);
  const std::uint8_t magic[] = {0x89, 'K', 'O', 'R', 'V', 0x0D, 0x0A, 0x1A};
  EXPECT_TRUE(std::equal(magic, magic + 8, f->begin()));
  EXPECT_EQ((*f)[8], 1);
  EXPECT_EQ((*f)[9], 4);
  for (int i = 10; i < 16; ++i) EXPECT_EQ((*f)[i], 0);
  // The binding takes bytes 56 to 63 with the lowest byte first, so 0x08 leads and 0x01 ends it.
  EXPECT_EQ((*f)[56], 0x08);
  EXPECT_EQ((*f)[63], 0x01);
  EXPECT_EQ(binding_of(*f), 0x0102030405060708ull);
  EXPECT_TRUE(std::equal(k.vault_id.bytes().begin(), k.vault_id.bytes().end(), f->begin() + 24));
  EXPECT_TRUE(std::equal(k.device_id.bytes().begin(), k.device_id.bytes().end(), f->begin() + 40));
  std::uint64_t kid = 0;
  // Bytes 16 to 23 hold the key id in little-endian order. Reading from index 23 down shifts the
  // most significant byte in first.
  for (int i = 7; i >= 0; --i) kid = (kid << 8) | (*f)[16 + i];
  EXPECT_EQ(kid, k.key_id);
}

TEST(Sealed, FreshNonceEachSeal) {
  auto k = test_keys();
  auto a = seal(k, kind_state, 1, bytes("same"));
  auto b = seal(k, kind_state, 1, bytes("same"));
  ASSERT_TRUE(a && b);
  // Equal keys, kind, binding and plaintext must still give different files, and both must open.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(open_sealed(k, kind_state, 1, *a));
  EXPECT_TRUE(open_sealed(k, kind_state, 1, *b));
}

TEST(Sealed, SizeLimits) {
  auto k = test_keys();
  crypto::Bytes big(kJournalPlainLimit, 0x5a);
  EXPECT_TRUE(seal(k, kind_journal, 1, big));
  big.push_back(0);
  // The journal kind has its own limit: a plaintext of exactly kJournalPlainLimit bytes seals, and
  // one byte more is refused.
  EXPECT_EQ(seal(k, kind_journal, 1, big).error().kind, K::input_too_large);
  crypto::Bytes huge(kPlainLimit, 0);
  auto sealed = seal(k, kind_state, 1, huge);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(open_sealed(k, kind_state, 1, *sealed));
  for (std::uint8_t kind : {3, 5, 6}) {
    huge.resize(kPlainLimit + 1);
    EXPECT_EQ(seal(k, kind, 0, huge).error().kind, K::input_too_large) << int(kind);
  }
  sealed->push_back(0);
  // One byte past the largest sealed file is reported as too large, not as failed authentication,
  // so the size check must come before the decryption.
  EXPECT_EQ(open_sealed(k, kind_state, 1, *sealed).error().kind, K::input_too_large);
}

TEST(Sealed, NewerVersionReportedFirst) {
  auto k = test_keys();
  // The version sits at index 8, so nine bytes are the least that can show one. The files hold
  // zeros after it, yet the newer version must be reported before length, header or tag is judged.
  for (std::size_t size : {9u, 64u, 200u, 5u << 20}) {
    crypto::Bytes f(size, 0);
    std::copy(kSealedMagic.begin(), kSealedMagic.end(), f.begin());
    f[8] = 2;
    auto r = open_sealed(k, kind_journal, 0, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::schema_too_new) << size;
    EXPECT_EQ(r.error().schema, 2u);
  }
  crypto::Bytes only_magic(kSealedMagic.begin(), kSealedMagic.end());
  // Eight bytes of magic carry no version to report, so this falls back to the general failure.
  EXPECT_EQ(open_sealed(k, kind_journal, 0, only_magic).error().kind, K::authentication_failed);
}

// Every single change to a sealed file, and every mismatched expectation,
// must fail authentication.
TEST(Sealed, TamperTable) {
  auto k = test_keys();
  auto good = *seal(k, kind_journal, 9, bytes("journal entry"));
  struct Case { const char* what; std::function<void(crypto::Bytes&)> mutate; std::uint8_t kind; std::uint64_t binding; key_tree::LocalKeys keys; };
  auto other_vault = k;
  other_vault.vault_id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5f");
  auto other_device = k;
  other_device.device_id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  auto other_key = test_keys(8);
  auto same_id_other_key = k;
  // The key id in the header still matches here, so only the cryptographic check can tell the keys
  // apart.
  same_id_other_key.local_key = other_key.local_key;
  auto nop = [](crypto::Bytes&) {};
  std::vector<Case> cases = {
      {"as kind 3", nop, kind_state, 9, k},
      {"binding + 1", nop, kind_journal, 10, k},
      {"other vault", nop, kind_journal, 9, other_vault},
      {"other device", nop, kind_journal, 9, other_device},
      {"other key id", nop, kind_journal, 9, other_key},
      {"other key, same id", nop, kind_journal, 9, same_id_other_key},
      {"magic byte", [](crypto::Bytes& f) { f[1] ^= 1; }, kind_journal, 9, k},
      {"version 0", [](crypto::Bytes& f) { f[8] = 0; }, kind_journal, 9, k},
      {"truncated to 63", [](crypto::Bytes& f) { f.resize(63); }, kind_journal, 9, k},
      {"body under 40", [](crypto::Bytes& f) { f.resize(64 + 39); }, kind_journal, 9, k},
      {"empty", [](crypto::Bytes& f) { f.clear(); }, kind_journal, 9, k},
      {"nonce", [](crypto::Bytes& f) { f[64] ^= 0x80; }, kind_journal, 9, k},
      {"ciphertext", [](crypto::Bytes& f) { f[64 + 24] ^= 1; }, kind_journal, 9, k},
      {"tag", [](crypto::Bytes& f) { f.back() ^= 1; }, kind_journal, 9, k},
      {"appended byte", [](crypto::Bytes& f) { f.push_back(0); }, kind_journal, 9, k},
  };
  // Bytes 10 to 15 must be zero, and each is tried alone. The lambda captures i by value because
  // it runs after this loop has ended.
  for (int i = 10; i < 16; ++i)
    cases.push_back({"reserved", [i](crypto::Bytes& f) { f[i] = 1; }, kind_journal, 9, k});
  for (auto& c : cases) {
    auto f = good;
    c.mutate(f);
    // Each case works on a fresh copy, so changes do not add up, and all must give the same error
    // kind.
    auto r = open_sealed(c.keys, c.kind, c.binding, f);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, K::authentication_failed) << c.what;
  }
  // The untouched file still opens, which ties the failures above to the changes made.
  EXPECT_TRUE(open_sealed(k, kind_journal, 9, good));
}

TEST(Sealed, DeviceKeysKindUsesItsOwnKey) {
  auto k = test_keys();
  auto f = *seal(k, kind_device_keys, 0, bytes("{}"));
  auto swapped = k;
  // Only the two keys trade places; the ids written in the header stay the same, so the refusal
  // comes from the key.
  std::swap(swapped.local_key, swapped.device_keys_key);
  EXPECT_FALSE(open_sealed(swapped, kind_device_keys, 0, f));
  EXPECT_TRUE(open_sealed(k, kind_device_keys, 0, f));
}

}  // namespace
}  // namespace korvane::vault::sealed_files
