#pragma once
// What the engine publishes: the state a page shows, the devices seen, the
// notices of the last cycle; and what a run ends with.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/component_errors/sync_error.h"
#include "common/record_id.h"

namespace korvane::sync::engine {

struct SyncNotice {
  enum class Kind : std::uint8_t {
    remote_behind,
    stale_meta,
    object_rejected,  // key
    persistent,
    unknown_objects,  // count
    key_rotated,      // name, device
    unknown_device,   // device
  };
  Kind kind = Kind::persistent;
  std::string key;  // object_rejected
  std::uint32_t count = 0;
  std::string name;  // key_rotated
  RecordId device;   // key_rotated, unknown_device
  bool operator==(const SyncNotice&) const = default;
  static SyncNotice of(Kind k) { SyncNotice n; n.kind = k; return n; }
};

struct SyncState {
  enum class Kind : std::uint8_t {
    needs_reauth,
    quota_exceeded,
    remote_empty,
    confirm_recovery,
    access_outdated,
    update_app,
    untrusted_certificate,  // fingerprint
    certificate_changed,    // pinned, presented
    unconfigured,
    idle,
    syncing,
    backoff,                // next_attempt_at
    removed,
    // Sync has stopped until the user acts: the target holds another vault
    // (`reason` vault_mismatch) or this device was removed there (device_removed).
    stopped,
  };
  Kind kind = Kind::unconfigured;
  std::string fingerprint;
  std::string pinned;
  std::string presented;
  std::int64_t next_attempt_at = 0;
  SyncError::Kind reason = SyncError::Kind::vault_mismatch;
  bool operator==(const SyncState&) const = default;
  static SyncState of(Kind k) { SyncState s; s.kind = k; return s; }
};

struct DeviceSeen {
  std::optional<std::int64_t> seen_at;
  RecordId device_id;
  bool this_device = false;
  bool operator==(const DeviceSeen&) const = default;
};

struct SyncStatus {
  std::optional<std::int64_t> last_success_at;
  std::vector<SyncNotice> notices;
  std::vector<DeviceSeen> devices;
  SyncState state;
  std::uint32_t generation = 0;
  bool pending_changes = false;
  // Why the last cycle failed, until one succeeds; a cancelled cycle keeps
  // what the one before it said. `last_success_at` still tells the last good one.
  std::optional<SyncError> last_failure;
  bool operator==(const SyncStatus&) const = default;
};

// A merge changed these records (names of the kinds touched), or one record.
struct NamesChanged { std::vector<std::string> names; };
struct RecordChanged {
  std::uint8_t kind = 0;
  RecordId id;
};
using SyncEvent = std::variant<SyncStatus, NamesChanged, RecordChanged>;
using SyncListener = std::shared_ptr<std::function<void(const SyncEvent&)>>;

struct RunOutcome {
  enum class Kind : std::uint8_t { needs, done, done_without_rotation, again, removed };
  Kind kind = Kind::done;
  SyncState needs;  // needs
  static RunOutcome of(Kind k) { RunOutcome o; o.kind = k; return o; }
  static RunOutcome needing(SyncState s) { RunOutcome o; o.kind = Kind::needs; o.needs = std::move(s); return o; }
};

// What the rotation step answers.
struct RotationStep {
  enum class Kind : std::uint8_t { proceed, again, rotate };
  Kind kind = Kind::proceed;
  std::vector<RecordId> devices;  // rotate
};

}  // namespace korvane::sync::engine
