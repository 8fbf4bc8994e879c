#pragma once
// Names of the objects of a synchronised vault on its target.
#include <string>
#include <variant>

#include "vault/key_tree/local_keys.h"

namespace korvane::vault::sync_paths {

struct SyncPath {
  struct Meta {
    bool operator==(const Meta&) const = default;
  };
  struct Device {
    RecordId device_id;
    bool operator==(const Device&) const = default;
  };
  struct LogEntry {
    RecordId device_id;
    std::uint32_t generation = 0;
    std::uint64_t sequence = 0;
    bool operator==(const LogEntry&) const = default;
  };
  struct Snapshot {
    std::uint32_t generation = 0;
    std::uint64_t time_ms = 0;
    RecordId device_id;
    bool operator==(const Snapshot&) const = default;
  };
  std::variant<Meta, Device, LogEntry, Snapshot> value;
  bool operator==(const SyncPath&) const = default;

  std::string fmt() const;
};

// Only the shapes `fmt` writes; anything else is "invalid path".
VaultResult<SyncPath> classify(std::string_view path);

}  // namespace korvane::vault::sync_paths
