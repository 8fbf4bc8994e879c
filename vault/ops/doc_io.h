#pragma once
// The record read the settings and session operations still call by this
// name: it is the vault core's typed read (doc::get) over a bare document.
// New code calls doc::get and doc::put on the VaultDoc directly.
#include <expected>
#include <optional>
#include <string_view>

#include "common/component_errors/vault_error.h"
#include "vault/crdt/document.h"
#include "vault/doc/records_access.h"
#include "vault/records/decode_entry.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::ops {

// Absent or tombstoned: none. A stored form this version cannot read: newer
// writer required. `container` must be the record kind's own root.
template <class T>
VaultResult<std::optional<T>> get_record(const crdt::Doc& d, std::string_view container, const RecordId& id) {
  if (container != doc::RootOf<T>::name) return verr(VaultError::Kind::document_invalid);
  const VaultDoc view{d};  // a second handle on the same document
  return doc::get<T>(view, id);
}

}  // namespace korvane::vault::ops
