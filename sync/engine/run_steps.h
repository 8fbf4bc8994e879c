#pragma once
// One run against the target: what it holds, the meta record's verdict, the
// other devices' logs and snapshots merged into the vault's document, this
// device's changes pushed as a log, and the device-local cache of what the
// target holds kept in step.
#include <cstdint>  // before asio (see run_storage.h)
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/engine/run_storage.h"
#include "sync/membership/device_rows.h"
#include "sync/membership/sync_object.h"
#include "vault/sync_paths/sync_path.h"

namespace korvane::sync::engine {

using vault::sync_paths::SyncPath;
using VersionVector = std::map<std::uint64_t, std::uint32_t>;

// What the listing showed, by kind.
struct RemoteObject {
  ObjectInfo info;
  SyncPath path;
};
struct RemoteIndex {
  std::vector<RemoteObject> logs;       // logs and snapshots
  std::vector<RemoteObject> devices;
  std::uint32_t unknown = 0;
  bool meta_listed = false;
  std::map<std::string, ObjectInfo> by_key;
};
RemoteIndex build_index(const std::vector<ObjectInfo>& listing);

// Each peer's counter up to the first gap in its spans; peers whose spans
// leave a gap at 0 stay at 0.
VersionVector covered_version(const std::vector<Span>& spans);
// Every peer of `b` with a counter above 0 has at least as much in `a`.
bool covers(const VersionVector& a, const VersionVector& b);

// A supersedes b: a's vector covers b's and is larger; equal vectors only
// between snapshots: the smaller device id, or the same device's later one.
struct VersionedObject {
  SyncPath path;
  VersionVector vector;
};
bool supersedes(const VersionedObject& a, const VersionedObject& b);

// What the cache keeps of a log or snapshot read and opened: its stamp as
// read (the listing's version when the read named none), its kind and spans.
CacheEntry cache_entry_of(const ObjectData& read, const ObjectInfo& listed, membership::ObjectKind kind,
                          const membership::OpenedObject& opened);

// A snapshot of the whole document under this generation's key, as a new
// object of this device; recorded in the cache. None when three times in a
// row its key was taken.
struct WrittenSnapshot {
  std::string key;
  SyncPath path;
  CacheEntry entry;
};
asio::awaitable<SyncResult<std::optional<WrittenSnapshot>>> write_snapshot(RunContext& ctx, const RemoteIndex& ix);
// The same under the key of the generation a rotation introduces.
asio::awaitable<SyncResult<std::optional<WrittenSnapshot>>> write_next_snapshot(RunContext& ctx, std::uint32_t generation);

enum class SignerCheck : std::uint8_t { verified, signer_missing, rejected };
SignerCheck check_meta_signer(const vault::sync_meta::Meta& meta, const std::vector<membership::MemberEntry>& members);

// How far a meta record's bytes are to be trusted: none (unreadable, another
// vault, a removed or failing signer), 1 (signer unknown yet), 2 (verified).
struct MetaEvidence {
  std::uint32_t generation = 0;
  std::uint8_t trust = 0;
  std::uint64_t revision = 0;
  bool operator==(const MetaEvidence&) const = default;
};
std::optional<MetaEvidence> meta_evidence(crypto::ByteView bytes, const std::vector<membership::MemberEntry>& members,
                                          const RecordId& vault_id);

// Replacing a known object: on condition of its version when the back end
// can check one, else unconditionally.
storage::WritePrecondition meta_precondition(const RunContext& ctx, const std::optional<std::string>& version);

// The accepted meta record becomes this device's view of the target; the
// devices a rotation removed join the vault's removed set.
SyncResult<void> adopt_meta(RunContext& ctx, const vault::sync_meta::Meta& meta);

struct DeviceMemo;

class DocumentRun final : public RunSteps {
public:
  DocumentRun();
  asio::awaitable<SyncResult<RunOutcome>> run(RunContext& ctx) override;
  asio::awaitable<SyncResult<RotationStep>> rotate(RunContext& ctx, const membership::RotationPlan& plan) override;

private:
  // What the runs of one engine found of the members' device objects.
  std::shared_ptr<DeviceMemo> memo_;
};

}  // namespace korvane::sync::engine
