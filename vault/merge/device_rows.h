#pragma once
// Comparing and looking up device rows while another device's document is
// merged or a vault is joined.
#include <map>
#include <utility>

#include "vault/key_tree/local_keys.h"

namespace korvane::vault::merge {

// A device row as these routines read it. It is removed when it names both
// who removed the device and when.
struct DeviceRow {
  crypto::Bytes sign_public_key;
  crypto::Bytes kex_public_key;
  std::optional<RecordId> removed_by;
  std::optional<std::int64_t> removed_at;
  bool removed() const noexcept { return removed_by.has_value() && removed_at.has_value(); }
};
using DeviceKeyPair = std::pair<crypto::Bytes, crypto::Bytes>;  // sign, kex
// Ordered by id, which is the order of the ids as 16-byte big-endian numbers.
using DeviceTable = std::map<RecordId, DeviceRow>;

DeviceKeyPair device_keys_of(const DeviceRow& row);
// True when either key differs in length or content.
bool device_keys_differ(DeviceKeyPair keys, const DeviceKeyPair& reference);
// The row of an active device; none for a removed or unknown one.
const DeviceRow* active_device_row(const DeviceTable& table, const RecordId& device_id);
// Both keys of the row are exactly the given 32-byte keys.
bool device_row_has_keys(const DeviceRow& row, crypto::ByteView sign_public_key, crypto::ByteView kex_public_key);

}  // namespace korvane::vault::merge
