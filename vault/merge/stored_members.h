#pragma once
// Typed readers of the members of stored map values, as the sync membership
// code reads the access record and the device rows.
#include <optional>
#include <string>

#include "vault/crdt/document.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::merge {

// A missing member, or one of another kind, is a damaged document.
VaultResult<std::string> required_text_member(const crdt::ValueMap& value, std::string_view name);
VaultResult<std::int64_t> required_integer_member(const crdt::ValueMap& value, std::string_view name);
// The member when it is a map / a text; none otherwise.
std::optional<crdt::ValueMap> optional_map_member(const crdt::ValueMap& value, std::string_view name);
std::optional<std::string> optional_text_member(const crdt::ValueMap& value, std::string_view name);
// The text of member `name` of the entry under the id's text in `container`;
// none when the entry is missing or no map, or the member is missing or no text.
std::optional<std::string> text_member_of(const crdt::Map& container, const RecordId& id, std::string_view name);

// Drops whatever error it is given: the document is damaged.
template <class E>
VaultError invalid_document(E&&) {
  return VaultError::of(VaultError::Kind::document_invalid);
}

}  // namespace korvane::vault::merge
