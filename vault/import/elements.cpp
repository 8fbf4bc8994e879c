/*
 * Turns raw JSON values into record ids and back, answering a missing member or a wrong type with
 * an empty result or false instead of an exception.
 */
#include "vault/import/elements.h"

#include <algorithm>


namespace korvane::vault::import {

std::optional<RecordId> id_member(const doc::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return RecordId::parse(it->get_ref<const std::string&>());
}

bool only_members(const doc::Json& object, std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) return false;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) return false;
  return true;
}

// One element that is not an id text voids the whole list; an empty array gives an empty list, not
// none.
std::optional<std::vector<RecordId>> id_list(const doc::Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<RecordId> ids;
  for (const auto& e : value) {
    if (!e.is_string()) return std::nullopt;
    auto id = RecordId::parse(e.get_ref<const std::string&>());
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  // std::unique drops only equal neighbours, so the ids must be sorted first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

doc::Json id_set_form(const std::vector<RecordId>& ids) {
  // Made an object up front, so that no ids give {} and not null.
  doc::Json m = doc::Json::object();
  for (const auto& id : ids) m[id.to_string()] = true;
  return m;
}

}  // namespace korvane::vault::import
