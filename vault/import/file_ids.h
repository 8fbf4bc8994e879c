#pragma once
// Small facts an export file's import reads before it decodes the records:
// the records each container's omissions name (their export left a field
// out, so the import leaves them out), and the kind and id at the head of
// every key record, which pick the reader for the rest of it.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/doc/write_value.h"

namespace korvane::vault::import {

// The ids that the file's "export_omissions" (null or absent: none) names for
// `container` ("known_hosts", "tunnels", "snippets", "certificates"): each
// once, ascending. An id of that container that is not the canonical text of
// a record id is "invalid json_import"; other containers' ids are not read.
VaultResult<std::set<RecordId>> omitted_ids(const doc::Json* omissions, std::string_view container);
// The same for "key_deployments", whose ids are texts taken as they stand.
std::set<std::string> omitted_deployment_ids(const doc::Json* omissions);

struct KeyKind {
  std::string kind;  // exactly the characters between its quotes
  RecordId id;
  bool operator==(const KeyKind&) const = default;
};
// Of each key record's raw JSON text, in order: an object with one "id" and
// one "kind" member (others read and passed over), or a list: [id, kind], a
// hardware key's twelve values or a security key's thirteen. A
// kind written with an escape, anything but white space after the value, or
// any other shape is "invalid json_import" for the whole list.
VaultResult<std::vector<KeyKind>> key_kinds(const std::vector<std::string_view>& records);
// A hardware key's twelve values or a security key's thirteen, in their
// order, turned into the record's object in place (values moved, so a key
// handle is never copied); false for a list of another length or kind.
bool key_list_as_object(doc::Json& v, std::string_view kind);

}  // namespace korvane::vault::import
