/*
 * Checks that metadata survives encoding and decoding with its signature intact, and that altered
 * or malformed text is refused with the right error. sample supplies a Meta with rotation and
 * recovery but no password. The tests sign it with a fixed seed where a signature matters, or edit
 * the encoded text and decode it again.
 */
#include <gtest/gtest.h>

#include "common/crypto/curve25519.h"
#include "vault/sync_meta/sync_meta.h"

namespace korvane::vault::sync_meta {
namespace {
using K = VaultError::Kind;

Meta sample() {
  Meta m;
  m.vault_id = RecordId::make();
  m.generation = 2;
  m.key_id = 0x0102030405060708ull;
  m.revision = 7;
  // Two removed ids, because the swap in the signature test needs a pair.
  m.rotation = Rotation{{RecordId::make(), RecordId::make()}, RecordId::make(), 1, RotationReason::device_removed};
  Recovery r;
  r.key_version = 1;
  r.public_key.fill(3);
  r.wrap.enc.fill(4);
  r.wrap.ct.fill(5);
  m.recovery = r;
  return m;
}

TEST(SyncMeta, EncodeDecodeSignVerify) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(6);
  auto pub = *crypto::ed25519_public_key(seed);
  auto m = sample();
  ASSERT_TRUE(sign(m, RecordId::make(), seed));
  auto text = encode(m);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\"format\":1,\"vault_id\":", 0), 0u);
  EXPECT_NE(text->find("\"password\":null"), std::string::npos);
  auto back = decode(crypto::as_bytes(*text));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
  EXPECT_TRUE(verify(*back, pub));
  auto changed = *back;
  // Three edits to signed data follow, to a number, to the order of the removed ids and to one bit
  // of a wrap; each must fail against the old signature.
  changed.revision = 8;
  EXPECT_EQ(verify(changed, pub).error().kind, K::authentication_failed);
  changed = *back;
  std::swap(changed.rotation->removed[0], changed.rotation->removed[1]);
  EXPECT_FALSE(verify(changed, pub));
  changed = *back;
  changed.recovery->wrap.ct[10] ^= 1;
  EXPECT_FALSE(verify(changed, pub));
}

TEST(SyncMeta, PayloadOfAnEmptyRemovedList) {
  auto m = sample();
  // A rotation with nobody removed still writes a count of zero: 4 length bytes plus 4 count
  // bytes, the 8 in the sum below. The total is 158 bytes.
  m.rotation->removed.clear();
  m.recovery.reset();
  auto p = signing_payload(m);
  // prefix 16, format 8, vault 20, gen 8, kid 12, rev 12, prev 8, by 20, removed 8, reason, empty 4, empty 4, signer 20
  EXPECT_EQ(p.size(), 16u + 8 + 20 + 8 + 12 + 12 + 8 + 20 + 8 + (4 + 14) + 4 + 4 + 20);
}

TEST(SyncMeta, Refusals) {
  auto m = sample();
  // Nothing is signed here, yet the unedited text is accepted at the end: decode checks the form,
  // not the signature.
  m.signer = RecordId::make();
  auto text = *encode(m);
  auto dec = [](const std::string& s) { return decode(crypto::as_bytes(s)); };
  EXPECT_EQ(dec(R"({"format":2})").error(), VaultError::schema_too_new(2));
  EXPECT_EQ(dec(R"({"format":0})").error().kind, K::document_invalid);
  auto kid = text.find("\"key_id\":\"") + 10;
  auto padded = text;
  // Eight bytes take 11 characters in base64url, so this puts the padding sign right after the
  // last one.
  padded.insert(kid + 11, "=");
  EXPECT_EQ(dec(padded).error().kind, K::document_invalid);
  auto non_ascii = text;
  // One letter becomes a two-byte character, which decode refuses as outside ASCII.
  non_ascii.replace(non_ascii.find("device_removed"), 1, "\xc3\xa9");
  EXPECT_EQ(dec(non_ascii).error().kind, K::document_invalid);
  // One byte over the limit is refused for its size; valid text filled up to exactly 16384 bytes
  // is accepted.
  EXPECT_EQ(dec(std::string(16385, ' ')).error().kind, K::input_too_large);
  auto spaced = text + std::string(16384 - text.size(), ' ');
  EXPECT_TRUE(dec(spaced)) << dec(spaced).error().display();
  EXPECT_TRUE(dec(text)) << dec(text).error().display();
  auto dup = text;
  // Goes in right after the opening brace, so revision appears twice, as 1 and as 7.
  dup.insert(1, "\"revision\":1,");
  EXPECT_EQ(dec(dup).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault::sync_meta

namespace korvane::vault::sync_meta {
namespace {

TEST(SyncMeta, ReaderFormsAndTheKdfBounds) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(6);
  auto m = sample();
  m.rotation.reset();
  m.recovery.reset();
  ASSERT_TRUE(sign(m, RecordId::make(), seed));
  const auto text = *encode(m);
  // Replaces the first match in its own copy, so text stays unchanged for the next case.
  auto with = [&](std::string t, const std::string& from, const std::string& to) {
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Optional records absent or null read the same; unknown members are skipped.
  std::string bare = with(with(with(text, "\"rotation\":null,", ""), "\"recovery\":null,", ""), "\"password\":null,", "");
  auto a = decode(crypto::as_bytes(bare));
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(*a, m);
  EXPECT_EQ(signing_payload(*a), signing_payload(m));
  auto extra = decode(crypto::as_bytes(with(text, "{\"format\":1", "{\"note\":{\"x\":[1]},\"format\":1")));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, m);
  // A reason written as a one-member object, in the list form of the record.
  auto full = sample();
  ASSERT_TRUE(sign(full, RecordId::make(), seed));
  auto t2 = *encode(full);
  auto reason = decode(crypto::as_bytes(with(t2, "\"reason\":\"device_removed\"", "\"reason\":{\"device_removed\":null}")));
  ASSERT_TRUE(reason) << reason.error().display();
  EXPECT_EQ(reason->rotation->reason, RotationReason::device_removed);
  // Reason names are case-sensitive.
  EXPECT_EQ(decode(crypto::as_bytes(with(t2, "\"reason\":\"device_removed\"", "\"reason\":\"Manual\""))).error().kind,
            K::document_invalid);
  // A member twice.
  EXPECT_EQ(decode(crypto::as_bytes(with(text, "{\"format\":1", "{\"format\":1,\"format\":1"))).error().kind,
            K::document_invalid);
  // Password parameters out of bounds are their own error.
  Password pw;
  // The lowest accepted value of each parameter.
  pw.m_kib = 19456;
  pw.t = 1;
  pw.p = 1;
  auto withpw = m;
  withpw.password = pw;
  const auto t3 = *encode(withpw);
  ASSERT_TRUE(decode(crypto::as_bytes(t3)));
  // t and m_kib go one below their minimum, p one above its maximum of 8.
  for (auto [from, to] : {std::pair{"\"t\":1", "\"t\":0"}, std::pair{"\"p\":1", "\"p\":9"},
                          std::pair{"\"m_kib\":19456", "\"m_kib\":19455"}}) {
    auto r = decode(crypto::as_bytes(with(t3, from, to)));
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), VaultError::invalid("kdf")) << to;
  }
}

}  // namespace
}  // namespace korvane::vault::sync_meta
