#pragma once
// Joining another vault from the sync target: the new local vault is built
// from the downloaded document and the generation's keys, written next to
// the previous one under a "joining" marker, and the previous folder is
// retired to a backup name; an interrupted join is finished at start-up.
#include <filesystem>
#include <functional>

#include "sync/membership/device_rows.h"
#include "vault/sync_meta/sync_meta.h"

namespace korvane::sync::membership {

enum class JoinMethod : std::uint8_t { qr = 0, password = 1, recovery = 2 };

struct JoinMaterial {
  std::vector<SecretBytes> blobs;  // document updates from the target
  vault::sync_meta::Meta access;   // the wraps published for the access holders, signed
  RecordId vault_id;
  std::int64_t joined_at = 0;
  std::optional<WrapEntry> wrap;   // qr joins
  KeyMaterial material;
  JoinMethod method = JoinMethod::password;
  bool bring_along = false;        // this device's records come along
  // The device-local sync record the joined copy is made with (its target
  // and what of the target it has read already), as JSON; empty: none.
  std::string sync_state;
};

struct JoinMarker {
  RecordId old_id;
  RecordId new_id;
};
inline constexpr std::string_view kJoinMarker = "joining";

// Called after the marker is written ("marker") and after the new folder is
// complete ("created"); tests stop the process there.
using JoinHook = std::function<void(std::string_view point)>;

VaultResult<std::unique_ptr<Storage>> complete_join(Storage& previous, const vault::unlock::UnlockCredential& credential,
                                                    JoinMaterial m, const DeviceLabel& label,
                                                    const JoinHook& hook = {});
// Closes the previous vault, moves its folder to its backup name and removes
// the marker; returns the backup path.
VaultResult<std::filesystem::path> retire_vault(std::unique_ptr<Storage> previous);
// `data_dir`: the folder holding the vault folders and the marker.
VaultResult<void> finish_interrupted_join(const std::filesystem::path& data_dir);
// path + ".bak", or the first free path + ".bak-N" (N = 1, 2, ...).
VaultResult<std::filesystem::path> backup_path(const std::filesystem::path& folder);

// Whether a published wrap set still describes the document's access record.
bool access_matches(const vault::doc::VaultDoc& vd, const vault::sync_meta::Meta& w);

}  // namespace korvane::sync::membership
