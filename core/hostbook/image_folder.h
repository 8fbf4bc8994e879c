#pragma once
// Where on the server the images sent into a host's sessions go.
#include <string>

#include "common/record_id.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

// The host's own setting, else its groups' (nearest first), else the host
// defaults', else "~/.cache/korvane/images".
vault::VaultResult<std::string> image_folder_of(const vault::storage::Storage& s, const RecordId& host);

}  // namespace korvane::core::hostbook
