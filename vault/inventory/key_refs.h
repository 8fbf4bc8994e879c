#pragma once
// Where a key is used (the key list of every host and group, of the host
// defaults, and the device-local agent list) and the two ways a key's place
// there changes while one key takes over from another.
#include <functional>
#include <vector>

#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

// Lists hold at most this many keys.
inline constexpr std::size_t kMaxKeyList = 16;

// `fresh` right after the first `old`, while the list names `old`, lacks
// `fresh` and has room; otherwise the list as it is.
std::vector<RecordId> with_key_beside(std::vector<RecordId> list, const RecordId& old, const RecordId& fresh);
// The first `old` becomes `fresh` unless `fresh` is listed already; every
// other `old` goes, the rest keeps its order.
std::vector<RecordId> with_key_substituted(std::vector<RecordId> list, const RecordId& old, const RecordId& fresh);

// `fresh` put next to `old` wherever `old` is used, so that both sign in
// while `fresh` goes onto the servers. One change of the document, then the
// agent list. `fresh` must be a live key ("invalid key_id" otherwise).
VaultResult<void> add_key_beside(storage::Storage& s, const RecordId& old, const RecordId& fresh, std::int64_t now);
// Every use of `old` re-pointed at `fresh` (the substitution above), in one
// change of the document, then the agent list. Running it again writes
// nothing. `fresh` must be a live key. `also`, when given, runs inside the
// same change (the change is then made even when no use moves).
using AlsoStep = std::function<VaultResult<void>(doc::VaultDoc&)>;
VaultResult<void> replace_key_refs(storage::Storage& s, const RecordId& old, const RecordId& fresh, std::int64_t now,
                                   const AlsoStep& also = {});

}  // namespace korvane::vault::inventory
