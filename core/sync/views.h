#pragma once
// What the sync facade hands the desktop: plain values, no handles, copied
// into a page's state. Built from the engine's status and target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/engine/status.h"
#include "sync/storage/target.h"

namespace korvane::core::sync {

struct SyncActionView {
  enum class Kind : std::uint8_t {
    reauthenticate,         // "sync.action.reauthenticate"
    quota_exceeded,         // "sync.action.quota_exceeded"
    remote_empty,           // "sync.action.remote_empty"
    confirm_recovery,       // "sync.action.confirm_recovery"
    new_password,           // the password changed on another device
    update_app,             // "sync.action.update_app"
    certificate_untrusted,  // fingerprint
    certificate_changed,    // pinned, presented
  };
  Kind kind = Kind::reauthenticate;
  std::string fingerprint;
  std::string pinned;
  std::string presented;
  bool operator==(const SyncActionView&) const = default;
};

struct SyncStateView {
  enum class Kind : std::uint8_t {
    no_status,     // no target, nothing reported
    idle,          // "sync.last_synced", or "sync.state.never" without a time
    syncing,       // "sync.state.syncing"
    backoff,       // "sync.state.backoff"; `next_attempt_ms`
    needs_action,  // `action`
    removed,       // "sync.state.removed"
    // Sync stopped until the user acts; `reason` is the error's shared key
    // ("sync.vault_mismatch", "sync.device_removed").
    stopped,
  };
  Kind kind = Kind::no_status;
  std::int64_t next_attempt_ms = 0;
  SyncActionView action;
  std::string reason;
  bool operator==(const SyncStateView&) const = default;
};

struct SyncWarningView {
  enum class Kind : std::uint8_t {
    remote_regressed,  // "sync.warning.remote_regressed"
    meta_rolled_back,  // "sync.warning.meta_rolled_back"
    corrupt_file,      // "sync.warning.corrupt_file": path
    gap,               // "sync.warning.gap"
    unknown_device,    // "sync.warning.unknown_device": device_id
    ignored_files,     // "sync.warning.ignored_files": count
    devices_removed,   // "sync.warning.devices_removed": device_ids, by
  };
  Kind kind = Kind::gap;
  std::string path;
  std::string device_id;
  std::uint32_t count = 0;
  std::vector<std::string> device_ids;
  std::string by;
  bool operator==(const SyncWarningView&) const = default;
};

struct DeviceSeenView {
  std::optional<std::int64_t> last_seen_ms;
  std::string id;  // 36-character id text
  bool this_device = false;
  bool operator==(const DeviceSeenView&) const = default;
};

struct SyncStatusView {
  std::optional<std::int64_t> last_synced_ms;
  std::vector<SyncWarningView> warnings;
  SyncStateView state;
  bool pending = false;
  std::uint32_t generation = 0;
  std::vector<DeviceSeenView> devices;
  // Another device removed this one from the vault ("This device was
  // removed"): set from the run that learnt it on, also after a restart,
  // whether the state reads `removed` or `stopped` with "sync.device_removed".
  // `last_synced_ms` then only tells when it last synced as a member.
  bool this_device_removed = false;
  // Why the last run failed, until one succeeds (the page tells it with the
  // time of the last good one).
  std::optional<::korvane::sync::SyncError> last_failure;
  bool operator==(const SyncStatusView&) const = default;
};

// One row of the devices list.
struct DeviceSummary {
  std::optional<std::int64_t> last_seen_ms;  // when sync last saw it at the target
  std::string id;                            // 36-character id text
  std::string name;
  std::string detail;  // how it joined ("qr", "password", ...); not shown
  std::int64_t added_ms = 0;
  std::uint32_t key_host_count = 0;  // hosts that carry one of its keys
  bool has_device_key = false;       // keys of its own
  bool removed = false;
  bool pending = false;  // enrollment not confirmed yet
  bool this_device = false;
  std::uint8_t platform = 255;  // 0 linux, 1 windows, 2 macos, 3 ios, 4 ipados, 5 android, 6 fire_os, 255 none
  bool operator==(const DeviceSummary&) const = default;
};

struct SyncTargetView {
  enum class Kind : std::uint8_t { none, folder, web_dav, i_cloud };
  Kind kind = Kind::none;
  std::string path;  // folder: invalid UTF-8 replaced
  std::string url;   // web_dav
  std::string user;  // web_dav
  bool operator==(const SyncTargetView&) const = default;
};

SyncStatusView status_view(const ::korvane::sync::engine::SyncStatus& s);
SyncTargetView target_view(const std::optional<::korvane::sync::storage::TargetConfig>& t);

}  // namespace korvane::core::sync
