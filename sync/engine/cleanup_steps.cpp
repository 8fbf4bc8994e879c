/*
 * Ends a run by folding many logs into one snapshot and deleting what snapshots cover. index()
 * joins the target's listing with the versions in the persisted cache; from that the open logs are
 * counted, a snapshot may be written and indexed, and covered objects are noted in the engine as
 * waiting. An object is deleted in a later run, once it has waited out the threshold.
 */
#include "sync/engine/cleanup_steps.h"

#include <algorithm>

namespace korvane::sync::engine {

namespace {

// Other path kinds give nullopt, which equals no generation, so both loops over the listing skip
// them.
std::optional<std::uint32_t> generation_of(const SyncPath& p) {
  if (const auto* l = std::get_if<SyncPath::LogEntry>(&p.value)) return l->generation;
  if (const auto* s = std::get_if<SyncPath::Snapshot>(&p.value)) return s->generation;
  return std::nullopt;
}

}  // namespace

void note_waiting_objects(RunContext& ctx, const std::set<std::string>& waiting) {
  ctx.engine->keep_seen(waiting, ctx.started_mono);
}

asio::awaitable<SyncResult<void>> snapshot_and_clean_up(RunContext& ctx, RemoteIndex& ix) {
  const auto threshold = std::chrono::duration_cast<Mono>(kSeenBeforeDelete);

  // A snapshot supersedes what its version covers; both must be known here.
  std::vector<VersionedObject> snapshots;
  std::vector<std::pair<std::string, VersionedObject>> known;
  // An object absent from the cache stays out of `known`: its version is not known here, so it can
  // be neither judged nor deleted.
  auto index = [&] {
    snapshots.clear();
    known.clear();
    for (const auto& o : ix.logs) {
      if (generation_of(o.path) != ctx.key.generation) continue;
      auto c = ctx.persisted.cache.find(o.info.key);
      if (c == ctx.persisted.cache.end()) continue;
      VersionedObject v{o.path, covered_version(c->second.spans)};
      if (std::holds_alternative<SyncPath::Snapshot>(o.path.value)) snapshots.push_back(v);
      known.push_back({o.info.key, std::move(v)});
    }
  };
  auto covered = [&](const VersionedObject& v) {
    return std::any_of(snapshots.begin(), snapshots.end(), [&](const VersionedObject& s) { return supersedes(s, v); });
  };
  index();

  // Logs of this generation no snapshot covers yet, all applied here.
  std::size_t open_logs = 0;
  bool all_applied = true;
  for (const auto& o : ix.logs) {
    if (generation_of(o.path) != ctx.key.generation || !std::holds_alternative<SyncPath::LogEntry>(o.path.value)) continue;
    auto k = std::find_if(known.begin(), known.end(), [&](const auto& e) { return e.first == o.info.key; });
    if (k == known.end()) {
      all_applied = false;
      continue;
    }
    if (!covered(k->second)) ++open_logs;
  }
  // 32 open logs bring a snapshot; 40 bring none while one more is missing from the cache, since
  // that log is not applied here.
  if (open_logs >= kSnapshotAfterLogs && all_applied) {
    CO_TRY(written, co_await write_snapshot(ctx, ix));
    if (written) {
      ix.logs.push_back({ObjectInfo{written->key, written->entry.stamp.version, written->entry.stamp.size},
                         written->path});
      ix.by_key[written->key] = ix.logs.back().info;
      // Without this second pass `covered` would still judge by the snapshots listed before the
      // new one.
      index();
    }
  }

  // A device that listed a superseded object a moment ago may still be
  // reading it: it goes only after it has waited this long.
  std::set<std::string> waiting;
  for (const auto& [key, v] : known)
    if (covered(v)) waiting.insert(key);
  note_waiting_objects(ctx, waiting);
  if (waiting.empty()) co_return SyncResult<void>{};
  // Waiting is noted and measured at the run's start, so an object first noted now has waited
  // zero. Noted at 0 s, it stays at 300 s and goes at 700 s.
  const auto seen = ctx.engine->names_seen_for(ctx.started_mono, threshold);
  for (const auto& [key, v] : known) {
    if (!waiting.contains(key) || !seen.contains(key)) continue;
    std::string k = key;
    CO_CHECK(co_await delete_object(ctx, std::move(k)));
    ctx.persisted.cache.erase(key);
    ix.by_key.erase(key);
    std::erase_if(ix.logs, [&](const RemoteObject& o) { return o.info.key == key; });
    waiting.erase(key);
  }
  note_waiting_objects(ctx, waiting);  // the deleted ones wait no more
  co_return SyncResult<void>{};
}

}  // namespace korvane::sync::engine
