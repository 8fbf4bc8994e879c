/*
 * Builds and opens sealed files: a clear header computed from the keys, kind and binding, followed
 * by an encrypted body that authenticates that header. seal and open_sealed both derive the header
 * through sealed_header, so a file opens only under the same ids, kind and binding it was sealed
 * with.
 */
#include "vault/sealed_files/sealed.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/chacha.h"
#include "common/crypto/ct.h"

namespace korvane::vault::sealed_files {
namespace {
void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
const key_tree::Key32& key_for(const key_tree::LocalKeys& k, std::uint8_t kind) {
  return kind == kind_device_keys ? k.device_keys_key : k.local_key;
}
}  // namespace

// Layout by byte: magic 0-7, format version 8, kind 9, zeros 10-15, key id 16-23, vault id 24-39,
// device id 40-55, binding 56-63. Numbers are little-endian. open_sealed compares all 64 bytes, so
// any change here makes existing files unreadable.
std::array<std::uint8_t, kSealedHeaderSize> sealed_header(const key_tree::LocalKeys& keys, std::uint8_t kind,
                                                          std::uint64_t binding) {
  std::array<std::uint8_t, kSealedHeaderSize> h{};
  std::copy(kSealedMagic.begin(), kSealedMagic.end(), h.begin());
  h[8] = 1;
  h[9] = kind;
  put_le64(h.data() + 16, keys.key_id);
  std::memcpy(h.data() + 24, keys.vault_id.bytes().data(), 16);
  std::memcpy(h.data() + 40, keys.device_id.bytes().data(), 16);
  put_le64(h.data() + 56, binding);
  return h;
}

// Gives 0 for a short file, the same as a stored 0. The value is unauthenticated until open_sealed
// succeeds with it.
std::uint64_t binding_of(crypto::ByteView file) noexcept {
  if (file.size() < kSealedHeaderSize) return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | file[56 + static_cast<std::size_t>(i)];
  return v;
}

VaultResult<crypto::Bytes> seal(const key_tree::LocalKeys& keys, std::uint8_t kind, std::uint64_t binding,
                                crypto::ByteView plain) {
  if (plain.size() > plain_limit(kind)) return verr(VaultError::Kind::input_too_large);
  auto header = sealed_header(keys, kind, binding);
  auto body = crypto::aead_seal(key_for(keys, kind), header, plain);
  if (!body) return verr(VaultError::Kind::authentication_failed);
  crypto::Bytes out;
  out.reserve(header.size() + body->size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

VaultResult<SecretBytes> open_sealed(const key_tree::LocalKeys& keys, std::uint8_t kind, std::uint64_t binding,
                                     crypto::ByteView file) {
  // A newer format is named as such before anything else, even when oversized.
  if (file.size() >= 9 && std::equal(kSealedMagic.begin(), kSealedMagic.end(), file.begin()) && file[8] >= 2)
    return std::unexpected(VaultError::schema_too_new(file[8]));
  // For a journal entry the largest file accepted is 4194304 + 104 = 4194408 bytes.
  if (file.size() > plain_limit(kind) + kSealedOverhead) return verr(VaultError::Kind::input_too_large);
  if (file.size() < kSealedHeaderSize) return verr(VaultError::Kind::authentication_failed);
  auto expected = sealed_header(keys, kind, binding);
  // A wrong kind, binding, key id, vault or device ends here with the same error as a damaged
  // body, so callers cannot tell them apart.
  if (!crypto::ct_eq(expected, file.first(kSealedHeaderSize))) return verr(VaultError::Kind::authentication_failed);
  auto plain = crypto::aead_open(key_for(keys, kind), expected, file.subspan(kSealedHeaderSize));
  if (!plain) return verr(VaultError::Kind::authentication_failed);
  return std::move(*plain);
}

}  // namespace korvane::vault::sealed_files
