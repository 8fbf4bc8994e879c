/*
 * Supplies the import with a reverse index of references, a shape check for start policies and a
 * filter for key policy changes, none of which keeps state between calls.
 */
#include "vault/import/import_helpers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvane::vault::import {

// An id that is both the parent and among the references gets `id` twice.
void index_references(ReferenceIndex& index, const RecordId& id, const std::optional<RecordId>& parent,
                      const std::optional<std::vector<RecordId>>& references) {
  if (parent) index[*parent].push_back(id);
  if (references)
    for (const auto& r : *references) index[r].push_back(id);
}

bool bad_start_policy(const nlohmann::ordered_json& value, std::span<const std::string_view> variants) {
  auto names = [&](std::string_view s) { return std::find(variants.begin(), variants.end(), s) != variants.end(); };
  if (value.is_string()) return !names(value.get_ref<const std::string&>());
  // Only the member's name is checked, not its value.
  if (value.is_object() && value.size() == 1) return !names(value.begin().key());
  return true;
}

bool bad_start_policy(const nlohmann::ordered_json& value) {
  // The variants of TunnelAutostart, in its order.
  static constexpr std::string_view kAutostart[] = {"manual", "on_host_connect", "on_app_start"};
  return bad_start_policy(value, kAutostart);
}

bool confirm_policy_change(const doc::FieldChange& change) {
  constexpr std::string_view kField = "confirm_policy";
  const std::string_view path = change.path;
  // The end or a dot must follow, so "confirm_policy.x" matches and "confirm_policy_x" does not.
  // The size test comes first and keeps the index in range.
  return path.starts_with(kField) && (path.size() == kField.size() || path[kField.size()] == '.');
}

void drop_confirm_policy(std::vector<doc::FieldChange>& changes, const std::set<RecordId>* chosen) {
  if (!chosen || changes.empty()) return;
  std::erase_if(changes, [&](const doc::FieldChange& c) { return confirm_policy_change(c) && chosen->contains(c.record_id); });
}

}  // namespace korvane::vault::import
