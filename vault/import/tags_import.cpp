/*
 * Compares incoming tags with the vault and later writes the accepted changes. Planning keeps a
 * copy of each stored tag beside the incoming one, with the rows in which they differ. Applying
 * uses that copy to detect a tag altered in between, then writes new tags whole and existing ones
 * row by row.
 */
#include "vault/import/tags_import.h"

#include <map>
#include <set>

#include "vault/doc/records_access.h"
#include "vault/import/elements.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::import {
namespace {
using K = VaultError::Kind;

bool valid_color(const std::string& c) {
  // Accepts "#" and six hex digits in either case, such as "#1a2B3c"; short forms like "#abc" fail
  // on length.
  if (c.size() != 7 || c[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    char x = c[i];
    if (!((x >= '0' && x <= '9') || (x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F'))) return false;
  }
  return true;
}

VaultResult<doc::Json> form_of(const records::Tag& t) {
  // An exception while building the form, or a form that is no object, becomes a document_invalid
  // result, so callers see one kind of failure.
  try {
    doc::Json j = t.to_value();
    if (j.is_object()) return j;
  } catch (...) {
  }
  return verr(K::document_invalid);
}
}  // namespace


VaultResult<std::vector<TagPlanEntry>> import_tags(const doc::VaultDoc& vd, const std::vector<records::Tag>& incoming) {
  if (incoming.size() > kMaxElements) return verr(K::input_too_large);
  // A repeated id fails the file before anything of the vault is read.
  std::set<RecordId> ids;
  for (const auto& t : incoming)
    if (!ids.insert(t.id).second) return std::unexpected(VaultError::invalid("tag_id"));
  std::vector<TagPlanEntry> out;
  for (const auto& t : incoming) {
    if (!records::text::is_valid_text(t.name, 1, 64)) return std::unexpected(VaultError::invalid("name"));
    if (t.color && !valid_color(*t.color)) return std::unexpected(VaultError::invalid("color"));
    auto stored = TRY(doc::get<records::Tag>(vd, t.id));
    TagPlanEntry entry{t, stored, {}};
    auto in = TRY(form_of(t));
    if (stored) {
      auto old = TRY(form_of(*stored));
      TRY(doc::merge_entries(t.id, old, in, entry.rows));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void add_startup_snippet_row(std::vector<doc::FieldChange>& rows, const RecordId& host_id, const RecordId& snippet_id) {
  // The snippet id is stored as text in a JSON value, and the row carries the host's id.
  rows.push_back({"params.startup_snippet_id", std::nullopt, doc::Json(snippet_id.to_string()), host_id, false});
}


namespace tags {

VaultResult<std::size_t> apply_import(doc::VaultDoc& vd, const std::vector<import::TagPlanEntry>& entries,
                                      const std::vector<doc::FieldChange>& chosen, std::int64_t now) {
  // Holds pointers into the chosen rows, grouped by record, so those rows must stay unchanged
  // during the loop.
  std::map<RecordId, std::vector<const doc::FieldChange*>> by_owner;
  for (const auto& row : chosen) by_owner[row.record_id].push_back(&row);
  std::size_t written = 0;
  for (const auto& entry : entries) {
    const RecordId& id = entry.incoming.id;
    auto current = TRY(doc::get<records::Tag>(vd, id));
    // Stale covers three cases: the tag has appeared, has vanished, or differs from the planned
    // copy. It is tested even for tags without chosen rows.
    if (entry.stored.has_value() != current.has_value() || (entry.stored && *entry.stored != *current))
      return verr(K::import_preview_stale);
    if (!entry.stored) {
      TRY(doc::put<records::Tag>(vd, id, entry.incoming));
      ++written;
      continue;
    }
    auto rows = by_owner.find(id);
    if (rows == by_owner.end() || rows->second.empty()) continue;
    // Starting from the current tag keeps every field that no row names.
    records::Tag tag = *current;
    for (const auto* row : rows->second) {
      const auto& v = row->incoming;
      // A name needs a text, while a color without a value, or with null, clears the color. Any
      // other path or type is refused.
      if (row->path == "name" && v && v->is_string()) {
        tag.name = v->get<std::string>();
      } else if (row->path == "color" && (!v || v->is_null())) {
        tag.color.reset();
      } else if (row->path == "color" && v->is_string()) {
        tag.color = v->get<std::string>();
      } else {
        return verr(K::document_invalid);
      }
    }
    // One put per tag, however many rows it has: choosing both name and color adds 1 to the count.
    tag.updated_at = now;
    TRY(doc::put<records::Tag>(vd, id, tag));
    ++written;
  }
  return written;
}

}  // namespace tags
}  // namespace korvane::vault::import
