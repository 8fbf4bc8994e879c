#pragma once
// Persisting a change that was applied to the document outside a journal
// commit (the merge of another device's document).
#include "vault/crdt/version.h"
#include "vault/storage/storage.h"

namespace korvane::vault::merge {

// Writes the document's updates since `before` as the next journal entry.
// `in_place` turns true once the entry file is in place; then the journal
// counter has advanced even if the call fails afterwards (its directory
// flush). Neither rolls the document back nor calls the change listener.
VaultResult<void> save_after_merge(storage::Storage& s, const crdt::VersionVector& before, bool* in_place);

}  // namespace korvane::vault::merge
