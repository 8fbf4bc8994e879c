#pragma once
// The per-device key tree of a vault: the keys derived from the local master
// key, the field key and sealed field values.
#include <array>
#include <cstdint>
#include "common/result.h"
#include <string_view>

#include "common/component_errors/vault_error.h"
#include "common/crypto/error.h"
#include "common/record_id.h"
#include "common/result.h"
#include "common/secret.h"

namespace korvane::vault {

template <class T>
using VaultResult = ::korvane::Expected<T, VaultError>;

inline std::unexpected<VaultError> verr(VaultError::Kind k) { return std::unexpected(VaultError::of(k)); }

namespace key_tree {

// A 32-byte key that zeroes itself when dropped.
class Key32 {
public:
  Key32() { bytes_.fill(0); }
  explicit Key32(crypto::ByteView b);  // b must be 32 bytes
  Key32(const Key32& o) : bytes_(o.bytes_) {}
  Key32& operator=(const Key32& o) { bytes_ = o.bytes_; return *this; }
  ~Key32() { secure_zero(bytes_.data(), bytes_.size()); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return 32; }
  crypto::ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  operator crypto::ByteView() const noexcept { return view(); }
  bool operator==(const Key32& o) const noexcept;

private:
  std::array<std::uint8_t, 32> bytes_;
};

struct LocalKeys {
  Key32 local_key;
  Key32 device_keys_key;
  RecordId vault_id;
  RecordId device_id;
  std::uint64_t key_id = 0;
};

struct FieldKey {
  Key32 key;
  RecordId vault_id;
};

// First 8 bytes of SHA-256("korvane/v1/kid" || key), read little-endian.
std::uint64_t key_id_of(crypto::ByteView key32);
// HKDF-SHA-256 with the vault id as salt.
Key32 derive(crypto::ByteView ikm, const RecordId& vault_id, std::string_view label);

LocalKeys derive_local_keys(crypto::ByteView lmk, const RecordId& vault_id, const RecordId& device_id);
FieldKey derive_field_key(crypto::ByteView fk, const RecordId& vault_id);

// 32 bytes from the OS random source ("vault authentication failed" when it fails).
VaultResult<Key32> random32();
VaultResult<void> random_fill(std::span<std::uint8_t> out);


// A value sealed inside the document: 0x01 || nonce || ct || tag.
VaultResult<crypto::Bytes> seal_field(const key_tree::FieldKey& key, std::string_view container,
                                      const RecordId& record_id, std::string_view field,
                                      crypto::ByteView plain);
VaultResult<SecretBytes> open_field(const key_tree::FieldKey& key, std::string_view container,
                                    const RecordId& record_id, std::string_view field,
                                    crypto::ByteView sealed);
}  // namespace key_tree

}  // namespace korvane::vault
