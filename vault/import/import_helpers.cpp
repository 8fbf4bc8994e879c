#include "vault/import/import_helpers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvane::vault::import {

void index_references(ReferenceIndex& index, const RecordId& id, const std::optional<RecordId>& parent,
                      const std::optional<std::vector<RecordId>>& references) {
  if (parent) index[*parent].push_back(id);
  if (references)
    for (const auto& r : *references) index[r].push_back(id);
}

bool bad_start_policy(const nlohmann::ordered_json& value, std::span<const std::string_view> variants) {
  auto names = [&](std::string_view s) { return std::find(variants.begin(), variants.end(), s) != variants.end(); };
  if (value.is_string()) return !names(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1) return !names(value.begin().key());
  return true;
}

bool bad_start_policy(const nlohmann::ordered_json& value) {
  // The variants of TunnelAutostart, in its order.
  static constexpr std::string_view kAutostart[] = {"manual", "on_host_connect", "on_app_start"};
  return bad_start_policy(value, kAutostart);
}

}  // namespace korvane::vault::import
