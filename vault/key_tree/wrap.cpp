/*
 * Opens wrapped key material, signs and verifies messages, and reads the format number of a head.
 * Opening rebuilds the info bytes with wrap_info from what the caller expects, so a wrap made for
 * another vault, kind, owner or generation does not decrypt. Cryptographic failures all become
 * authentication_failed, which does not tell a caller which check stopped it, while
 * Head::deserialize uses document errors.
 */
#include "vault/key_tree/wrap.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "common/crypto/curve25519.h"
#include "common/crypto/hpke.h"

namespace korvane::vault {
using K = VaultError::Kind;

namespace key_tree {
// The layout is a 15-byte label, a zero, the vault id at 16, the kind at 32, the owner at 33 and
// the generation at 49, 53 bytes in total. The generation is little-endian: 258 is stored as 02 01
// 00 00. Both sides must build identical bytes, so any change here makes existing wraps
// unreadable.
std::array<std::uint8_t, 53> wrap_info(const RecordId& vault_id, std::uint8_t kind, const RecordId& owner,
                                       std::uint32_t generation) {
  std::array<std::uint8_t, 53> info{};
  std::memcpy(info.data(), "korvane/v1/wrap", 15);  // byte 15 stays 0
  std::memcpy(info.data() + 16, vault_id.bytes().data(), 16);
  info[32] = kind;
  std::memcpy(info.data() + 33, owner.bytes().data(), 16);
  for (int i = 0; i < 4; ++i) info[49 + i] = static_cast<std::uint8_t>(generation >> (8 * i));
  return info;
}

VaultResult<OpenedWrap> open_key_wrap(unsigned kind_index, const RecordId& vault_id, const RecordId& owner,
                                      crypto::ByteView receiver_secret, crypto::ByteView psk,
                                      std::uint32_t expected_generation, const StoredWrap& wrap) {
  static constexpr std::string_view kPskIds[] = {"korvane/v1/psk/device", "korvane/v1/psk/qr",
                                                 "korvane/v1/psk/recovery", "korvane/v1/psk/password"};
  // The bound on kind_index protects the lookup in kPskIds, and the length check protects the copy
  // into the 32-byte array.
  if (kind_index > 3 || receiver_secret.size() != 32 || wrap.enc.size() != 32) return verr(K::authentication_failed);
  auto info = key_tree::wrap_info(vault_id, static_cast<std::uint8_t>(kind_index + 1), owner, expected_generation);
  std::array<std::uint8_t, 32> sk{};
  std::copy(receiver_secret.begin(), receiver_secret.end(), sk.begin());
  crypto::x25519_clamp(sk);
  crypto::hpke::Setup setup;
  setup.mode = crypto::hpke::Mode::psk;
  setup.info = info;
  setup.psk = psk;
  setup.psk_id = crypto::as_bytes(kPskIds[kind_index]);
  auto ctx = crypto::hpke::setup_receiver(wrap.enc, sk, setup);
  // The clamped copy is wiped before the result is looked at, so the failure path clears it too.
  secure_zero(sk.data(), sk.size());
  if (!ctx) return verr(K::authentication_failed);
  auto plain = ctx->open({}, wrap.ct);
  // The plaintext must be exactly 4 generation bytes and 64 bytes of key material.
  if (!plain || plain->size() != 68) return verr(K::authentication_failed);
  std::uint32_t gen = 0;
  for (int i = 3; i >= 0; --i) gen = (gen << 8) | (*plain)[static_cast<std::size_t>(i)];
  // The generation inside the ciphertext must match as well as the one bound through the info.
  if (gen != expected_generation) return verr(K::authentication_failed);
  auto code = ctx->export_secret(crypto::as_bytes("korvane/v1/enroll-code"), 4);
  if (!code) return verr(K::authentication_failed);
  std::uint32_t c = 0;
  // These four bytes are read with the highest first, unlike the generation. The remainder keeps
  // at most six digits: 0x000F4241 is 1000001 and gives code 1, without leading zeros.
  for (auto b : code->span()) c = (c << 8) | b;
  OpenedWrap out;
  out.generation = gen;
  out.key_material = SecretBytes(plain->span().subspan(4));
  out.code = c % 1000000;
  return out;
}

VaultResult<std::array<std::uint8_t, 64>> sign(crypto::ByteView signing_key, crypto::ByteView message) {
  auto s = crypto::ed25519_sign(signing_key, message);
  if (!s) return verr(K::authentication_failed);
  return *s;
}
VaultResult<void> verify(crypto::ByteView public_key, crypto::ByteView message, crypto::ByteView signature) {
  // The sizes are tested first, so the verify call is reached only with a 32-byte key and a
  // 64-byte signature.
  if (public_key.size() != 32 || signature.size() != 64 || !crypto::ed25519_verify(public_key, message, signature))
    return verr(K::authentication_failed);
  return {};
}

VaultResult<Head> Head::deserialize(crypto::ByteView json) {
  try {
    // Malformed JSON or text after the value makes parse throw, and the catch below turns that
    // into document_invalid.
    auto j = nlohmann::json::parse(json.begin(), json.end());
    if (!j.is_object()) return verr(K::document_invalid);
    auto it = j.find("format");
    // Negative numbers, fractions and texts fail this test. Other members of the object are
    // ignored.
    if (it == j.end() || !it->is_number_unsigned()) return verr(K::document_invalid);
    auto f = it->get<std::uint64_t>();
    // The format is a 32-bit number: a larger one is no format at all.
    if (f == 0 || f > 0xffffffffu) return verr(K::document_invalid);
    // The range check above has to come first, since it makes the cast to 32 bits lossless. A
    // format of 3 is reported as too new with its number.
    if (f > 1) return std::unexpected(VaultError::schema_too_new(static_cast<std::uint32_t>(f)));
    return Head{1};
  } catch (...) {
    return verr(K::document_invalid);
  }
}
}  // namespace key_tree
}  // namespace korvane::vault
