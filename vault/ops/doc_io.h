#pragma once
// Record reads and writes on the vault document as the vault operations use
// them: tombstone-aware reads, whole-record writes into a child map, and
// tombstones. Every document failure is "the stored vault document is invalid".
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/component_errors/vault_error.h"
#include "vault/crdt/document.h"
#include "vault/records/decode_entry.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::ops {

template <class T>
using VResult = std::expected<T, VaultError>;

bool is_tombstoned(const crdt::Doc& d, std::string_view id_text);

// The entry under `key` as a plain value (a child map read out deeply); none
// when absent; document invalid for a text container.
VResult<std::optional<crdt::Value>> entry_value(const crdt::Map& container, std::string_view key);

// Absent or tombstoned: none. A stored form this version cannot read: newer
// writer required.
template <class T>
VResult<std::optional<T>> get_record(const crdt::Doc& d, std::string_view container, const RecordId& id) {
  std::string key = id.to_string();
  if (is_tombstoned(d, key)) return std::nullopt;
  auto v = entry_value(d.root(container), key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  auto r = doc::decode_entry<T>(**v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

// Writes a record's value tree (a JSON object) under `id` as a child map:
// fields set in order, fields the new form lacks removed. A tombstoned id is
// `VaultError::Invalid` "id".
VResult<void> put_value(crdt::Doc& d, std::string_view container, const RecordId& id, const Value& object);

VResult<void> put_tombstone(crdt::Doc& d, std::string_view container, std::string_view kind, const RecordId& id,
                            std::int64_t deleted_at, const RecordId& device_id);

}  // namespace korvane::vault::ops
