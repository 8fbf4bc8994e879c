#pragma once
// unlock.json (the clear unlock header) and the device key file's JSON.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "vault/key_tree/local_keys.h"
#include "vault/records/device_keys.h"

namespace korvane::vault::unlock {

enum class UnlockMode : std::uint8_t { Platform = 0, Password = 1, PlatformAndPassword = 2 };
std::string_view mode_name(UnlockMode m) noexcept;

struct KdfParams {
  std::uint32_t m_kib = 65536;
  std::uint32_t t = 3;
  std::uint32_t p = 4;
  bool operator==(const KdfParams&) const = default;
};

struct RecoveryWrap {
  crypto::Bytes enc;  // 32 bytes
  crypto::Bytes ct;   // 48 bytes
  bool operator==(const RecoveryWrap&) const = default;
};

struct UnlockHeader {
  RecordId vault_id;
  RecordId device_id;
  UnlockMode mode = UnlockMode::Password;
  KdfParams kdf;
  std::array<std::uint8_t, 16> salt{};
  crypto::Bytes lmk_wrap;
  RecoveryWrap lmk_recovery_wrap;
  // Read from a file whose recovery wrap did not parse (broken JSON, a value
  // out of range, a wrong size): the wrap is empty and opens nothing.
  bool recovery_wrap_damaged = false;
  bool operator==(const UnlockHeader&) const = default;

  VaultResult<crypto::Bytes> serialize() const;
  // Any shape error outside the recovery wrap is "the stored vault document
  // is invalid"; one inside it (the file's last member) leaves the rest
  // readable, with `recovery_wrap_damaged` set.
  static VaultResult<UnlockHeader> deserialize(crypto::ByteView json);
};

inline constexpr std::size_t kUnlockFileLimit = 65536;
inline constexpr std::size_t kDeviceKeysFileLimit = 65536;

// Reads dir/unlock.json and checks that it names the expected vault.
VaultResult<UnlockHeader> load_header(const std::filesystem::path& dir, const RecordId& vault_id);

// The device keys remember a digest of the header's wraps (the device-local
// secret "unlock_digest"), so that a damaged recovery wrap shows at open and
// not on the day the phrase is needed.
inline constexpr std::string_view kWrapsDigestName = "unlock_digest";
// SHA-256 of "korvane/v1/unlock-wraps", then lmk_wrap, enc and ct, each
// after its length as 4 bytes little-endian.
std::array<std::uint8_t, 32> wraps_digest(const UnlockHeader& h);
// Whether the header matches a remembered digest; nothing when none is kept
// (a vault from before the digest).
std::optional<bool> wraps_match(const records::DeviceKeys& dk, const UnlockHeader& h);
// Remembers the digests of these headers in place of any earlier ones;
// while unlock.json is rewritten both the old and the new are kept.
void remember_wraps(records::DeviceKeys& dk, std::initializer_list<const UnlockHeader*> headers);

// Compact JSON in field order; the buffer is wiped on drop.
VaultResult<SecretBytes> serialize_device_keys(const records::DeviceKeys& keys);
VaultResult<records::DeviceKeys> parse_device_keys(crypto::ByteView json);
VaultResult<void> save_device_keys(const std::filesystem::path& dir, const key_tree::LocalKeys& keys,
                                   const records::DeviceKeys& dk);
VaultResult<records::DeviceKeys> load_device_keys(const std::filesystem::path& dir, const key_tree::LocalKeys& keys);

}  // namespace korvane::vault::unlock
