#pragma once
// local.bin as the JSON object the settings and other subsystems keep their
// entries in. Entries keep their order; unknown ones pass through.
#include "vault/records/value.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage::local_store {

// A poisoned vault is refused; a plaintext that is not one JSON object is
// "the stored vault document is invalid". The plaintext is zeroed.
VaultResult<Value> load(const Storage& s);
// Seals the compact text of `object`; the plaintext is zeroed either way.
VaultResult<void> save(const Storage& s, const Value& object);

}  // namespace korvane::vault::storage::local_store
