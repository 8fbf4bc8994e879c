#pragma once
// A member's wrap file on the sync target: its self-signed identity and the
// wraps addressed to it, as compact JSON with base64url byte values.
#include "sync/membership/wraps.h"
#include "vault/devices/device_identity.h"

namespace korvane::sync::membership {

using DeviceIdentity = vault::devices::DeviceIdentity;

inline constexpr std::size_t kMaxWrapFileBytes = 16384;

struct WrapFile {
  WrapList wraps;  // in file order
  RecordId vault_id;
  RecordId device_id;
  DeviceIdentity identity;
};

// Checks the shape only: the identity and the wraps' signatures are the
// caller's to check.
VaultResult<WrapFile> parse_wrap_file(crypto::ByteView bytes);
// The four highest generations of `wraps`, highest first.
crypto::Bytes encode_wrap_file(const WrapList& wraps, const RecordId& vault_id, const RecordId& device_id,
                               const DeviceIdentity& identity);


}  // namespace korvane::sync::membership
