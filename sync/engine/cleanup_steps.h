#pragma once
// The end of a run: a snapshot of the whole document once the target holds
// many logs of this generation, and the logs and snapshots a snapshot covers
// deleted once every device has had time to see them.
#include <cstdint>  // before asio (see run_storage.h)
#include <set>
#include <string>

#include "sync/engine/run_steps.h"

namespace korvane::sync::engine {

// A snapshot once this many logs of the generation are listed, all applied here.
inline constexpr std::size_t kSnapshotAfterLogs = 32;
// An object is deleted only after it has been listed this long.
inline constexpr std::chrono::seconds kSeenBeforeDelete{600};

// The objects a snapshot on the target supersedes wait to be deleted: the
// engine keeps when each was first found waiting, and forgets every other.
void note_waiting_objects(RunContext& ctx, const std::set<std::string>& waiting);

// Writes a snapshot when the rule asks for one, and deletes what a snapshot
// on the target supersedes once it has waited long enough. `ix` loses the
// deleted objects.
asio::awaitable<SyncResult<void>> snapshot_and_clean_up(RunContext& ctx, RemoteIndex& ix);

}  // namespace korvane::sync::engine
