// Device rows, device identities and key ids.
#include <gtest/gtest.h>

#include "vault/key_tree/local_keys.h"
#include "common/crypto/curve25519.h"
#include "testsupport/testsupport.h"
#include "vault/devices/device_identity.h"
#include "vault/devices/devices.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

// Two lowercase digits per byte, high half first, the form that Python's `bytes.fromhex` reads in
// the signing test below.
std::string hex(crypto::ByteView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto x : b) {
    out += kHex[x >> 4];
    out += kHex[x & 15];
  }
  return out;
}

using DeviceRows = VaultFixture;

TEST_F(DeviceRows, NameOf) {
  const auto me = s->keys().device_id;
  auto mine = devices::name_of(*s, me);
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, std::optional<std::string>("Linux"));
  // The outer result is a success and the optional inside it is empty, so a missing row is not an
  // error.
  EXPECT_EQ(*devices::name_of(*s, RecordId::make()), std::nullopt) << "no row";

  const auto unnamed = RecordId::make(), numbered = RecordId::make(), plain = RecordId::make(),
             gone = RecordId::make(), texty = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Writes rows straight into the document to reach the separate branches of `name_of`: an empty
    // name, a number as name, a text object as name, a row that is a plain string, and a named row
    // with a tombstone.
    auto rows = vd.doc.root("devices");
    (void)rows.child_map(unnamed.to_string())->set("name", std::string());
    (void)rows.child_map(numbered.to_string())->set("name", std::int64_t{3});
    (void)rows.child_map(texty.to_string())->child_text("name")->update("Laptop");
    (void)rows.set(plain.to_string(), std::string("not a row"));
    (void)rows.child_map(gone.to_string())->set("name", std::string("Old phone"));
    (void)vd.doc.root("tombstones").set(gone.to_string(), std::int64_t{1});
    // This row has a platform but no name at all, and sits under the default id so that it can be
    // looked up again as `RecordId{}`.
    auto missing = rows.child_map(RecordId{}.to_string());
    (void)missing->set("platform", std::string("linux"));
    return {};
  }));
  EXPECT_EQ(*devices::name_of(*s, unnamed), std::nullopt) << "an empty name is none";
  EXPECT_EQ(*devices::name_of(*s, gone), std::nullopt) << "a removed device has no name, row or not";
  // The name was stored as a child text rather than a plain string, and reads back the same way.
  EXPECT_EQ(*devices::name_of(*s, texty), std::optional<std::string>("Laptop"));
  // A name of the wrong type and a missing name give the same error. A row that is not an object
  // fails earlier, with document_invalid.
  EXPECT_EQ(devices::name_of(*s, numbered).error().kind, K::newer_writer_required);
  EXPECT_EQ(devices::name_of(*s, RecordId{}).error().kind, K::newer_writer_required);
  EXPECT_EQ(devices::name_of(*s, plain).error().kind, K::document_invalid);
  // The closed check comes before any read, so even the device whose name was found above now
  // fails. The flag is cleared again before the fixture is torn down.
  s->set_closed(true);
  EXPECT_EQ(devices::name_of(*s, me).error().kind, K::storage_failed);
  s->set_closed(false);
}

TEST(DevicePlatforms, FromText) {
  // The last four texts are near misses: a capital letter, nothing at all, a hyphen for the
  // underscore, and a trailing space. Matching neither trims nor folds case.
  const std::pair<std::string_view, std::optional<devices::DevicePlatform>> cases[] = {
      {"linux", devices::DevicePlatform::linux},
      {"windows", devices::DevicePlatform::windows},
      {"macos", devices::DevicePlatform::macos},
      {"ios", devices::DevicePlatform::ios},
      {"ipados", devices::DevicePlatform::ipados},
      {"android", devices::DevicePlatform::android},
      {"fire_os", devices::DevicePlatform::fire_os},
      {"Linux", std::nullopt},
      {"", std::nullopt},
      {"fire-os", std::nullopt},
      {"linux ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(devices::platform_from_text(text), want) << text;
}

// An identity together with the vault and device ids it was signed for, which a check needs as
// well.
struct Signed {
  devices::DeviceIdentity identity;
  RecordId vault = RecordId::make();
  RecordId device = RecordId::make();
};
// The seed is fixed, so each call has the same signing key, while the vault and device ids are new
// each time. The key-agreement key is only filler, since the check treats it as bytes to be
// signed.
Signed signed_identity(std::uint64_t created_at = 1) {
  Signed out;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  out.identity.sign_public_key = *crypto::ed25519_public_key(seed);
  out.identity.kex_public_key.fill(0x42);
  out.identity.created_at = created_at;
  auto input = devices::identity_signing_input(out.vault, out.device, out.identity.sign_public_key,
                                               out.identity.kex_public_key, created_at);
  out.identity.signature = *key_tree::sign(seed, input);
  return out;
}

TEST(DeviceIdentities, SigningInputLayout) {
  auto sgn = signed_identity(1);
  auto in = devices::identity_signing_input(sgn.vault, sgn.device, sgn.identity.sign_public_key,
                                            sgn.identity.kex_public_key, 1);
  // The offsets below add up field by field: the label ends at 27, the vault id at 43, the device
  // id at 59, the signing key at 91, the key-agreement key at 123 and the time at 131.
  ASSERT_EQ(in.size(), 131u);
  EXPECT_EQ(std::string(in.begin(), in.begin() + 27), devices::kIdentityLabel);
  EXPECT_TRUE(std::equal(sgn.vault.bytes().begin(), sgn.vault.bytes().end(), in.begin() + 27));
  EXPECT_TRUE(std::equal(sgn.device.bytes().begin(), sgn.device.bytes().end(), in.begin() + 43));
  EXPECT_TRUE(std::equal(sgn.identity.sign_public_key.begin(), sgn.identity.sign_public_key.end(), in.begin() + 59));
  EXPECT_EQ(in[91], 0x42);
  // A time of 1 puts its only set byte first, which shows the little-endian order.
  const std::array<std::uint8_t, 8> one = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(one.begin(), one.end(), in.begin() + 123));
}

// Starts from an identity that passes, then alters one thing at a time. The signature is not
// renewed, so a change to any signed field must make it fail.
TEST(DeviceIdentities, CheckRefusesEveryChange) {
  const auto good = signed_identity(1700000000123);
  EXPECT_TRUE(devices::check_identity(good.identity, good.vault, good.device));
  EXPECT_EQ(devices::check_identity(good.identity, RecordId::make(), good.device).error().kind,
            K::authentication_failed);
  EXPECT_EQ(devices::check_identity(good.identity, good.vault, RecordId::make()).error().kind,
            K::authentication_failed);
  auto kex = good;
  kex.identity.kex_public_key[31] ^= 1;
  // This key is used twice, as the verifying key and as part of the signed input, so the change
  // affects both.
  auto sign = good;
  sign.identity.sign_public_key[0] ^= 1;
  auto when = good;
  when.identity.created_at += 1;
  auto sig = good;
  sig.identity.signature[63] ^= 0x10;
  // Not a point of the curve: the same error as a bad signature.
  auto bad_point = good;
  bad_point.identity.sign_public_key.fill(0);
  bad_point.identity.sign_public_key[0] = 2;
  for (const auto* changed : {&kex, &sign, &when, &sig, &bad_point})
    EXPECT_EQ(devices::check_identity(changed->identity, good.vault, good.device).error().kind,
              K::authentication_failed);
}

TEST(DeviceIdentities, VerifiesAnIdentitySignedByAnotherImplementation) {
  auto python = testsupport::find_program("python3");
  KORVANE_REQUIRE_PEER(python.has_value(), "python3 with cryptography");
  auto vault = RecordId::make(), device = RecordId::make();
  std::array<std::uint8_t, 32> kex{};
  kex.fill(7);
  const std::uint64_t created_at = 1700000000999;
  // The signer derives its public key itself and signs our layout of the input.
  auto script = R"(import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
k = Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
pub = k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
label, vault, device, kex, when = sys.argv[1:]
msg = label.encode() + b"\n" + bytes.fromhex(vault) + bytes.fromhex(device) + pub + bytes.fromhex(kex) + int(when).to_bytes(8, "little")
print(pub.hex() + k.sign(msg).hex()))";
  // The label goes without its final newline, which the script adds itself. Ids and key travel as
  // hex, and the time as decimal text that the script packs into 8 little-endian bytes.
  auto r = testsupport::run({python->string(), "-c", script, "korvane/v1/device-identity", hex(vault.bytes()),
                             hex(device.bytes()), hex(kex), std::to_string(created_at)});
  ASSERT_EQ(r.status, 0) << r.output;
  // A 32-byte key and a 64-byte signature make 96 bytes, or 192 hex digits. The output may be
  // longer because `print` ends it with a newline.
  ASSERT_GE(r.output.size(), 192u) << r.output;
  devices::DeviceIdentity id;
  // The key takes digits 0 to 63 and the signature 64 to 191; signature byte 1, for example, is
  // read from digits 66 and 67.
  for (std::size_t i = 0; i < 32; ++i) id.sign_public_key[i] = std::stoi(r.output.substr(2 * i, 2), nullptr, 16);
  for (std::size_t i = 0; i < 64; ++i) id.signature[i] = std::stoi(r.output.substr(64 + 2 * i, 2), nullptr, 16);
  id.kex_public_key = kex;
  id.created_at = created_at;
  EXPECT_TRUE(devices::check_identity(id, vault, device));
  // One millisecond less changes the signed input, so the success above cannot come from a check
  // that accepts everything.
  id.created_at -= 1;
  EXPECT_FALSE(devices::check_identity(id, vault, device));
}

TEST(KeyIds, DependOnEveryKeyByte) {
  std::array<std::uint8_t, 32> k{};
  const auto base = key_tree::key_id_of(k);
  // The same key gives the same id again, so the inequalities below come from the changed byte.
  EXPECT_EQ(key_tree::key_id_of(k), base);
  for (std::size_t i = 0; i < 32; ++i) {
    // Works on a fresh copy each round, so every tried key differs from the base in exactly one
    // byte.
    auto changed = k;
    changed[i] = 1;
    EXPECT_NE(key_tree::key_id_of(changed), base) << i;
  }
}

}  // namespace
}  // namespace korvane::vault
