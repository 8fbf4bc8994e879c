#include "vault/offered_keys/public_keys.h"

#include "vault/doc/records_access.h"
#include "vault/records/decode_entry.h"

namespace korvane::vault::offered_keys {

VaultResult<std::vector<records::PublicRecord>> export_public_keys(const storage::Storage& s, const params::EffectiveParams& e) {
  if (s.closed()) return verr(VaultError::Kind::storage_failed);
  std::vector<records::PublicRecord> out;
  auto keys = s.vdoc().doc.root(doc::roots::keys);
  for (const auto& id : e.key_list()) {
    const std::string text = id.to_string();
    if (doc::is_tombstoned(s.vdoc(), text)) continue;
    auto m = TRY(doc::child_map(keys, text));
    if (!m) continue;
    auto key = TRY(records::decode_entry<records::PublicRecord>(crdt::Value(m->deep_value())));
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace korvane::vault::offered_keys
