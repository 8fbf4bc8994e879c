#pragma once
// Where each parameter layer keeps its parameters and its sealed password
// inside the vault document.
#include <optional>
#include <string_view>

#include "vault/doc/vault_doc.h"
#include "vault/params/merge.h"

namespace korvane::vault::params {

// The layer's parameter map. Without `create`: none when the record has no
// "params" ("defaults" for the defaults layer). A host or group that is absent
// or tombstoned is "invalid id".
VaultResult<std::optional<crdt::Map>> layer_map(const doc::VaultDoc& vd, const ParamLayer& layer, bool create);


// The sealing names of a layer: container and field path.
struct SealingPlace {
  std::string_view container;
  std::string_view field;
};
SealingPlace sealing_place(const ParamLayer& layer);
// The record id the seal is bound to (all zero for the defaults).
RecordId sealing_record(const ParamLayer& layer);

inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The layer's sealed password, or none.
VaultResult<std::optional<crypto::Bytes>> stored_password(const ParamLayer& layer, const doc::VaultDoc& vd);
// The same lookup under the name the effective-parameter walk uses.
inline VaultResult<std::optional<crypto::Bytes>> host_password(const ParamLayer& layer, const doc::VaultDoc& vd) {
  return stored_password(layer, vd);
}

}  // namespace korvane::vault::params
