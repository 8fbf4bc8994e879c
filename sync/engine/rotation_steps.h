#pragma once
// Key generations in a run: taking a newer generation's key from this
// device's wrap, carrying a stored rotation plan out against the target
// (wraps of the next key for the members that stay, the new meta record,
// the key promoted), and deleting what older generations left behind.
#include <cstdint>  // before asio (see run_storage.h)
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sync/engine/run_steps.h"
#include "sync/membership/wrap_file.h"

namespace korvane::sync::engine {

// The vault's current generation becomes the run's, the record this
// device's view of the target, and what the run knew of older objects goes.
SyncResult<void> adopt_current_generation(RunContext& ctx, const vault::sync_meta::Meta& meta);

// Ends the stored plan; the devices without the excluded ones, in order.
SyncResult<std::vector<RecordId>> finish_rotation(RunContext& ctx, std::vector<RecordId> devices,
                                                  const std::vector<RecordId>& excluded);

// A meta record of a newer generation: this device's own object must hold a
// wrap of it from a member that stays, signed by that member. None when the
// run goes on under the new generation; `removed` when the record lists this
// device as removed and there is no such wrap; "the key of the current
// generation is not there yet" otherwise.
asio::awaitable<SyncResult<std::optional<RunOutcome>>> adopt_newer_generation(
    RunContext& ctx, const vault::sync_meta::Meta& meta, const std::vector<membership::MemberEntry>& members);

// The rotation step. Each write can be repeated, so a rotation cut at any
// point is finished by the next attempt: the members' wraps, then the meta
// record (on condition of the version read), then the key promoted and the
// plan ended. Another device's rotation of the generation that won leaves
// the devices it did not remove to be rotated again.
asio::awaitable<SyncResult<RotationStep>> carry_out_rotation(RunContext& ctx, const membership::RotationPlan& plan);

// Device objects found (or written) holding a generation's key, by the
// version the target gave them: an unchanged one is not read again. Other
// devices' objects by the version last read, and whether it was a device
// object of this vault.
struct DeviceMemo {
  std::mutex mutex;
  std::map<RecordId, std::pair<std::string, membership::KeyRef>> current;
  std::map<RecordId, std::pair<std::string, bool>> others;
};

// A device object of a non-member is reported once it has stayed this long.
inline constexpr std::int64_t kUnknownDeviceAfterMs = 86400000;

// A member whose device object lacks a valid wrap of the run's generation:
// the object as read when it was a valid one, the version to write against,
// and the member.
struct DeviceUpdate {
  std::optional<membership::WrapFile> object;
  std::optional<std::string> version;
  membership::MemberEntry member;
};

// How far a device object is to be trusted when copies compete: none when it
// does not decode, is not the expected member's of this vault, or its
// identity is not the member's; else the highest generation among its wraps
// from members that stay with a signature that checks, and their number.
struct DeviceEvidence {
  std::uint32_t generation = 0;
  std::uint8_t trust = 1;
  std::uint64_t count = 0;
  bool operator==(const DeviceEvidence&) const = default;
};
std::optional<DeviceEvidence> device_evidence(crypto::ByteView bytes, const RecordId& expected,
                                              const std::vector<membership::MemberEntry>& members,
                                              const RecordId& vault_id);

// Reads the listed device objects and decides which members that stay
// (confirmed, or this device) need a wrap of the run's generation. Objects
// that do not decode, name another vault or device, or whose identity is not
// the member's are ignored; those of devices that are no members are noted,
// and reported after a day. A member without an object is written only when
// somebody can check it (an identity signature, or this device).
asio::awaitable<SyncResult<std::vector<DeviceUpdate>>> plan_device_updates(
    RunContext& ctx, const RemoteIndex& ix, const std::vector<membership::MemberEntry>& members, DeviceMemo& memo);

// Writes each planned member's object with a fresh wrap of the run's key.
// Another device writing an object first is no error: the next run plans
// again.
asio::awaitable<SyncResult<void>> publish_device_updates(RunContext& ctx, const std::vector<DeviceUpdate>& updates,
                                                         DeviceMemo& memo);

// Logs and snapshots of generations below the run's.
asio::awaitable<SyncResult<void>> delete_older_generations(RunContext& ctx, const RemoteIndex& ix);

}  // namespace korvane::sync::engine
