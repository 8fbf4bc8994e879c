#pragma once
// Remembered multiplexer sessions, per host in "sessions" (no tombstones).
// A running session is written at most once per 10 minutes for its
// last_seen alone; records unseen for 30 days are pruned.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vault/records/snippet.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::sessions {

inline constexpr std::int64_t kRefreshMs = 600000;
inline constexpr std::int64_t kRetentionMs = 2592000000;

struct UnreadableSession {
  RecordId host_id;
  std::string key;
  std::string label;
};
using SessionListEntry = std::variant<records::SessionRecord, UnreadableSession>;

// How the multiplexer saw the session it reports: `seen` (still in its first
// state) is a refresh that waits out kRefreshMs while nothing that shows in the
// list changed; `changed` writes whatever differs.
enum class SessionUpdate : std::uint8_t { seen = 0, changed = 1 };

VaultResult<std::vector<SessionListEntry>> list(const storage::Storage& s);
VaultResult<void> upsert(storage::Storage& s, const records::SessionRecord& record, SessionUpdate update);
VaultResult<void> remove(storage::Storage& s, const RecordId& host_id, const std::string& key);
VaultResult<void> prune(storage::Storage& s, std::int64_t now_ms);

}  // namespace korvane::vault::ops::sessions
