#pragma once
// What the vault's start needs of this computer: its name for the device row,
// and the vault folders as a join cut short left them, settled before any of
// them is read.
#include <filesystem>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "vault/storage/storage.h"

namespace korvane::core::boot {

// The computer's own name (its host name, up to the first dot), none when it
// has no name of its own ("localhost" or empty).
std::optional<std::string> computer_name();

// The row's name and platform for this computer: `configured` when given,
// else the platform's label; cleaned as a row's name is.
vault::storage::DeviceLabel this_device(const std::optional<std::string>& configured);

// Finishes a join that stopped half-way under `vault_root` (data_dir/"vault"):
// with the joined vault complete the previous one goes to its backup name,
// otherwise the previous one stays; the marker goes. Blocking. A failure is
// "core.local_io".
Result<void> settle_interrupted_join(const std::filesystem::path& vault_root);

}  // namespace korvane::core::boot
