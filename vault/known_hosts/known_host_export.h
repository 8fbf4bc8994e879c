#pragma once
// The fields of the live known-host records that an exported known_hosts
// line needs; where a record came from and when stay in the vault.
#include <optional>
#include <string>
#include <vector>

#include "vault/records/known_record.h"
#include "vault/storage/storage.h"

namespace korvane::vault::known_hosts {

struct ExportRow {
  std::vector<std::string> host_patterns;
  std::string key_type;
  Bytes public_key;
  records::KnownHostMarker marker = records::KnownHostMarker::none;
  std::optional<std::string> comment;
  bool operator==(const ExportRow&) const = default;
};

// In the listing's order. Records a newer writer made are left out: their
// fields cannot be read. A vault left broken by a failed change refuses.
VaultResult<std::vector<ExportRow>> export_rows(const storage::Storage& s);

}  // namespace korvane::vault::known_hosts
