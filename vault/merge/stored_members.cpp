#include "vault/merge/stored_members.h"

namespace korvane::vault::merge {
using K = VaultError::Kind;

namespace {
const crdt::Value* member(const crdt::ValueMap& value, std::string_view name) {
  auto it = value.find(name);
  return it == value.end() ? nullptr : &it->second;
}
}  // namespace

VaultResult<std::string> required_text_member(const crdt::ValueMap& value, std::string_view name) {
  auto t = optional_text_member(value, name);
  if (!t) return verr(K::document_invalid);
  return std::move(*t);
}

VaultResult<std::int64_t> required_integer_member(const crdt::ValueMap& value, std::string_view name) {
  const auto* m = member(value, name);
  const auto* n = m ? m->get_if<std::int64_t>() : nullptr;
  if (!n) return verr(K::document_invalid);
  return *n;
}

std::optional<crdt::ValueMap> optional_map_member(const crdt::ValueMap& value, std::string_view name) {
  const auto* m = member(value, name);
  const auto* map = m ? m->get_if<crdt::ValueMap>() : nullptr;
  if (!map) return std::nullopt;
  return *map;
}

std::optional<std::string> optional_text_member(const crdt::ValueMap& value, std::string_view name) {
  const auto* m = member(value, name);
  const auto* text = m ? m->get_if<std::string>() : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

std::optional<std::string> text_member_of(const crdt::Map& container, const RecordId& id, std::string_view name) {
  auto entry = container.get_map(id.to_string());
  if (!entry) return std::nullopt;
  auto e = entry->get(name);
  if (e.is_value()) {
    if (const auto* t = e.value.get_if<std::string>()) return *t;
    return std::nullopt;
  }
  if (auto text = entry->get_text(name)) return text->to_string();
  return std::nullopt;
}

}  // namespace korvane::vault::merge
