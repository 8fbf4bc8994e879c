/*
 * Hands the settings root and both maps to the value writer inside one journal commit; an error
 * from the writer becomes the commit body's result.
 */
#include "vault/storage/journal_settings.h"

#include "vault/doc/write_value.h"

namespace korvane::vault::storage::journal {

VaultResult<void> commit_settings(Storage& s, const nlohmann::ordered_json& stored,
                                  const nlohmann::ordered_json& next) {
  return commit(s, [&stored, &next](doc::VaultDoc& vd) -> VaultResult<void> {
    auto root = vd.doc.root(doc::roots::settings);
    return doc::write_value(root, stored, next);
  });
}

}  // namespace korvane::vault::storage::journal
