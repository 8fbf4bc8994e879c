/*
 * Holds the metadata of a synchronised vault as plain values that compare member by member. decode
 * and encode move it from and to JSON text. sign stores signer and signature in the Meta, and
 * verify builds the same payload again to check them, so changing a signed field after sign makes
 * the signature stale.
 */
#pragma once
// meta.json of a synchronised vault: its decoded form, the signed payload,
// signing and verification.
#include <array>
#include <optional>
#include <vector>

#include "vault/key_tree/wrap.h"

namespace korvane::vault::sync_meta {

enum class RotationReason : std::uint8_t { init, device_removed, manual };

struct Rotation {
  // The order counts: it is part of the signed payload.
  std::vector<RecordId> removed;
  RecordId rotated_by;
  std::uint32_t prev_generation = 0;
  RotationReason reason = RotationReason::init;
  bool operator==(const Rotation&) const = default;
};

struct Wrap {
  std::array<std::uint8_t, 32> enc{};
  std::array<std::uint8_t, 84> ct{};
  bool operator==(const Wrap&) const = default;
};

struct Recovery {
  std::array<std::uint8_t, 32> public_key{};
  std::uint32_t key_version = 0;
  Wrap wrap;
  bool operator==(const Recovery&) const = default;
};

struct Password {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 16> salt{};
  // decode accepts m_kib from 19456 to 1048576, t from 1 to 10 and p from 1 to 8, so these zeros
  // do not pass.
  std::uint32_t key_version = 0, m_kib = 0, t = 0, p = 0;
  Wrap wrap;
  bool operator==(const Password&) const = default;
};

struct Meta {
  std::optional<Rotation> rotation;
  std::optional<Password> password;
  RecordId vault_id;
  std::uint64_t key_id = 0;  // little-endian of the 8 key id bytes
  std::uint64_t revision = 0;
  RecordId signer;
  std::array<std::uint8_t, 64> signature{};
  std::optional<Recovery> recovery;
  std::uint32_t generation = 0;
  bool operator==(const Meta&) const = default;
};

// The limit is inclusive: 16384 bytes are still accepted.
inline constexpr std::size_t kMaxMetaBytes = 16384;

VaultResult<Meta> decode(crypto::ByteView bytes);
VaultResult<std::string> encode(const Meta& m);
crypto::Bytes signing_payload(const Meta& m);
VaultResult<void> sign(Meta& m, const RecordId& signer, crypto::ByteView signing_key);
VaultResult<void> verify(const Meta& m, crypto::ByteView signer_public_key);

}  // namespace korvane::vault::sync_meta
