// Joining a synchronised vault with its password or recovery phrase.
#include <gtest/gtest.h>

#include "common/crypto/bip39.h"
#include "common/crypto/hpke.h"
#include "vault/unlock/access.h"

namespace korvane::vault {
namespace {
using K = VaultError::Kind;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
// The memory cost sits right on the lower bound: these parameters are accepted, while the refusal
// table sets 19455 and expects document_invalid.
constexpr unlock::KdfParams kCheap{19456, 1, 1};
constexpr std::string_view kPassword = "correct horse battery";

// 64 bytes of vault key material: "vk" then "fk".
SecretBytes material() {
  SecretBytes m(64);
  // The values run from 100 to 163, all different and within one byte, so shifted or exchanged
  // halves would not compare equal. The second half starts at 132.
  for (std::size_t i = 0; i < 64; ++i) m[i] = static_cast<std::uint8_t>(100 + i);
  return m;
}

// Wraps generation and material to `pub` as the sync side would publish it.
sync_meta::Wrap wrap_to(std::uint8_t kind, std::string_view psk_id, crypto::ByteView pub, crypto::ByteView psk,
                        std::uint32_t generation, const RecordId& vault = kVault) {
  // The generation goes first as four bytes, lowest first: generation 3 becomes 3, 0, 0, 0. With
  // the 64 bytes of material the plaintext is 68 bytes long.
  crypto::Bytes plain = {static_cast<std::uint8_t>(generation), static_cast<std::uint8_t>(generation >> 8),
                         static_cast<std::uint8_t>(generation >> 16), static_cast<std::uint8_t>(generation >> 24)};
  auto m = material();
  plain.insert(plain.end(), m.span().begin(), m.span().end());
  // The info ties the wrap to vault, kind and generation. HPKE opens only with the same info, so a
  // wrap made for one combination fails under another.
  auto info = key_tree::wrap_info(vault, kind, RecordId{}, generation);
  crypto::hpke::Setup setup;
  setup.mode = crypto::hpke::Mode::psk;
  setup.info = info;
  setup.psk = psk;
  setup.psk_id = crypto::as_bytes(psk_id);
  auto sealed = crypto::hpke::seal(pub, setup, {}, plain);
  EXPECT_TRUE(sealed);
  sync_meta::Wrap w;
  std::copy(sealed->enc.begin(), sealed->enc.end(), w.enc.begin());
  EXPECT_EQ(sealed->ciphertext.size(), w.ct.size());
  std::copy(sealed->ciphertext.begin(), sealed->ciphertext.end(), w.ct.begin());
  return w;
}

sync_meta::Meta base_meta() {
  sync_meta::Meta m;
  m.vault_id = kVault;
  m.generation = 3;
  // The key id comes from the first 32 bytes alone, the "vk" half, and must agree with the
  // material that wrap_to seals.
  m.key_id = key_tree::key_id_of(material().span().first(32));
  return m;
}

// Builds a record that kPassword opens. The salt and costs are set before the key is derived,
// since the public key and the wrap both follow from them; changing one afterwards leaves the
// record inconsistent, which the refusal cases rely on.
sync_meta::Meta password_meta() {
  auto m = base_meta();
  sync_meta::Password p;
  p.salt.fill(9);
  p.key_version = 2;
  p.m_kib = kCheap.m_kib;
  p.t = kCheap.t;
  p.p = kCheap.p;
  auto pk = unlock::password_key(kCheap, kPassword, p.salt);
  auto keys = unlock::password_keys(kVault, *pk);
  p.public_key = keys->public_key;
  p.wrap = wrap_to(4, "korvane/v1/psk/password", keys->public_key, keys->psk, m.generation);
  m.password = p;
  return m;
}

SecretBytes recovery_secret() {
  SecretBytes s(32);
  // The largest value is 7 * 31 + 1 = 218, so nothing wraps and all 32 bytes differ.
  for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(7 * i + 1);
  return s;
}

// The recovery counterpart of password_meta, with wrap kind 3 and its own psk id. The keys are
// derived for the default RecordId, the same one wrap_to puts into its info.
sync_meta::Meta recovery_meta() {
  auto m = base_meta();
  auto rk = unlock::derive_recovery_keys(kVault, RecordId{}, recovery_secret());
  sync_meta::Recovery r;
  r.key_version = 1;
  r.public_key = rk->public_key;
  r.wrap = wrap_to(3, "korvane/v1/psk/recovery", rk->public_key, rk->psk, m.generation);
  m.recovery = r;
  return m;
}

// The last check spells the first letter as a fullwidth c, a different character until
// compatibility normalisation folds it into the plain one.
TEST(JoinWithPassword, OpensTheVaultKey) {
  auto m = password_meta();
  auto key = unlock::open_with_password(m, kPassword);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(key->generation, 3u);
  EXPECT_TRUE(key->key_material.equals(material().span()));
  // The password goes through the same normalisation as an unlock.
  EXPECT_TRUE(unlock::open_with_password(m, "ｃorrect horse battery"));
}

// The expected errors fall into groups. Input that leads to a public key other than the stored one
// gives password_rejected, as does a missing record. Costs out of bounds give document_invalid,
// and a short password is invalid input. Once the public key matches, a changed wrap, generation
// or key id gives authentication_failed.
TEST(JoinWithPassword, Refusals) {
  const auto good = password_meta();
  struct Case {
    const char* what;
    std::function<void(sync_meta::Meta&)> change;
    std::string_view password;
    VaultError error;
  } cases[] = {
      {"wrong password", [](auto&) {}, "correct horse battery!", VaultError::of(K::password_rejected)},
      // A record whose public key was altered reads exactly like a wrong password.
      {"altered public key", [](auto& m) { m.password->public_key[0] ^= 1; }, kPassword,
       VaultError::of(K::password_rejected)},
      {"altered salt", [](auto& m) { m.password->salt[0] ^= 1; }, kPassword, VaultError::of(K::password_rejected)},
      {"no password record", [](auto& m) { m.password.reset(); }, kPassword, VaultError::of(K::password_rejected)},
      {"meta of another vault", [](auto& m) { m.vault_id = RecordId::make(); }, kPassword,
       VaultError::of(K::password_rejected)},
      {"cost out of bounds", [](auto& m) { m.password->t = 11; }, kPassword, VaultError::of(K::document_invalid)},
      {"too little memory", [](auto& m) { m.password->m_kib = 19455; }, kPassword,
       VaultError::of(K::document_invalid)},
      {"password too short", [](auto&) {}, "short", VaultError::invalid("password")},
      {"altered ciphertext", [](auto& m) { m.password->wrap.ct[40] ^= 1; }, kPassword,
       VaultError::of(K::authentication_failed)},
      {"altered enc", [](auto& m) { m.password->wrap.enc[0] ^= 1; }, kPassword,
       VaultError::of(K::authentication_failed)},
      {"other generation", [](auto& m) { m.generation = 4; }, kPassword, VaultError::of(K::authentication_failed)},
      {"other key id", [](auto& m) { m.key_id ^= 1; }, kPassword, VaultError::of(K::authentication_failed)},
  };
  for (const auto& c : cases) {
    // Each case alters its own copy, so changes do not add up from one case to the next.
    auto m = good;
    c.change(m);
    auto r = unlock::open_with_password(m, c.password);
    ASSERT_FALSE(r) << c.what;
    // Compares whole errors, not just kinds, because the short password case also has to name the
    // field "password".
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().display();
  }
}

TEST(JoinWithPassword, WrapForTheRecoveryKindIsRefused) {
  // The password's keys, but sealed as a recovery wrap: the kind is bound.
  auto m = password_meta();
  auto pk = unlock::password_key(kCheap, kPassword, m.password->salt);
  auto keys = unlock::password_keys(kVault, *pk);
  // Public key and psk are the right ones for the password, so the password itself is accepted and
  // the failure comes from the wrap: hence authentication_failed, not password_rejected.
  m.password->wrap = wrap_to(3, "korvane/v1/psk/recovery", keys->public_key, keys->psk, m.generation);
  EXPECT_EQ(unlock::open_with_password(m, kPassword).error().kind, K::authentication_failed);
}

TEST(JoinWithRecovery, OpensTheVaultKey) {
  auto m = recovery_meta();
  auto phrase = crypto::bip39::encode_phrase(recovery_secret().span());
  ASSERT_TRUE(phrase);
  auto key = unlock::open_with_recovery(m, phrase->view());
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(key->generation, 3u);
  EXPECT_TRUE(key->key_material.equals(material().span()));
  std::string loud(phrase->view());
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // phrase must open in capitals and with tabs, spaces and a newline around it.
  for (auto& ch : loud) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(unlock::open_with_recovery(m, "\t " + loud + "\n"));
}

TEST(JoinWithRecovery, Refusals) {
  const auto good = recovery_meta();
  const std::string phrase(crypto::bip39::encode_phrase(recovery_secret().span())->view());
  // This secret is a single 1 followed by zeros. Its phrase is well formed with a correct
  // checksum, so it can only be refused for not belonging to the record.
  SecretBytes other(32);
  other[0] = 1;
  const std::string other_phrase(crypto::bip39::encode_phrase(other.span())->view());
  std::string swapped = phrase;  // last word replaced: the checksum fails
  // Everything after the last space is replaced. In a phrase of 24 words the last one carries the
  // 8 checksum bits, so the words remain valid but no longer fit together.
  swapped.replace(swapped.rfind(' ') + 1, std::string::npos, "zoo");
  struct Case {
    const char* what;
    std::function<void(sync_meta::Meta&)> change;
    std::string phrase;
    K error;
  } cases[] = {
      {"another valid phrase", [](auto&) {}, other_phrase, K::recovery_key_rejected},
      {"checksum", [](auto&) {}, swapped, K::recovery_key_rejected},
      {"23 words", [](auto&) {}, phrase.substr(0, phrase.rfind(' ')), K::recovery_key_rejected},
      {"no recovery record", [](auto& m) { m.recovery.reset(); }, phrase, K::recovery_key_rejected},
      {"altered public key", [](auto& m) { m.recovery->public_key[31] ^= 1; }, phrase, K::recovery_key_rejected},
      {"altered ciphertext", [](auto& m) { m.recovery->wrap.ct[0] ^= 1; }, phrase, K::authentication_failed},
      {"other generation", [](auto& m) { m.generation = 2; }, phrase, K::authentication_failed},
      {"other key id", [](auto& m) { m.key_id += 1; }, phrase, K::authentication_failed},
  };
  for (const auto& c : cases) {
    auto m = good;
    c.change(m);
    auto r = unlock::open_with_recovery(m, c.phrase);
    ASSERT_FALSE(r) << c.what;
    // Anything wrong with the phrase, or a record it does not match, reads as
    // recovery_key_rejected; authentication_failed is left for a matching phrase whose wrap or
    // meta was changed.
    EXPECT_EQ(r.error().kind, c.error) << c.what << ": " << r.error().display();
  }
}

TEST(RecoveryRewrap, ReplacesOnlyTheRecoveryWrap) {
  const RecordId device = RecordId::make();
  // Recovery keys depend on the device id as well as the vault and secret, so the old keys, the
  // new keys and the header must all use this same device.
  auto old_keys = unlock::derive_recovery_keys(kVault, device, recovery_secret());
  unlock::PlatformSecret platform{key_tree::Key32(std::array<std::uint8_t, 32>{5})};
  auto made = unlock::new_header(kVault, device, platform, old_keys->public_key, old_keys->psk);
  ASSERT_TRUE(made);
  SecretBytes next_secret(32);
  next_secret[5] = 9;
  auto next_keys = unlock::derive_recovery_keys(kVault, device, next_secret);
  auto h = unlock::wrap_key(made->header, next_keys->public_key, next_keys->psk, made->lmk);
  ASSERT_TRUE(h);
  // Only the recovery wrap is taken from the result, so the comparison fails if wrap_key changes
  // any other field of the header.
  auto expect = made->header;
  expect.lmk_recovery_wrap = h->lmk_recovery_wrap;
  EXPECT_EQ(*h, expect);
  // Without this check the comparison above would also pass if wrap_key returned the header
  // unchanged.
  EXPECT_NE(h->lmk_recovery_wrap, made->header.lmk_recovery_wrap);
  EXPECT_EQ(h->lmk_recovery_wrap.ct.size(), 48u);
  // The new phrase opens the local master key, the old one no longer does;
  // the platform secret still does.
  auto phrase_of = [](const SecretBytes& s) -> unlock::UnlockCredential {
    auto p = crypto::bip39::encode_phrase(s.span());
    return unlock::RecoveryPhrase{std::move(*p)};
  };
  auto by_new = unlock::unwrap_lmk(*h, phrase_of(next_secret));
  ASSERT_TRUE(by_new);
  EXPECT_EQ(*by_new, made->lmk);
  EXPECT_EQ(unlock::unwrap_lmk(*h, phrase_of(recovery_secret())).error().kind, K::recovery_key_rejected);
  EXPECT_TRUE(unlock::unwrap_lmk(*h, platform));
}

}  // namespace
}  // namespace korvane::vault
