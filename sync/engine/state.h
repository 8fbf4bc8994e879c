#pragma once
// The device-local record of a vault's sync: the target, and what this device
// has seen, written, cached and given up on there. Kept as the device-local
// value "sync"; never written to the target. Every user loads its own copy,
// changes it and stores it back whole.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/record_id.h"
#include "sync/engine/vault_access.h"
#include "sync/storage/target.h"

namespace korvane::sync::engine {

using storage::TargetConfig;

struct Stamp {
  std::uint64_t size = 0;
  std::optional<std::string> version;
  bool operator==(const Stamp&) const = default;
};

struct Failure {
  Stamp stamp;
  std::uint32_t runs = 0;
  bool operator==(const Failure&) const = default;
};

struct Span {
  std::uint64_t peer = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

enum class CacheKind : std::uint8_t { log, snapshot };

struct CacheEntry {
  Stamp stamp;
  CacheKind kind = CacheKind::log;
  std::vector<Span> spans;
  std::int64_t created_at = 0;
  bool operator==(const CacheEntry&) const = default;
};

struct PersistedState {
  std::optional<TargetConfig> target;
  bool initialized = false;
  std::uint32_t generation = 0;
  std::uint64_t meta_revision = 0;
  std::optional<std::string> last_meta;
  std::map<std::uint64_t, std::uint32_t> last_remote_vv;
  std::map<std::string, CacheEntry> cache;
  std::map<std::string, Failure> failures;
  std::map<std::string, Stamp> corrupt;
  std::uint64_t last_seq = 0;
  std::uint64_t last_snapshot_time = 0;
  std::map<RecordId, std::int64_t> device_seen;
  std::map<RecordId, std::int64_t> unknown_files;
  std::optional<std::int64_t> last_success_at;
  bool removed = false;
  std::optional<Failure> meta_failures;
  std::optional<TargetConfig> joining;
  bool operator==(const PersistedState&) const = default;

  static PersistedState for_target(TargetConfig target) {
    PersistedState s;
    s.target = std::move(target);
    return s;
  }
};

// The stored form: all 17 keys in order, null for what is absent. Fails only
// for a folder path that is not UTF-8.
std::optional<nlohmann::ordered_json> state_to_json(const PersistedState& s);
// None when the value breaks any reading rule: there is no partial reading.
std::optional<PersistedState> state_from_json(const nlohmann::ordered_json& j);

// An unreadable or absent record loads as the default state; only a store
// that cannot be read fails.
SyncResult<PersistedState> load_persisted_state(VaultAccess& vault);
// Writes only when the value differs from the stored one.
SyncResult<void> save_persisted_state(VaultAccess& vault, const PersistedState& s);

}  // namespace korvane::sync::engine
