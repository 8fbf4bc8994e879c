#pragma once
// The sealed file format of every vault file: a 64-byte clear header that is
// also the associated data of an XChaCha20-Poly1305 body.
#include <array>
#include <cstdint>

#include "vault/key_tree/local_keys.h"

namespace korvane::vault::sealed_files {

inline constexpr std::array<std::uint8_t, 8> kSealedMagic = {0x89, 'K', 'O', 'R', 'V', 0x0D, 0x0A, 0x1A};
inline constexpr std::size_t kSealedHeaderSize = 64;
inline constexpr std::size_t kSealedOverhead = 104;  // header + nonce + tag

enum SealedKind : std::uint8_t {
  kind_state = 3,        // state.bin, state.bin.prev
  kind_journal = 4,      // journal entries
  kind_local = 5,        // local.bin and device-local state files
  kind_device_keys = 6,  // device.keys
};

inline constexpr std::size_t kJournalPlainLimit = 4u << 20;
inline constexpr std::size_t kPlainLimit = 64u << 20;
// Plaintext limit of a kind; the sealed file may be kSealedOverhead larger.
constexpr std::size_t plain_limit(std::uint8_t kind) noexcept {
  return kind == kind_journal ? kJournalPlainLimit : kPlainLimit;
}
inline constexpr std::size_t kStateFileLimit = kPlainLimit + kSealedOverhead;
inline constexpr std::size_t kJournalFileLimit = kJournalPlainLimit + kSealedOverhead;

std::array<std::uint8_t, kSealedHeaderSize> sealed_header(const key_tree::LocalKeys& keys, std::uint8_t kind,
                                                          std::uint64_t binding);
// The binding value at offset 56 of a file of at least 64 bytes.
std::uint64_t binding_of(crypto::ByteView file) noexcept;

VaultResult<crypto::Bytes> seal(const key_tree::LocalKeys& keys, std::uint8_t kind, std::uint64_t binding,
                                crypto::ByteView plain);
VaultResult<SecretBytes> open_sealed(const key_tree::LocalKeys& keys, std::uint8_t kind, std::uint64_t binding,
                                     crypto::ByteView file);

}  // namespace korvane::vault::sealed_files
