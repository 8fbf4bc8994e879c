/*
 * Runs a device's sync against a shared target and keeps its local record of that target.
 * DocumentRun::run lists the objects, judges meta.json, pulls logs and snapshots into the
 * document, and only then writes device objects, meta, a log and snapshots. State passes through
 * RunContext: ctx.persisted holds the cache, failure counts and last accepted meta record, which
 * later runs compare against. The order matters, because the pull can bring in the member that
 * signed the meta record, and push_log works out what to send from the cache that pull filled. A
 * target without a meta record goes to create_target, or stops the run if this device has already
 * used it.
 */
#include "sync/engine/run_steps.h"
#include "sync/engine/cleanup_steps.h"
#include "sync/engine/rotation_steps.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "sync/membership/access.h"
#include "vault/credentials/unlock_settings.h"
#include "sync/membership/join.h"
#include "sync/membership/merge.h"
#include "sync/membership/vault_keys.h"

namespace korvane::sync::engine {

namespace m = membership;
namespace meta_codec = vault::sync_meta;
using SK = StorageError::Kind;

// Keys that classify cannot place are only counted: they stay out of by_key, so later steps that
// look up or clean up by key do not see them.
RemoteIndex build_index(const std::vector<ObjectInfo>& listing) {
  RemoteIndex ix;
  for (const auto& o : listing) {
    auto p = vault::sync_paths::classify(o.key);
    if (!p) {
      ++ix.unknown;
      continue;
    }
    ix.by_key[o.key] = o;
    // The meta record gets a flag rather than a list entry, since run reads it by its fixed name.
    // Whatever is neither meta nor a device object lands in `logs`, and writer_of relies on that
    // list holding log entries and snapshots alone.
    if (std::holds_alternative<SyncPath::Meta>(p->value)) ix.meta_listed = true;
    else if (std::holds_alternative<SyncPath::Device>(p->value)) ix.devices.push_back({o, *p});
    else ix.logs.push_back({o, *p});
  }
  return ix;
}

// Spans are half open and may arrive unsorted, overlapping or repeated. For one peer, [3,9), [0,5)
// and [12,20) sort to a run from 0 to 9; the start at 12 lies above 9, so the result is 9.
VersionVector covered_version(const std::vector<Span>& spans) {
  std::map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> by_peer;
  for (const auto& s : spans) {
    // Looked up before the emptiness test, so a peer with nothing but empty spans still appears in
    // the result, with counter 0.
    auto& ranges = by_peer[s.peer];
    if (s.start < s.end) ranges.emplace_back(s.start, s.end);
  }
  VersionVector v;
  for (auto& [peer, ranges] : by_peer) {
    std::sort(ranges.begin(), ranges.end());
    std::uint32_t counter = 0;
    for (const auto& [start, end] : ranges) {
      // A start equal to the counter continues the run; only a larger one is a gap. Because the
      // ranges are sorted by start, no later range can close it.
      if (start > counter) break;
      counter = std::max(counter, end);
    }
    v[peer] = counter;
  }
  return v;
}

// An empty `b`, or one with only zero counters, is covered by any `a`, even an empty one.
bool covers(const VersionVector& a, const VersionVector& b) {
  for (const auto& [peer, c] : b) {
    if (c == 0) continue;
    auto it = a.find(peer);
    if (it == a.end() || it->second < c) return false;
  }
  return true;
}

// Gives clean-up a strict order between objects with equal content, so that two devices comparing
// the same pair of snapshots pick the same one to keep.
bool supersedes(const VersionedObject& a, const VersionedObject& b) {
  if (!covers(a.vector, b.vector)) return false;
  if (a.vector != b.vector) return true;
  const auto* sa = std::get_if<SyncPath::Snapshot>(&a.path.value);
  const auto* sb = std::get_if<SyncPath::Snapshot>(&b.path.value);
  // Equal vectors with a log on either side supersede in neither direction.
  if (!sa || !sb) return false;
  const std::string ia = sa->device_id.to_string(), ib = sb->device_id.to_string();
  if (ia != ib) return ia < ib;
  // Strictly later, so a snapshot never supersedes itself: with the same device and times 500 and
  // 500 the answer is false, with 501 against 500 it is true.
  return sb->time_ms < sa->time_ms;
}

// An unknown signer is kept apart from a rejected one, because a pull may still bring in that
// member's row; a removed member or a bad signature is refused at once. The verdict therefore
// holds only for the member list passed in.
SignerCheck check_meta_signer(const meta_codec::Meta& meta, const std::vector<m::MemberEntry>& members) {
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& e) { return e.id == meta.signer; });
  if (it == members.end()) return SignerCheck::signer_missing;
  if (it->removed) return SignerCheck::rejected;
  if (!meta_codec::verify(meta, crypto::ByteView(it->sign_public_key.data(), it->sign_public_key.size())))
    return SignerCheck::rejected;
  return SignerCheck::verified;
}

std::optional<MetaEvidence> meta_evidence(crypto::ByteView bytes, const std::vector<m::MemberEntry>& members,
                                          const RecordId& vault_id) {
  auto meta = meta_codec::decode(bytes);
  if (!meta || meta->vault_id != vault_id) return std::nullopt;
  // A missing signer still yields evidence, at trust 1, while a rejected one yields none, just
  // like bytes that do not decode.
  const SignerCheck check = check_meta_signer(*meta, members);
  if (check == SignerCheck::rejected) return std::nullopt;
  return MetaEvidence{meta->generation, std::uint8_t(check == SignerCheck::verified ? 2 : 1), meta->revision};
}

// Without a known version there is nothing to compare, so the write is unconditional even on a
// back end that supports conditions.
storage::WritePrecondition meta_precondition(const RunContext& ctx, const std::optional<std::string>& version) {
  if (version && ctx.backend->capabilities().conditional_writes) return storage::IfVersion{*version};
  return storage::Overwrite{};
}

// The steps that can fail, storing the removed devices and encoding the record, come before the
// first assignment to ctx.persisted. On an error the previous view of the target stays whole.
SyncResult<void> adopt_meta(RunContext& ctx, const meta_codec::Meta& meta) {
  if (meta.rotation) {
    std::vector<RecordId> removed;
    // This device's own id is left out, so it does not enter itself into its vault's removed set.
    for (const auto& id : meta.rotation->removed)
      if (id != ctx.device_id) removed.push_back(id);
    if (!removed.empty()) {
      auto r = locked(ctx.engine->vault(), [&](Storage& s) { return m::add_removed_devices(s, removed); });
      if (!r) return r;
    }
  }
  auto text = meta_codec::encode(meta);
  if (!text) return std::unexpected(m::sync_error_of(text.error()));
  // Kept as encoded text, since run and repair_meta write exactly this back when the target's
  // record is rejected, stale or unreadable.
  ctx.persisted.last_meta = std::move(*text);
  ctx.persisted.generation = meta.generation;
  ctx.persisted.meta_revision = meta.revision;
  ctx.persisted.initialized = true;
  return {};
}

namespace {

// Counters arrive signed. Negative bounds become 0 before the cast, which would otherwise turn -1
// into 4294967295 and make the span look enormous.
std::vector<Span> to_spans(const std::vector<m::Span>& in) {
  std::vector<Span> out;
  out.reserve(in.size());
  for (const auto& s : in)
    out.push_back({s.peer, static_cast<std::uint32_t>(std::max(s.start, 0)), static_cast<std::uint32_t>(std::max(s.end, 0))});
  return out;
}

// Spans of all cached objects are pooled before gaps are looked for, so [0,4) from one log and
// [4,9) from another give 9 for that peer.
VersionVector cached_version(const PersistedState& p) {
  std::vector<Span> all;
  for (const auto& [key, e] : p.cache) all.insert(all.end(), e.spans.begin(), e.spans.end());
  return covered_version(all);
}

}  // namespace

// The size is that of the bytes actually read, not the listed one, so an object replaced between
// listing and reading is stamped as what was opened.
CacheEntry cache_entry_of(const ObjectData& read, const ObjectInfo& listed, m::ObjectKind kind,
                          const m::OpenedObject& opened) {
  return CacheEntry{Stamp{read.bytes.size(), read.version ? read.version : listed.version},
                    kind == m::ObjectKind::log ? CacheKind::log : CacheKind::snapshot, to_spans(opened.spans),
                    opened.created_at};
}

namespace {

// An object that counts as present on the target and merged here, whether it came from the cache
// or was opened in this run. merge_index takes the writer and created_at from it for device_seen.
struct Applied {
  std::string key;
  RecordId writer;
  CacheEntry entry;
};

// An object that was decrypted but not yet merged. Its position in the `opened` vector is the link
// to its body in `blobs`.
struct Opened {
  std::string key;
  CacheEntry entry;
  RecordId writer;
  bool own = false;
};

// Three failed runs on the same stamp make an object corrupt: it is not read
// again until it changes. This device's own are set aside in `own_rejected`.
void record_failure(RunContext& ctx, const std::string& key, const Stamp& stamp, bool own,
                    std::set<std::string>& own_rejected) {
  // Counts go 1, 2, then corrupt: the third failure moves the key from `failures` to `corrupt`, so
  // it is in one map at a time. A changed stamp starts again at 1, as the bytes that failed before
  // are no longer the ones being judged.
  auto& p = ctx.persisted;
  std::uint32_t runs = 1;
  if (auto f = p.failures.find(key); f != p.failures.end() && f->second.stamp == stamp) runs = f->second.runs + 1;
  if (runs >= 3) {
    p.failures.erase(key);
    p.corrupt[key] = stamp;
    if (own) own_rejected.insert(key);
    SyncNotice n = SyncNotice::of(SyncNotice::Kind::object_rejected);
    n.key = key;
    ctx.notices.push_back(std::move(n));
  } else {
    p.failures[key] = Failure{stamp, runs};
  }
}

void reject_notice(RunContext& ctx, const std::string& key) {
  SyncNotice n = SyncNotice::of(SyncNotice::Kind::object_rejected);
  n.key = key;
  ctx.notices.push_back(std::move(n));
}

// Valid only for log entries and snapshots; std::get throws for other kinds. pull passes entries
// of RemoteIndex::logs, which holds just these two.
RecordId writer_of(const SyncPath& p) {
  if (const auto* l = std::get_if<SyncPath::LogEntry>(&p.value)) return l->device_id;
  return std::get<SyncPath::Snapshot>(p.value).device_id;
}

// This generation's logs and each device's newest snapshot, snapshots first:
// opened, merged into the document in one go, and recorded in the cache
// once the document covers them. This device's own objects that others
// cannot read (corrupt, or sealed under another key) go into `own_rejected`.
asio::awaitable<SyncResult<std::vector<Applied>>> pull(RunContext& ctx, const RemoteIndex& ix,
                                                       std::set<std::string>& own_rejected) {
  // Read at call time, so after adopt_newer_generation the pull goes by whatever generation the
  // context then holds.
  const std::uint32_t g = ctx.key.generation;
  // Per device, the highest snapshot time of this generation. A snapshot is of the whole document,
  // so a device's older ones need not be opened.
  std::map<RecordId, std::uint64_t> newest;
  for (const auto& o : ix.logs)
    if (const auto* s = std::get_if<SyncPath::Snapshot>(&o.path.value); s && s->generation == g)
      newest[s->device_id] = std::max(newest[s->device_id], s->time_ms);
  std::vector<const RemoteObject*> chosen;
  // Two passes over the same list put snapshots ahead of logs. The chosen pointers refer into
  // ix.logs, which must not change until the loop over them has ended.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& o : ix.logs) {
      if (const auto* s = std::get_if<SyncPath::Snapshot>(&o.path.value)) {
        if (pass == 0 && s->generation == g && s->time_ms == newest[s->device_id]) chosen.push_back(&o);
      } else if (pass == 1 && std::get<SyncPath::LogEntry>(o.path.value).generation == g) {
        chosen.push_back(&o);
      }
    }

  std::vector<Applied> applied;
  // `opened` and `blobs` grow together, one body for each entry, because merge_documents reports
  // what it could not apply by position. Adding to one without the other would blame the wrong
  // object.
  std::vector<Opened> opened;
  std::vector<SecretBytes> blobs;
  for (const RemoteObject* o : chosen) {
    const std::string& key = o->info.key;
    const RecordId writer = writer_of(o->path);
    const bool own = writer == ctx.device_id;
    // The stamp from the listing is enough to skip a download: if size and version equal those
    // recorded, neither a known corrupt object nor a cached one is read again.
    const Stamp listed{o->info.size, o->info.version};
    if (auto c = ctx.persisted.corrupt.find(key); c != ctx.persisted.corrupt.end() && c->second == listed) {
      reject_notice(ctx, key);
      if (own) own_rejected.insert(key);
      continue;
    }
    // A cached object was covered by the document when it was recorded, so it counts as applied
    // without being merged again.
    if (auto c = ctx.persisted.cache.find(key); c != ctx.persisted.cache.end() && c->second.stamp == listed) {
      applied.push_back({key, writer, c->second});
      continue;
    }
    // This device's own objects are in its document already; without a cache
    // entry (a state lost or reset) they are read like any other.
    m::ObjectExpect expect;
    // What the key claims (kind, generation, device, sequence or time) becomes the expectation the
    // content is opened against, so an object stored under another object's key can be told apart.
    if (const auto* l = std::get_if<SyncPath::LogEntry>(&o->path.value))
      expect = {m::ObjectKind::log, l->generation, l->device_id, l->sequence};
    else {
      const auto& s = std::get<SyncPath::Snapshot>(o->path.value);
      expect = {m::ObjectKind::snapshot, s.generation, s.device_id, s.time_ms};
    }
    CO_TRY(data, co_await read_object(ctx, key));
    if (!data) continue;  // gone since the listing
    const crypto::ByteView bytes(data->bytes.data(), data->bytes.size());
    // Failures are filed under the stamp of the bytes read, with the listing's version standing in
    // when the read reports none.
    const Stamp stamp{data->bytes.size(), data->version ? data->version : o->info.version};
    std::optional<Opened> one;
    bool foreign = false;
    // False covers two cases that are handled apart below: `foreign` set means another key,
    // otherwise the object did not open. An object that fails to open does not end the run; an
    // error from the vault itself does.
    CO_TRY(ok, locked(ctx.engine->vault(), [&](Storage& s) -> vault::VaultResult<bool> {
      foreign = m::sealed_with_another_key(m::sync_key(s), expect, bytes);
      if (foreign) return false;
      auto obj = m::open_object_current(s, expect, bytes);
      if (!obj) return false;
      one.emplace(Opened{key, cache_entry_of(*data, o->info, expect.kind, *obj), writer, own});
      blobs.push_back(SecretBytes(obj->body()));
      return true;
    }));
    // Own objects sealed under another key still lose their cache entry through own_rejected, so
    // push_log sends their changes again under the current key.
    if (foreign) {  // another key of this generation: not damage, not counted
      if (own) own_rejected.insert(key);
      continue;
    }
    if (!ok) {
      record_failure(ctx, key, stamp, own, own_rejected);
      continue;
    }
    opened.push_back(std::move(*one));
  }
  // Nothing new was opened, so the document is unchanged and the objects found in the cache are
  // the whole result.
  if (blobs.empty()) {
    ctx.engine->track_problem(false, ctx.started_mono, ctx.notices);
    co_return applied;
  }
  // One merge for all bodies lets changes that depend on each other arrive in any order;
  // `merged.pending` tells whether some still wait for others.
  CO_TRY(merged, locked(ctx.engine->vault(), [&](Storage& s) { return m::merge_documents(s, std::move(blobs)); }));
  if (!merged.changed.empty()) ctx.engine->publish(SyncEvent(NamesChanged{merged.changed}));
  for (const auto& a : merged.alerts)
    ctx.engine->publish(SyncEvent(RecordChanged{static_cast<std::uint8_t>(a.kind), a.id}));
  ctx.engine->track_problem(merged.pending, ctx.started_mono, ctx.notices);
  // Read after the merge, since this version decides which of the opened objects may enter the
  // cache.
  CO_TRY(version, locked(ctx.engine->vault(), [](Storage& s) -> vault::VaultResult<m::VersionMap> {
    return m::document_version(s);
  }));
  const std::map<std::uint64_t, std::int32_t> vv(version.begin(), version.end());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    auto& o = opened[i];
    // The object opened but its body could not be merged; that counts towards the same three runs
    // as a failed opening.
    if (std::find(merged.not_applied.begin(), merged.not_applied.end(), i) != merged.not_applied.end()) {
      record_failure(ctx, o.key, o.entry.stamp, o.own, own_rejected);
      continue;
    }
    // A successful merge ends the count, so only failures in consecutive attempts add up to a
    // corrupt object.
    ctx.persisted.failures.erase(o.key);
    // Applied but waiting on another writer's changes: read again next time.
    const bool covered = std::all_of(o.entry.spans.begin(), o.entry.spans.end(), [&](const Span& s) {
      if (s.start >= s.end) return true;
      // With the document at 7 for a peer, a span [4,9) is not covered and the object stays out of
      // the cache; at 9 it is. The sign is tested before the cast, since a negative counter would
      // turn into a huge one.
      auto it = vv.find(s.peer);
      return it != vv.end() && it->second >= 0 && static_cast<std::uint32_t>(it->second) >= s.end;
    });
    // Copied here before the next statement moves the entry away. Objects that are not covered
    // still go into `applied`, because the target does hold them.
    if (covered) ctx.persisted.cache[o.key] = o.entry;
    applied.push_back({o.key, o.writer, std::move(o.entry)});
  }
  co_return applied;
}

// This device's changes beyond what the target holds, as one new log. The
// cache records the log only once the write succeeded, so a cut run pushes
// the same changes again.
asio::awaitable<SyncResult<void>> push_log(RunContext& ctx, const RemoteIndex& ix) {
  // Only what the target still lists counts as there: logs lost with a
  // restored share go up again.
  std::vector<Span> there;
  for (const auto& [key, e] : ctx.persisted.cache)
    if (ix.by_key.contains(key)) there.insert(there.end(), e.spans.begin(), e.spans.end());
  // The export starts from the gap-free counters. If the listed objects give a peer [0,10) and
  // [15,20), the export starts at 10 and repeats 15 to 20, which a merge can take twice, rather
  // than leave 10 to 15 out.
  m::VersionMap since;
  for (const auto& [peer, c] : covered_version(there)) since.emplace_back(peer, static_cast<std::int32_t>(c));
  CO_TRY(exported, locked(ctx.engine->vault(), [&](Storage& s) { return m::export_updates_since(s, since); }));
  // Nothing new to send means no object is written and no sequence number is used.
  if (!exported) co_return SyncResult<void>{};
  // Takes the higher of the remembered number and the listed ones, so a device that lost its state
  // does not start again at 1. With 4 remembered and 7 listed, the first attempt uses 8.
  std::uint64_t seq = ctx.persisted.last_seq;
  for (const auto& o : ix.logs)
    if (const auto* l = std::get_if<SyncPath::LogEntry>(&o.path.value);
        l && l->device_id == ctx.device_id && l->generation == ctx.key.generation)
      seq = std::max(seq, l->sequence);
  // A taken key moves on to the next number, and the log is sealed anew each time because the
  // number is part of what is sealed. Any other write error ends the run.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ++seq;
    const SyncPath path{SyncPath::LogEntry{ctx.device_id, ctx.key.generation, seq}};
    const std::string key = path.fmt();
    CO_TRY(sealed, locked(ctx.engine->vault(), [&](Storage& s) {
      return m::seal_object_current(s, m::ObjectKind::log, seq,
                                    {exported->spans, crypto::ByteView(exported->body), ctx.started_wall, 1});
    }));
    // Noted before the bytes are moved into the write; the cache entry needs the size for its
    // stamp.
    const std::uint64_t size = sealed.size();
    std::vector<std::uint8_t> bytes(sealed.begin(), sealed.end());
    auto written = co_await write_object(ctx, key, std::move(bytes), storage::CreateOnly{});
    if (!written) {
      if (written.error().kind == SyncError::Kind::storage && written.error().storage_error.kind == SK::already_exists)
        continue;
      co_return std::unexpected(written.error());
    }
    ctx.persisted.last_seq = seq;
    // The stamp pairs the size with the version the write returned, so the next listing can match
    // it and pull need not download this device's own log.
    ctx.persisted.cache[key] = CacheEntry{{size, *written}, CacheKind::log, to_spans(exported->spans), ctx.started_wall};
    co_return SyncResult<void>{};
  }
  co_return SyncResult<void>{};  // three keys taken: the next run tries above them
}

// What the listing no longer shows is gone from the target; the devices
// whose objects were applied were seen as late as those objects say.
void merge_index(RunContext& ctx, const RemoteIndex& ix, const std::vector<Applied>& applied) {
  // Callers that wrote objects during the run must add them to ix.by_key first, otherwise their
  // fresh cache entries are erased here as not live.
  auto& p = ctx.persisted;
  std::set<std::string> live;
  for (const auto& [key, info] : ix.by_key) live.insert(key);
  for (const auto& a : applied) live.insert(a.key);
  std::erase_if(p.cache, [&](const auto& kv) { return !live.contains(kv.first); });
  std::erase_if(p.failures, [&](const auto& kv) { return !live.contains(kv.first); });
  std::erase_if(p.corrupt, [&](const auto& kv) { return !live.contains(kv.first); });
  for (const auto& a : applied) {
    // The date only moves forward: an older log applied later does not make a device look as if it
    // had been seen earlier.
    auto [it, fresh] = p.device_seen.emplace(a.writer, a.entry.created_at);
    if (!fresh) it->second = std::max(it->second, a.entry.created_at);
  }
  // Computed after the erasing above, so it counts only objects still in the cache. The next run
  // compares against it to notice a target that fell behind.
  p.last_remote_vv = cached_version(p);
  p.last_success_at = ctx.started_wall;
}

SyncResult<std::vector<m::MemberEntry>> members_of(RunContext& ctx) {
  return locked(ctx.engine->vault(), [](Storage& s) { return m::list_members(s); });
}

// This device's row carries its identity signature (the founding device's
// row is made without one), so that every member can check it.
SyncResult<std::vector<m::MemberEntry>> members_of_signed(RunContext& ctx) {
  TRY(locked(ctx.engine->vault(), [](Storage& s) { return m::sign_own_device_row(s); }));
  return members_of(ctx);
}

bool newer_writer(RunContext& ctx);

// Reached only when no meta record was found and this device has not accepted one before.
// Meta.json is written with CreateOnly, so if two devices start at once one of them wins and the
// other runs again against the winner's record.
asio::awaitable<SyncResult<RunOutcome>> create_target(RunContext& ctx, RemoteIndex& ix, DeviceMemo& memo) {
  // The recovery words are the way back in for every device: written down
  // before a target exists.
  CO_TRY(recovery, locked(ctx.engine->vault(), [](Storage& s) { return vault::credentials::recovery_status(s); }));
  if (recovery.state == vault::credentials::RecoveryState::pending)
    co_return RunOutcome::needing(SyncState::of(SyncState::Kind::confirm_recovery));
  if (newer_writer(ctx)) co_return RunOutcome::needing(SyncState::of(SyncState::Kind::update_app));
  // This device's object (its identity and its wrap of the first key) goes
  // up before the meta record: a device that joins finds the member that
  // made the target already checkable.
  CO_TRY(rows, members_of_signed(ctx));
  CO_TRY(updates, co_await plan_device_updates(ctx, ix, rows, memo));
  CO_CHECK(co_await publish_device_updates(ctx, updates, memo));
  // What this vault's devices left on a target that lost its meta record
  // comes in before the target is made again.
  std::set<std::string> own_rejected;
  CO_TRY(applied, co_await pull(ctx, ix, own_rejected));
  // With the cache entry gone, push_log no longer counts these changes as present on the target
  // and exports them again.
  for (const auto& key : own_rejected) ctx.persisted.cache.erase(key);
  // The first record has revision 1 and no rotation; later access changes count up from there.
  CO_TRY(meta, locked(ctx.engine->vault(), [](Storage& s) { return m::wrap_current_for_access(s, 1, std::nullopt); }));
  auto text = meta_codec::encode(meta);
  if (!text) co_return std::unexpected(m::sync_error_of(text.error()));
  std::vector<std::uint8_t> bytes(text->begin(), text->end());
  std::string key = "meta.json";
  auto written = co_await write_object(ctx, std::move(key), std::move(bytes), storage::CreateOnly{});
  if (!written) {
    // Another device made the target in the meantime. Nothing has been adopted yet, so a fresh run
    // can read that record from the start.
    if (written.error().kind == SyncError::Kind::storage && written.error().storage_error.kind == SK::already_exists)
      co_return RunOutcome::of(RunOutcome::Kind::again);
    co_return std::unexpected(written.error());
  }
  CO_CHECK(adopt_meta(ctx, meta));
  // The target holds this vault now: what this device has goes up at once.
  CO_CHECK(co_await push_log(ctx, ix));
  // The listing predates the log just pushed. Adding the cached keys and meta.json keeps
  // merge_index from dropping the new log's entry.
  for (const auto& [key, e] : ctx.persisted.cache) ix.by_key[key] = ObjectInfo{key, e.stamp.version, e.stamp.size};
  ix.by_key["meta.json"] = ObjectInfo{"meta.json", *written, text->size()};
  merge_index(ctx, ix, applied);
  co_return RunOutcome::of(RunOutcome::Kind::done_without_rotation);
}

// A meta record that names a format above the one this program reads.
bool newer_format(crypto::ByteView bytes) {
  // Parsing with exceptions off gives a discarded value for broken JSON, which is not an object
  // and so answers false. A format of 2 answers true; 1, -1 or the text "2" answer false and are
  // left to repair_meta.
  auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!j.is_object()) return false;
  auto f = j.find("format");
  return f != j.end() && f->is_number_unsigned() && f->get<std::uint64_t>() > 1;
}

// An error while asking the vault counts as false.
bool newer_writer(RunContext& ctx) {
  auto r = locked(ctx.engine->vault(), [](Storage& s) -> vault::VaultResult<bool> { return s.vdoc().writer_outdated; });
  return r && *r;
}

// An unreadable meta record: after the third run that finds it so (the same
// stamp each time), the last record this device accepted goes back up.
asio::awaitable<SyncResult<RunOutcome>> repair_meta(RunContext& ctx, const Stamp& stamp) {
  auto& p = ctx.persisted;
  // A different size or version starts the count at 1 again, so a record caught halfway through
  // being replaced is not overwritten on the strength of earlier failures.
  const std::uint32_t runs = p.meta_failures && p.meta_failures->stamp == stamp ? p.meta_failures->runs + 1 : 1;
  p.meta_failures = Failure{stamp, runs};
  if (runs < 3) co_return std::unexpected(SyncError::verification("meta.json"));
  reject_notice(ctx, "meta.json");
  // A document marked by a newer writer blocks the repair, as does having no accepted record to
  // put back; both cases just report the failure again.
  if (p.last_meta && !newer_writer(ctx)) {
    std::vector<std::uint8_t> bytes(p.last_meta->begin(), p.last_meta->end());
    std::string key = "meta.json";
    // On a back end with conditional writes only the very record found unreadable is replaced. A
    // conflict means someone else already changed it, and is not an error.
    auto pre = meta_precondition(ctx, stamp.version);
    auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
    if (put) p.meta_failures.reset();
    else if (!(put.error().kind == SyncError::Kind::storage && put.error().storage_error.kind == SK::conflict))
      co_return std::unexpected(put.error());
  }
  // Even after a successful repair this run ends with an error; the restored record is read and
  // judged by the next one.
  co_return std::unexpected(SyncError::verification("meta.json"));
}

}  // namespace

namespace {

// The snapshot written from `time` on, under the current key or, while a
// rotation is under way, under the next generation's (`next`).
asio::awaitable<SyncResult<std::optional<WrittenSnapshot>>> snapshot_from(RunContext& ctx, std::uint64_t time,
                                                                         std::optional<std::uint32_t> next) {
  // A taken key moves the time on by one, and the limit is tested inside the loop because that
  // step can reach it: 9999999999999 still fits, the value after it does not.
  for (int attempt = 0; attempt < 3; ++attempt, ++time) {
    // The key holds 13 decimal digits of the time.
    if (time >= 10000000000000ull)
      co_return std::unexpected(m::sync_error_of(vault::VaultError::of(vault::VaultError::Kind::input_too_large)));
    CO_TRY(exported, locked(ctx.engine->vault(), [](Storage& s) { return m::export_snapshot(s); }));
    CO_TRY(sealed, locked(ctx.engine->vault(), [&](Storage& s) {
      const m::ObjectContent content{exported.spans, crypto::ByteView(exported.body), ctx.started_wall, 1};
      // The seal and the key name below must agree on the generation: with `next` set, both use
      // the next one, otherwise both use the current one.
      return next ? m::seal_object_next(s, time, content) : m::seal_object_current(s, m::ObjectKind::snapshot, time, content);
    }));
    SyncPath path{SyncPath::Snapshot{next.value_or(ctx.key.generation), time, ctx.device_id}};
    std::string key = path.fmt();
    const std::uint64_t size = sealed.size();
    std::vector<std::uint8_t> bytes(sealed.begin(), sealed.end());
    std::string write_key = key;
    auto written = co_await write_object(ctx, std::move(write_key), std::move(bytes), storage::CreateOnly{});
    if (!written) {
      if (written.error().kind == SyncError::Kind::storage && written.error().storage_error.kind == SK::already_exists)
        continue;
      co_return std::unexpected(written.error());
    }
    CacheEntry entry{{size, *written}, CacheKind::snapshot, to_spans(exported.spans), ctx.started_wall};
    // Recorded only after the write succeeded; first_snapshot_time then starts above it.
    ctx.persisted.last_snapshot_time = time;
    ctx.persisted.cache[key] = entry;
    co_return std::optional<WrittenSnapshot>(WrittenSnapshot{std::move(key), std::move(path), std::move(entry)});
  }
  // An empty value without an error: three times were taken, and the caller has no snapshot to
  // rely on.
  co_return std::optional<WrittenSnapshot>{};
}

// Strictly above this device's last snapshot even if the clock went back: with 5000 remembered and
// a clock at 4200 the result is 5001. A negative clock counts as 0.
std::uint64_t first_snapshot_time(const RunContext& ctx) {
  return std::max<std::uint64_t>(ctx.persisted.last_snapshot_time + 1,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(ctx.started_wall, 0)));
}

}  // namespace

// Goes above this device's listed snapshots of every generation as well. Readers open only the
// snapshot with the highest time, so one written with a lower time would go unread.
asio::awaitable<SyncResult<std::optional<WrittenSnapshot>>> write_snapshot(RunContext& ctx, const RemoteIndex& ix) {
  std::uint64_t time = first_snapshot_time(ctx);
  for (const auto& o : ix.logs)
    if (const auto* s = std::get_if<SyncPath::Snapshot>(&o.path.value); s && s->device_id == ctx.device_id)
      time = std::max(time, s->time_ms + 1);
  co_return co_await snapshot_from(ctx, time, std::nullopt);
}

// Takes no index, so the time comes from this device's memory and clock alone; a key already taken
// is met by the retries in snapshot_from.
asio::awaitable<SyncResult<std::optional<WrittenSnapshot>>> write_next_snapshot(RunContext& ctx,
                                                                              std::uint32_t generation) {
  co_return co_await snapshot_from(ctx, first_snapshot_time(ctx), generation);
}

// The memo lives as long as this object, so what one run learns about device objects is there for
// the next.
DocumentRun::DocumentRun() : memo_(std::make_shared<DeviceMemo>()) {}

asio::awaitable<SyncResult<RunOutcome>> DocumentRun::run(RunContext& ctx) {
  CO_TRY(listing, co_await list_all(ctx));
  RemoteIndex ix = build_index(listing);
  // Unknown objects are reported with their number but do not stop the run.
  if (ix.unknown > 0) {
    SyncNotice n = SyncNotice::of(SyncNotice::Kind::unknown_objects);
    n.count = ix.unknown;
    ctx.notices.push_back(std::move(n));
  }
  // Named locals in co_await operands: gcc 12 destroys some temporaries there twice.
  // A listing that shows every object tells that there is no meta record.
  std::optional<ObjectData> meta_object;
  if (ix.meta_listed || !ctx.backend->capabilities().versions_in_listing) {
    std::string meta_key = "meta.json";
    auto read = co_await read_object(ctx, std::move(meta_key));
    meta_object = CO_VALUE(read);
  }
  if (!meta_object) {
    // A target this device has used before is not silently made again when its meta record is
    // gone; the run stops and asks.
    if (ctx.persisted.initialized) co_return RunOutcome::needing(SyncState::of(SyncState::Kind::remote_empty));
    co_return co_await create_target(ctx, ix, *memo_);
  }
  // A view into meta_object, which must stay alive and unchanged while the view is in use.
  const crypto::ByteView meta_bytes(meta_object->bytes.data(), meta_object->bytes.size());
  const std::optional<std::string> meta_version = meta_object->version;
  auto decoded = meta_codec::decode(meta_bytes);
  if (!decoded) {
    // Tested before repair_meta, because a record from a newer format also fails to decode and
    // would otherwise be replaced with an older one after three runs.
    if (newer_format(meta_bytes)) co_return std::unexpected(SyncError::of(SyncError::Kind::format_too_new));
    const Stamp stamp{meta_bytes.size(), meta_version};
    co_return co_await repair_meta(ctx, stamp);
  }
  if (decoded->vault_id != ctx.vault_id) co_return std::unexpected(SyncError::of(SyncError::Kind::vault_mismatch));
  const meta_codec::Meta& meta = *decoded;
  // The record decoded, so earlier unreadable runs no longer count, whatever the signature check
  // says next.
  ctx.persisted.meta_failures.reset();

  CO_TRY(members, members_of(ctx));
  SignerCheck check = check_meta_signer(meta, members);
  const std::uint32_t g = ctx.key.generation;
  const std::uint64_t k = m::key_id_number(ctx.key.key_id);
  // `verified` lets the record be adopted, `unverified` puts the signer check off until after the
  // pull, and `restore` has the last accepted record written back. A rejected record with none
  // remembered sets none of them, and the run goes on without adopting anything.
  bool verified = false, unverified = false, restore = false, generation_changed = false;
  if (check == SignerCheck::rejected) {
    SyncNotice n = SyncNotice::of(SyncNotice::Kind::object_rejected);
    n.key = "meta.json";
    ctx.notices.push_back(std::move(n));
    restore = ctx.persisted.last_meta.has_value();
  } else if (g < meta.generation) {
    // A newer generation: this device takes its key from its own wrap.
    if (check == SignerCheck::signer_missing) co_return std::unexpected(SyncError::verification("meta.json"));
    // A value here is an outcome that ends the run at once; an empty one means the run goes on
    // under the newer generation.
    CO_TRY(newer, co_await adopt_newer_generation(ctx, meta, members));
    if (newer) co_return std::move(*newer);
    verified = true;
    generation_changed = true;
  } else if (meta.generation == g && meta.key_id != k) {
    // The same generation under another key: another device's rotation won
    // where this device's key went ahead of the target.
    if (check == SignerCheck::signer_missing) co_return std::unexpected(SyncError::verification("meta.json"));
    if (meta.rotation && std::find(meta.rotation->removed.begin(), meta.rotation->removed.end(), ctx.device_id) !=
                             meta.rotation->removed.end()) {
      // Remembered in the persisted state as well as returned, so the removal outlasts this run.
      ctx.persisted.removed = true;
      co_return RunOutcome::of(RunOutcome::Kind::removed);
    }
    co_return std::unexpected(SyncError::of(SyncError::Kind::key_missing));
  } else if (meta.generation >= g && (!ctx.persisted.initialized || meta.generation != ctx.persisted.generation ||
                                      meta.revision >= ctx.persisted.meta_revision)) {
    // With generation 4 and revision 9 remembered, revision 9 or above is accepted and 8 counts as
    // stale. The revision is not compared when the remembered generation differs, or before the
    // first record was accepted.
    verified = check == SignerCheck::verified;
    unverified = !verified;
  } else {
    ctx.notices.push_back(SyncNotice::of(SyncNotice::Kind::stale_meta));
    restore = ctx.persisted.last_meta.has_value();
  }

  // What the target was known to hold when merge_index last ran; it is set against this run's pull
  // below.
  const VersionVector before = ctx.persisted.last_remote_vv;
  std::set<std::string> own_rejected;
  CO_TRY(applied, co_await pull(ctx, ix, own_rejected));
  // What this device's own objects held that nobody can read goes up again.
  for (const auto& key : own_rejected) ctx.persisted.cache.erase(key);

  // The pull may have brought new members, the meta record's signer among them.
  CO_TRY(rows, members_of_signed(ctx));
  if (unverified) {
    // A signer still unknown after the pull ends the run before the record is adopted or anything
    // is written on its word.
    if (check_meta_signer(meta, rows) != SignerCheck::verified)
      co_return std::unexpected(SyncError::verification("meta.json"));
    verified = true;
  }
  if (verified) {
    CO_CHECK(adopt_meta(ctx, meta));
  }
  // The keys go to the members the meta record does not list as removed;
  // which of them lack this generation's is decided now, written below.
  if (meta.rotation)
    std::erase_if(rows, [&](const m::MemberEntry& e) {
      return std::find(meta.rotation->removed.begin(), meta.rotation->removed.end(), e.id) !=
             meta.rotation->removed.end();
    });
  // Planned ahead of the early returns below, but published only after them, so a run that stops
  // for a rotation or an app update leaves the device objects alone.
  CO_TRY(updates, co_await plan_device_updates(ctx, ix, rows, *memo_));
  // What the target shows now falls short of what it showed before.
  std::vector<Span> applied_spans;
  for (const auto& a : applied) applied_spans.insert(applied_spans.end(), a.entry.spans.begin(), a.entry.spans.end());
  // If a peer stood at 12 and the objects now reach only 9, the notice is raised. The run still
  // goes on, and push_log sends what is missing from the listing.
  if (!covers(covered_version(applied_spans), before))
    ctx.notices.push_back(SyncNotice::of(SyncNotice::Kind::remote_behind));

  // The pull is recorded, but none of the writes below take place while a rotation waits.
  if (ctx.rotation_pending) {
    merge_index(ctx, ix, applied);
    co_return RunOutcome::of(RunOutcome::Kind::done);
  }
  // Asked after the pull, since the merged document is what tells whether a newer writer has been
  // at work.
  if (newer_writer(ctx)) {
    merge_index(ctx, ix, applied);
    co_return RunOutcome::needing(SyncState::of(SyncState::Kind::update_app));
  }
  if (restore) {
    // Present whenever `restore` is set, as both places that set it take the value from
    // has_value(). The text is copied before the write suspends.
    const std::string& last = *ctx.persisted.last_meta;
    std::vector<std::uint8_t> bytes(last.begin(), last.end());
    std::string key = "meta.json";
    auto pre = meta_precondition(ctx, meta_version);
    auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
    if (!put && !(put.error().kind == SyncError::Kind::storage && put.error().storage_error.kind == SK::conflict))
      co_return std::unexpected(put.error());
  } else if (verified) {
    // The access wraps follow the vault's password and recovery key.
    CO_TRY(same, locked(ctx.engine->vault(), [&](Storage& s) -> vault::VaultResult<bool> {
      return m::access_matches(s.vdoc(), meta);
    }));
    if (!same) {
      // The revision goes up by one so that other devices take the older record for stale, and the
      // rotation is carried over so that its list of removed devices is not lost.
      CO_TRY(fresh, locked(ctx.engine->vault(), [&](Storage& s) {
        return m::wrap_current_for_access(s, meta.revision + 1, meta.rotation);
      }));
      auto text = meta_codec::encode(fresh);
      if (!text) co_return std::unexpected(m::sync_error_of(text.error()));
      std::vector<std::uint8_t> bytes(text->begin(), text->end());
      std::string key = "meta.json";
      auto pre = meta_precondition(ctx, meta_version);
      auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
      if (put) {
        // Adopted only once it is on the target. After a conflict the earlier record stays in
        // force, and the next run compares the access wraps again.
        CO_CHECK(adopt_meta(ctx, fresh));
      } else if (!(put.error().kind == SyncError::Kind::storage && put.error().storage_error.kind == SK::conflict)) {
        co_return std::unexpected(put.error());
      }
    }
  }

  // The members' device objects hold this generation's key for each of them.
  CO_CHECK(co_await publish_device_updates(ctx, updates, *memo_));

  // Expiring tombstones and repeating removals come before push_log, so that what they change in
  // the document goes up in this run's log.
  CO_TRY(expired, locked(ctx.engine->vault(), [&](Storage& s) { return m::purge_tombstones(s, ctx.started_wall); }));
  if (expired) spdlog::info("sync: {} tombstones expired", expired);
  CO_TRY(repeated, locked(ctx.engine->vault(), [&](Storage& s) { return m::apply_local_removals(s, ctx.started_wall); }));
  if (repeated) spdlog::warn("sync: {} removals written again", repeated);

  CO_CHECK(co_await push_log(ctx, ix));
  // Older generations are deleted only on the word of an accepted meta record; a rejected or stale
  // one does not show which generation is current.
  if (verified || generation_changed) {
    CO_CHECK(co_await delete_older_generations(ctx, ix));
  }
  CO_CHECK(co_await snapshot_and_clean_up(ctx, ix));
  // Objects written during this run are not in the listing taken at its start; without these
  // entries merge_index would forget them and the next run would download them again.
  for (const auto& [key, e] : ctx.persisted.cache)
    if (!ix.by_key.contains(key)) ix.by_key[key] = ObjectInfo{key, e.stamp.version, e.stamp.size};
  merge_index(ctx, ix, applied);
  co_return RunOutcome::of(RunOutcome::Kind::done);
}

asio::awaitable<SyncResult<RotationStep>> DocumentRun::rotate(RunContext& ctx, const membership::RotationPlan& plan) {
  auto step = co_await carry_out_rotation(ctx, plan);
  co_return step;
}

}  // namespace korvane::sync::engine
