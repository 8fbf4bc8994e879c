/*
 * Tests the unlock header, the wrapping of the local master key under each kind of credential, and
 * the device key file. Most header tests start from make, which builds a header with a known
 * recovery secret and low password costs, then change one thing and expect a particular error
 * kind. File tests work in a temporary directory. One test compares the Argon2id code with the
 * external argon2 command, and others fix byte or text layouts that stored data depends on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/crypto/argon2id.h"
#include "common/crypto/curve25519.h"
#include "testsupport/testsupport.h"
#include "vault/sealed_files/fs.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault {
namespace {
using K = VaultError::Kind;
using testsupport::TempDir;

// Two valid ids that differ, so a test can put one where the other belongs and get a well-formed
// but wrong header.
const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
const RecordId kDevice = *RecordId::parse("01890a5d-ac96-7b3c-9b2e-0c1d2e3f4a5c");
// The smallest accepted cost keeps tests quick; the default is checked once.
constexpr unlock::KdfParams kCheap{19456, 1, 1};

// A key of one repeated byte, so two numbers give two different keys.
key_tree::Key32 key_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> k{};
  k.fill(b);
  return key_tree::Key32(k);
}
unlock::UnlockCredential password(std::string_view p) { return unlock::PasswordCredential{SecretString(p)}; }
unlock::UnlockCredential platform(std::uint8_t b = 1) { return unlock::PlatformSecret{key_of(b)}; }

// A header for `cred`, built with the cheap cost.
struct Made {
  unlock::UnlockHeader header;
  key_tree::Key32 lmk;
  SecretBytes recovery_secret;
};
// For the password modes the header is built first and then moved to the cheap costs. A platform
// header keeps the default costs, and ReaderFormsAndRefusals relies on that when it replaces
// "m_kib":65536 in the text.
Made make(const unlock::UnlockCredential& cred) {
  SecretBytes secret(32);
  // The recovery secret is fixed at bytes 0 to 31, so the recovery phrase is the same on every
  // run.
  for (std::size_t i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(i);
  auto rk = unlock::derive_recovery_keys(kVault, kDevice, secret);
  auto nh = unlock::new_header(kVault, kDevice, cred, rk->public_key, rk->psk);
  EXPECT_TRUE(nh) << (nh ? "" : nh.error().display());
  Made m{nh->header, nh->lmk, std::move(secret)};
  if (m.header.mode != unlock::UnlockMode::Platform) {
    // The costs must be set before sealing again: the password key depends on them, and the wrap
    // from new_header was made with the earlier ones.
    m.header.kdf = kCheap;
    EXPECT_TRUE(unlock::seal_lmk_wrap(m.header, cred, m.lmk));
  }
  return m;
}

TEST(UnlockHeader, SerializeRoundTripAndShape) {
  auto m = make(password("correct horse battery"));
  auto json = m.header.serialize();
  ASSERT_TRUE(json);
  std::string text(json->begin(), json->end());
  // Searching backwards from position 0 can match just at the start, so this is a prefix test that
  // fixes the order of the first two members.
  EXPECT_EQ(text.rfind("{\"vault_id\":\"01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b\",\"device_id\":", 0), 0u);
  EXPECT_NE(text.find("\"mode\":\"Password\",\"kdf\":{\"m_kib\":19456,\"t\":1,\"p\":1},\"salt\":["), std::string::npos);
  EXPECT_EQ(m.header.lmk_wrap.size(), 72u);
  EXPECT_EQ(m.header.lmk_recovery_wrap.enc.size(), 32u);
  EXPECT_EQ(m.header.lmk_recovery_wrap.ct.size(), 48u);
  auto back = unlock::UnlockHeader::deserialize(*json);
  ASSERT_TRUE(back);
  // Compares every field, the damaged flag included, so an intact wrap must read back as intact.
  EXPECT_EQ(*back, m.header);
}

TEST(UnlockHeader, ReaderFormsAndRefusals) {
  auto m = make(platform());
  const auto json = *m.header.serialize();
  const std::string text(json.begin(), json.end());
  // Replaces the first match and fails the test when the text is not found, so a case cannot pass
  // by leaving the header unchanged.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string ids = "\"" + kVault.to_string() + "\",\"" + kDevice.to_string() + "\"";
  // The tail of the list form after the mode: costs, a 16-byte salt, an empty lmk_wrap and a
  // recovery wrap with one byte in each part.
  const std::string rest = "[65536,3,4],[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],[],[[1],[2]]";
  // Each case departs from the written text in one respect. The repeated mode still leaves whole
  // JSON, so it must be refused by the fallback reader as well as the strict one. 4294967296 is
  // the first number past 32 bits, and 65536.0 has the right value but the wrong kind.
  struct Case {
    const char* what;
    std::string json;
    bool ok;
  } cases[] = {
      {"as written", text, true},
      {"an unknown member, nested", with("{\"vault_id\"", "{\"extra\":{\"a\":[1]},\"vault_id\""), true},
      {"mode as a one-member object", with("\"mode\":\"Platform\"", "\"mode\":{\"Platform\":null}"), true},
      {"the list form", "[" + ids + ",\"Password\"," + rest + "]", true},
      {"a member twice", with("{\"vault_id\"", "{\"mode\":\"Platform\",\"vault_id\""), false},
      {"mode in lower case", with("\"mode\":\"Platform\"", "\"mode\":\"platform\""), false},
      {"mode object with a value", with("\"mode\":\"Platform\"", "\"mode\":{\"Platform\":1}"), false},
      {"m_kib beyond 32 bits", with("\"m_kib\":65536", "\"m_kib\":4294967296"), false},
      {"m_kib as a float", with("\"m_kib\":65536", "\"m_kib\":65536.0"), false},
      {"a list of six", "[" + ids + ",\"Password\",[65536,3,4],[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],[]]", false},
  };
  for (const auto& c : cases) {
    auto r = unlock::UnlockHeader::deserialize(crypto::as_bytes(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // The error is read just when there is one, so a case that wrongly succeeds is reported above
    // and does not touch a value that holds no error.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().kind, K::document_invalid) << c.what;
    }
  }
  auto list = unlock::UnlockHeader::deserialize(crypto::as_bytes("[" + ids + ",\"Password\"," + rest + "]"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->mode, unlock::UnlockMode::Password);
  EXPECT_TRUE(list->recovery_wrap_damaged);  // a wrap of the wrong sizes reads as damaged
  EXPECT_TRUE(list->lmk_wrap.empty());
}

TEST(UnlockHeader, LoadChecks) {
  TempDir d;
  auto m = make(platform());
  auto json = *m.header.serialize();
  auto write = [&](std::string s) { std::ofstream(d / "unlock.json", std::ios::binary) << s; };
  std::string text(json.begin(), json.end());
  // White space after the object is allowed.
  write(text + "\n");
  EXPECT_TRUE(unlock::load_header(d.path(), kVault));
  // The file itself is fine here; it names another vault than the one asked for.
  EXPECT_EQ(unlock::load_header(d.path(), kDevice).error().kind, K::document_invalid);
  // The text up to the last brace is a whole header, so the x counts as damage outside the
  // recovery wrap and the file is refused.
  write(text + "x");
  EXPECT_EQ(unlock::load_header(d.path(), kVault).error().kind, K::document_invalid);
  auto bad_mode = text;
  // Both words have 8 letters, so the JSON stays well formed and just the mode is unknown.
  bad_mode.replace(bad_mode.find("Platform"), 8, "Plotform");
  write(bad_mode);
  EXPECT_EQ(unlock::load_header(d.path(), kVault).error().kind, K::document_invalid);
  // Padded with spaces to exactly 65536 bytes, the limit, which still loads. One byte more is
  // refused for its size, before parsing.
  write(text + std::string(65536 - text.size(), ' '));
  EXPECT_TRUE(unlock::load_header(d.path(), kVault));
  write(text + std::string(65537 - text.size(), ' '));
  EXPECT_EQ(unlock::load_header(d.path(), kVault).error().kind, K::input_too_large);
  std::filesystem::remove(d / "unlock.json");
  EXPECT_EQ(unlock::load_header(d.path(), kVault).error().kind, K::storage_failed);
}

TEST(Unlock, ModesOpenOnlyWithTheirCredential) {
  auto p = make(platform(1));
  EXPECT_EQ(*unlock::unwrap_lmk(p.header, platform(1)), p.lmk);
  EXPECT_EQ(unlock::unwrap_lmk(p.header, platform(2)).error().kind, K::platform_credential_unavailable);
  // The error follows the header's mode and not the credential offered: a password given to a
  // platform header reports the platform credential, and a platform secret given to a password
  // header reports the password.
  EXPECT_EQ(unlock::unwrap_lmk(p.header, password("0123456789")).error().kind, K::platform_credential_unavailable);

  auto w = make(password("0123456789"));
  EXPECT_EQ(*unlock::unwrap_lmk(w.header, password("0123456789")), w.lmk);
  EXPECT_EQ(unlock::unwrap_lmk(w.header, password("0123456780")).error().kind, K::password_rejected);
  EXPECT_EQ(unlock::unwrap_lmk(w.header, platform()).error().kind, K::password_rejected);

  // The combined mode needs both parts. Leaving out the platform secret, or giving a wrong one
  // beside the right password, is reported as a rejected password.
  unlock::UnlockCredential both = unlock::PlatformAndPassword{key_of(3), SecretString("0123456789")};
  auto b = make(both);
  EXPECT_EQ(*unlock::unwrap_lmk(b.header, both), b.lmk);
  EXPECT_EQ(unlock::unwrap_lmk(b.header, password("0123456789")).error().kind, K::password_rejected);
  unlock::UnlockCredential wrong_secret = unlock::PlatformAndPassword{key_of(4), SecretString("0123456789")};
  EXPECT_EQ(unlock::unwrap_lmk(b.header, wrong_secret).error().kind, K::password_rejected);

  // An altered header field changes the associated data.
  auto altered = p.header;
  // The secret is right and the wrap bytes are unchanged, so the device id alone makes the opening
  // fail.
  altered.device_id = kVault;
  EXPECT_EQ(unlock::unwrap_lmk(altered, platform(1)).error().kind, K::platform_credential_unavailable);
}

TEST(Unlock, PasswordRulesAndBounds) {
  // Ten characters is the shortest password accepted; the next line has nine.
  EXPECT_TRUE(unlock::normalize_password("0123456789"));
  EXPECT_EQ(unlock::normalize_password("012345678").error(), VaultError::invalid("password"));
  // These nine letters take 18 bytes in UTF-8, so the test fails if the minimum is counted in
  // bytes.
  EXPECT_EQ(unlock::normalize_password("ééééééééé").error(), VaultError::invalid("password"));  // 9 code points
  EXPECT_EQ(unlock::normalize_password(std::string(1025, 'a')).error(), VaultError::invalid("password"));
  EXPECT_EQ(unlock::normalize_password(std::string(257, 'a')).error(), VaultError::invalid("password"));
  std::array<std::uint8_t, 16> salt{};
  // The first three sets each put one cost a single step outside its range: memory below 19456, 11
  // passes, 9 lanes. Costs come from a stored file, so the error is a document error and not a bad
  // password.
  for (auto k : {unlock::KdfParams{19455, 1, 1}, unlock::KdfParams{19456, 11, 1}, unlock::KdfParams{19456, 1, 9}, unlock::KdfParams{1, 3, 4}})
    EXPECT_EQ(unlock::password_key(k, "0123456789", salt).error().kind, K::document_invalid);
  // Compatibility forms fold: a full-width letter opens the ASCII password.
  auto w = make(password("passwordAB"));
  EXPECT_TRUE(unlock::unwrap_lmk(w.header, password("passwordＡB")));
}

TEST(Unlock, RecoveryPhraseOpensTheWrap) {
  auto m = make(password("0123456789"));
  records::DeviceKeys dk;
  dk.recovery = m.recovery_secret.clone();
  auto phrase = unlock::recovery_phrase(dk);
  ASSERT_TRUE(phrase);
  // Upper case and surrounding blanks must not matter when a phrase is typed in.
  std::string shouted(phrase->view());
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  shouted = "  \t" + shouted + "\n";
  auto lmk = unlock::unwrap_lmk(m.header, unlock::RecoveryPhrase{SecretString(shouted)});
  ASSERT_TRUE(lmk) << lmk.error().display();
  EXPECT_EQ(*lmk, m.lmk);
  EXPECT_EQ(unlock::unwrap_lmk(m.header, unlock::RecoveryPhrase{SecretString("abandon abandon")}).error().kind,
            K::recovery_key_rejected);
  auto short_enc = m.header;
  // One byte short, 31 in place of 32: a wrap of the wrong size is reported like a wrong phrase.
  short_enc.lmk_recovery_wrap.enc.pop_back();
  EXPECT_EQ(unlock::unwrap_lmk(short_enc, unlock::RecoveryPhrase{phrase->clone()}).error().kind, K::recovery_key_rejected);
  // Device keys that hold no recovery secret have no phrase to show.
  EXPECT_EQ(unlock::recovery_phrase(records::DeviceKeys{}).error(), VaultError::invalid("recovery"));
}

TEST(Unlock, RewrapChangesOnlyModeSaltAndWrap) {
  auto m = make(platform(1));
  // The platform wrap is not sealed again after this change, so the rewrap below also needs it to
  // open whatever the password costs are. The new password wrap then uses the cheap ones.
  m.header.kdf = kCheap;
  auto next = unlock::rewrap(m.header, platform(1), password("0123456789"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->mode, unlock::UnlockMode::Password);
  EXPECT_NE(next->salt, m.header.salt);
  EXPECT_NE(next->lmk_wrap, m.header.lmk_wrap);
  EXPECT_EQ(next->vault_id, m.header.vault_id);
  EXPECT_EQ(next->device_id, m.header.device_id);
  EXPECT_EQ(next->kdf, m.header.kdf);
  // The recovery wrap is carried over as it is, so the same phrase still opens the vault after a
  // change of credential.
  EXPECT_EQ(next->lmk_recovery_wrap, m.header.lmk_recovery_wrap);
  // The master key stays the same and just its wrapping changes, so data under keys derived from
  // it needs no new encryption.
  EXPECT_EQ(*unlock::unwrap_lmk(*next, password("0123456789")), m.lmk);
  // A recovery phrase can open a header but cannot be the credential it is wrapped for.
  EXPECT_EQ(unlock::rewrap(m.header, platform(1), unlock::RecoveryPhrase{}).error(), VaultError::invalid("unlock_mode"));
  EXPECT_EQ(unlock::rewrap(m.header, platform(1), password("short")).error(), VaultError::invalid("password"));
}

TEST(Unlock, WrapInfoLayout) {
  // The label takes indexes 0 to 14 and a zero byte follows. The vault id fills 16 to 31, the 5
  // stands at 32, the device id fills 33 to 48, and the last number starts at 49 with its low byte
  // first, so 52 is 0.
  auto info = key_tree::wrap_info(kVault, 5, kDevice, 1);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 15), "korvane/v1/wrap");
  EXPECT_EQ(info[15], 0);
  EXPECT_EQ(info[32], 5);
  EXPECT_EQ(info[49], 1);
  EXPECT_EQ(info[52], 0);
}

// Our Argon2id against the Debian argon2 command.
TEST(Unlock, Argon2idMatchesTheArgon2Command) {
  auto tool = testsupport::find_program("argon2");
  KORVANE_REQUIRE_PEER(tool, "the argon2 command");
  const std::string salt = "0123456789abcdef";
  // The command takes the password on standard input, and -r prints the bare hash in hex.
  auto r = testsupport::run({tool->string(), salt, "-id", "-t", "2", "-k", "19456", "-p", "2", "-l", "32", "-r"},
                            std::string("pässwörd ok"));
  ASSERT_EQ(r.status, 0) << r.output;
  auto ours = crypto::argon2id(crypto::as_bytes("pässwörd ok"), crypto::as_bytes(salt), {19456, 2, 2}, 32);
  ASSERT_TRUE(ours);
  std::string hex;
  for (auto b : ours->span()) { char buf[3]; std::snprintf(buf, sizeof buf, "%02x", b); hex += buf; }
  // 32 bytes make 64 hex digits; the cut drops the line end the command adds.
  EXPECT_EQ(r.output.substr(0, 64), hex);
  // And through the vault's own entry point (after NFKC, which leaves this text alone).
  auto key = unlock::password_key({19456, 2, 2}, "pässwörd ok", crypto::as_bytes(salt));
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::equal(key->data(), key->data() + 32, ours->data()));
}

TEST(DeviceKeysFile, SerializeSealAndLoad) {
  TempDir d;
  std::array<std::uint8_t, 32> lmk{};
  auto lk = key_tree::derive_local_keys(lmk, kVault, kDevice);
  records::DeviceKeys dk;
  dk.generation = 1;
  // The four key fields get 32 bytes each; the optional parts stay unset so that the text below
  // shows how they are written.
  for (auto* f : {&dk.vk, &dk.fk, &dk.sign_private, &dk.kex_private}) *f = SecretBytes(32);
  auto json = unlock::serialize_device_keys(dk);
  ASSERT_TRUE(json);
  std::string text(reinterpret_cast<const char*>(json->data()), json->size());
  EXPECT_NE(text.find("\"recovery\":null,\"next\":null,\"enrollment\":null,\"secrets\":[]}"), std::string::npos);
  ASSERT_TRUE(unlock::save_device_keys(d.path(), lk, dk));
  auto back = unlock::load_device_keys(d.path(), lk);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->generation, 1u);
  EXPECT_FALSE(back->recovery);
  auto again = unlock::serialize_device_keys(*back);
  // Equal bytes after sealing, loading and serialising again show that no field is lost or
  // reordered on the way.
  EXPECT_TRUE(again->equals(json->span()));
  // Another master key gives other local keys, so the file must fail at opening and not as a
  // malformed document.
  auto other = key_tree::derive_local_keys(std::array<std::uint8_t, 32>{1}, kVault, kDevice);
  EXPECT_EQ(unlock::load_device_keys(d.path(), other).error().kind, K::authentication_failed);
}

TEST(DeviceKeysFile, PendingEnrollmentKeepsItsVault) {
  records::DeviceKeys dk;
  for (auto* f : {&dk.vk, &dk.fk, &dk.sign_private, &dk.kex_private}) *f = SecretBytes(32);
  // The negative time checks that the sign survives, and the two-byte secret that its length is
  // kept as given.
  dk.enrollment = records::PendingEnrollment{kVault, -5, SecretBytes(2)};
  auto json = unlock::serialize_device_keys(dk);
  ASSERT_TRUE(json);
  std::string text(reinterpret_cast<const char*>(json->data()), json->size());
  std::string id_numbers;
  // Builds the id as it appears in the file, a list of decimal bytes: 01 89 0a becomes 1,137,10.
  for (auto b : kVault.bytes()) id_numbers += (id_numbers.empty() ? "" : ",") + std::to_string(b);
  EXPECT_NE(text.find("\"enrollment\":{\"vault_id\":[" + id_numbers + "],\"created_at\":-5,\"secret\":[0,0]}"),
            std::string::npos)
      << text;
  auto back = unlock::parse_device_keys(json->span());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->enrollment);
  EXPECT_EQ(back->enrollment->vault_id, kVault);
  EXPECT_EQ(back->enrollment->created_at, -5);
  // A file written before enrolments named their vault is refused, not read
  // with a made-up vault.
  auto cut = text;
  // The comma after the list is erased too, so the rest is still valid JSON and the refusal comes
  // from the absent vault id alone.
  cut.erase(cut.find("\"vault_id\""), std::string("\"vault_id\":[" + id_numbers + "],").size());
  EXPECT_EQ(unlock::parse_device_keys(crypto::as_bytes(cut)).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault
