#pragma once
// A dial plan's keys as the vault holds them, each kind loaded its own way
// (a software key opened, a hardware or security key as its device signs
// it), with the key's certificates that hold now in front of it.
#include <vector>

#include "common/result.h"
#include "ssh/auth/sign_in.h"
#include "vault/params/merge.h"
#include "vault/storage/storage.h"

namespace korvane::core::connect {

// The host's keys in its order. A key that gives nothing to offer here
// (deleted, public only, another device's) goes into `unavailable`.
Result<std::vector<ssh::auth::HostCredential>> vault_keys(const vault::storage::Storage& s,
                                                          const vault::params::EffectiveParams& e,
                                                          std::vector<RecordId>& unavailable);

// The keys of `signing` (this device's, in their order) that `named` does
// not hold, each asked about before it signs.
Result<std::vector<ssh::auth::HostCredential>> device_keys(const vault::storage::Storage& s,
                                                           const std::vector<RecordId>& signing,
                                                           const std::vector<RecordId>& named);

}  // namespace korvane::core::connect
