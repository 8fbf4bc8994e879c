/*
 * Turns the listing of an open vault into export rows, one for each entry that holds a readable
 * record.
 */
#include "vault/known_hosts/known_host_export.h"

#include "vault/doc/list.h"

namespace korvane::vault::known_hosts {

VaultResult<std::vector<ExportRow>> export_rows(const storage::Storage& s) {
  if (s.closed()) return verr(VaultError::Kind::storage_failed);
  auto listed = TRY(doc::list<records::KnownRecord>(s.vdoc()));
  std::vector<ExportRow> out;
  out.reserve(listed.size());
  for (auto& entry : listed) {
    auto* r = std::get_if<records::KnownRecord>(&entry);
    if (!r) continue;
    // The listing belongs to this function alone, so its strings and key bytes can be moved out.
    out.push_back({std::move(r->host_patterns), std::move(r->key_type), std::move(r->public_key), r->marker,
                   std::move(r->comment)});
  }
  return out;
}

}  // namespace korvane::vault::known_hosts
