/*
 * Compares device keys by content and looks up device rows that are still active. A removed row is
 * treated like an absent one, so callers get a null pointer for both.
 */
#include "vault/merge/device_rows.h"

#include <algorithm>

namespace korvane::vault::merge {
namespace {
// Views of different lengths are unequal, even when one is a prefix of the other.
bool same(crypto::ByteView a, crypto::ByteView b) { return std::ranges::equal(a, b); }
}  // namespace

DeviceKeyPair device_keys_of(const DeviceRow& row) { return {row.sign_public_key, row.kex_public_key}; }

bool device_keys_differ(DeviceKeyPair keys, const DeviceKeyPair& reference) {
  return !same(keys.first, reference.first) || !same(keys.second, reference.second);
}

const DeviceRow* active_device_row(const DeviceTable& table, const RecordId& device_id) {
  auto it = table.find(device_id);
  if (it == table.end() || it->second.removed()) return nullptr;
  return &it->second;
}

bool device_row_has_keys(const DeviceRow& row, crypto::ByteView sign_public_key, crypto::ByteView kex_public_key) {
  // The size checks keep two empty keys from matching a row whose own keys are empty.
  return sign_public_key.size() == 32 && kex_public_key.size() == 32 && same(row.sign_public_key, sign_public_key) &&
         same(row.kex_public_key, kex_public_key);
}

}  // namespace korvane::vault::merge
