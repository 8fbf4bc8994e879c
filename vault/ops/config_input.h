#pragma once
// What the ssh_config export writes, read from the vault: every live host in
// creation order with the parameters that really apply to it, the hosts whose
// parameters cannot be worked out (written commented out), and the keys'
// export paths.
#include "vault/ops/config_file.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::config_export {

VaultResult<ConfigInput> config_input(const doc::VaultDoc& vd);
// The open vault's, refused as its identity export is.
VaultResult<ConfigInput> config_input(const storage::Storage& s);

}  // namespace korvane::vault::ops::config_export
