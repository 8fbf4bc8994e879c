#pragma once
// The keys this device can sign with, in the order a sign-in offers them
// after a host's own: security keys, then software keys (each kind oldest
// first), then this device's hardware key. Public parts, other devices' keys
// and invalidated ones are not among them.
#include <vector>

#include "common/result.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

Result<std::vector<RecordId>> signing_key_ids(const vault::storage::Storage& s);

}  // namespace korvane::core::hostbook
