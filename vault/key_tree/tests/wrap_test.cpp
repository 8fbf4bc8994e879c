/*
 * Covers the wrap, signature, head and text rules with fixed inputs. The wrap test seals with the
 * general HPKE functions and opens through open_key_wrap, so both sides must agree on the info
 * bytes and the psk id. The other tests run accepted values next to ones just outside the rules
 * and check the error kind where there is one.
 */
#include <gtest/gtest.h>

#include "common/crypto/curve25519.h"
#include "common/crypto/hpke.h"
#include "vault/key_tree/wrap.h"
#include "vault/records/text_rules.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault {
namespace {
using K = VaultError::Kind;

TEST(KeyWrap, OpensAWrapOfItsKindOnly) {
  auto vault = RecordId::make();
  std::array<std::uint8_t, 32> sk{}, psk{};
  sk.fill(4);
  psk.fill(5);
  crypto::x25519_clamp(sk);
  auto pub = *crypto::x25519_public_key(sk);
  // The first four bytes are generation 2 in little-endian order. With the 64 key bytes after them
  // the plaintext is 68 bytes long.
  crypto::Bytes plain = {2, 0, 0, 0};
  for (int i = 0; i < 64; ++i) plain.push_back(static_cast<std::uint8_t>(i));
  // The kind byte is 4 here while the wrap is opened with index 3, because open_key_wrap adds one
  // to its index.
  auto info = key_tree::wrap_info(vault, 4, RecordId{}, 2);
  crypto::hpke::Setup setup;
  setup.mode = crypto::hpke::Mode::psk;
  setup.info = info;
  setup.psk = psk;
  setup.psk_id = crypto::as_bytes("korvane/v1/psk/password");
  auto sealed = *crypto::hpke::seal(pub, setup, {}, plain);
  key_tree::StoredWrap w{sealed.enc, sealed.ciphertext};
  // The 68 plaintext bytes plus a 16-byte tag make 84.
  EXPECT_EQ(w.ct.size(), 84u);
  auto opened = key_tree::open_key_wrap(3, vault, RecordId{}, sk, psk, 2, w);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->generation, 2u);
  EXPECT_EQ(opened->key_material.size(), 64u);
  EXPECT_LT(opened->code, 1000000u);
  // Index 2 changes both the kind byte and the psk id, and a wrong expected generation changes the
  // info, so neither attempt gets a context that can open the wrap.
  EXPECT_EQ(key_tree::open_key_wrap(2, vault, RecordId{}, sk, psk, 2, w).error().kind, K::authentication_failed);
  EXPECT_EQ(key_tree::open_key_wrap(3, vault, RecordId{}, sk, psk, 3, w).error().kind, K::authentication_failed);
}

TEST(DeviceIdentity, SignAndVerify) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(1);
  auto pub = *crypto::ed25519_public_key(seed);
  auto sig = key_tree::sign(seed, crypto::as_bytes("hello"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(key_tree::verify(pub, crypto::as_bytes("hello"), *sig));
  // The messages differ only in the case of the last letter.
  EXPECT_EQ(key_tree::verify(pub, crypto::as_bytes("hellO"), *sig).error().kind, K::authentication_failed);
}

TEST(Head, Formats) {
  auto h = [](std::string_view s) { return key_tree::Head::deserialize(crypto::as_bytes(s)); };
  EXPECT_TRUE(h(R"({"format":1,"other":true})"));
  EXPECT_EQ(h(R"({"format":0})").error().kind, K::document_invalid);
  EXPECT_EQ(h(R"({})").error().kind, K::document_invalid);
  EXPECT_EQ(h(R"({"format":3})").error(), VaultError::schema_too_new(3));
  // The largest 32-bit number still counts as a format that is too new. One more, in the list
  // below, is not a format at all.
  EXPECT_EQ(h(R"({"format":4294967295})").error(), VaultError::schema_too_new(4294967295u));
  EXPECT_TRUE(h(" \t{\"format\":1}\r\n ")) << "white space around the value";
  // A form feed is not JSON white space, 1.0 is not an integer, and nothing may follow the object.
  for (const char* bad : {"{", R"({"format":1}x)", R"({"format":1} {})", R"({"format":4294967296})", R"({"format":-1})",
                          R"({"format":1.0})", R"({"format":"1"})", R"([1])", "\f{\"format\":1}"})
    EXPECT_EQ(h(bad).error().kind, K::document_invalid) << bad;
}

TEST(Text, ValidTextRules) {
  EXPECT_TRUE(records::text::is_valid_text("web server", 1, 64));
  EXPECT_FALSE(records::text::is_valid_text(" lead", 1, 64));
  EXPECT_FALSE(records::text::is_valid_text("trail ", 1, 64));
  EXPECT_FALSE(records::text::is_valid_text("tab\there", 1, 64));
  EXPECT_FALSE(records::text::is_valid_text("del\x7f", 1, 64));
  EXPECT_FALSE(records::text::is_valid_text("", 1, 64));
  EXPECT_TRUE(records::text::is_valid_text("", 0, 64));
  // The é takes two bytes, so this text has five bytes but four code points. Lengths are therefore
  // counted in code points.
  EXPECT_TRUE(records::text::is_valid_text("caf\xc3\xa9", 4, 4));    // NFC é: 4 code points
  EXPECT_FALSE(records::text::is_valid_text("cafe\xcc\x81", 1, 64));  // e + combining acute: not NFC
  // The minimum of 0 would admit an empty text, so the refusal here is for the invalid UTF-8.
  EXPECT_FALSE(records::text::is_valid_text("\xff", 0, 64));
  EXPECT_FALSE(records::text::is_valid_text("abcde", 1, 4));
}

}  // namespace
}  // namespace korvane::vault
