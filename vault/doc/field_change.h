#pragma once
// One difference between a stored record and its imported form, which the
// user may accept, and the two steps around it: finding the differences and
// applying an accepted one to a record form.
#include <optional>
#include <string>
#include <vector>

#include "vault/doc/write_value.h"
#include "vault/records/record_id.h"

namespace korvane::vault::doc {

struct FieldChange {
  // Member name; nested members are joined with "." ("listen.port").
  std::string path;
  std::optional<Json> current;   // none: the stored form lacks it
  std::optional<Json> incoming;  // none: applying removes the member
  RecordId record_id;
  bool accepted = false;
  bool operator==(const FieldChange&) const = default;
};

// Appends one change per member that differs, descending where both sides
// hold an object: first the members of `incoming` in its order, then those
// only `stored` has. Either side not an object: the document is invalid.
VaultResult<void> merge_entries(const RecordId& id, const Json& stored, const Json& incoming,
                                std::vector<FieldChange>& out);

// Appends the change of one optional text member when the two sides differ.
void add_text_change(std::vector<FieldChange>& out, const RecordId& id, std::string path,
                     const std::optional<std::string>& stored, const std::optional<std::string>& incoming);

// Sets (or, without an incoming value, removes) the member at the change's
// path. A step through a missing or non-object member: the document is invalid.
VaultResult<void> apply_change(const FieldChange& change, Json& form);

}  // namespace korvane::vault::doc
