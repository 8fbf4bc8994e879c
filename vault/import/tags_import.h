#pragma once
// The tag section of an import plan, applying the rows chosen in it, and the
// row that records a host's start-up snippet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/doc/field_change.h"
#include "vault/records/certificate.h"

namespace korvane::vault::import {

struct TagPlanEntry {
  records::Tag incoming;
  std::optional<records::Tag> stored;       // as it was when the plan was made
  std::vector<doc::FieldChange> rows;   // one per differing field of a stored tag
};

// Reads only. A new tag gets no rows: it is written whole.
VaultResult<std::vector<TagPlanEntry>> import_tags(const doc::VaultDoc& vd, const std::vector<records::Tag>& incoming);

void add_startup_snippet_row(std::vector<doc::FieldChange>& rows, const RecordId& host_id, const RecordId& snippet_id);


namespace tags {
// Inside the import's change step: writes new tags and the chosen "name" and
// "color" rows; a tag changed since the plan was made is stale. Returns the
// number of tags written.
VaultResult<std::size_t> apply_import(doc::VaultDoc& vd, const std::vector<import::TagPlanEntry>& entries,
                                      const std::vector<doc::FieldChange>& chosen, std::int64_t now);
}  // namespace tags

}  // namespace korvane::vault::import
