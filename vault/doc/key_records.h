#pragma once
// A quick look at one entry of "keys" without reading the full record of
// its kind: which kind it is, and which device holds it.
#include <optional>
#include <string>
#include <string_view>

#include "vault/doc/vault_doc.h"
#include "vault/records/key_records.h"

namespace korvane::vault::doc {

// The membership view of an entry.
struct KeyRow {
  std::string kind;
  std::optional<std::string> device_id;
  bool operator==(const KeyRow&) const = default;
};

// Deleted keys whose data is still present are returned too.
VaultResult<std::optional<KeyRow>> read_key_row(const VaultDoc& vd, std::string_view key);

}  // namespace korvane::vault::doc
