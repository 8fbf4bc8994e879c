#include "vault/ops/doc_io.h"

#include <nlohmann/json.hpp>

#include <set>

#include "vault/crdt/json.h"

namespace korvane::vault::ops {
namespace {
std::unexpected<VaultError> invalid_doc() { return std::unexpected(VaultError::of(VaultError::Kind::document_invalid)); }
}  // namespace

bool is_tombstoned(const crdt::Doc& d, std::string_view id_text) { return !d.root("tombstones").get(id_text).absent(); }

VResult<std::optional<crdt::Value>> entry_value(const crdt::Map& container, std::string_view key) {
  auto e = container.get(key);
  if (e.absent()) return std::nullopt;
  if (e.is_value()) return std::optional<crdt::Value>(std::move(e.value));
  auto m = container.get_map(key);
  if (!m) return invalid_doc();
  return std::optional<crdt::Value>(crdt::Value(m->deep_value()));
}

namespace {

// Writes an object into a map: nested objects become child maps, fields that
// are unchanged are left alone (a rewrite then records only what differs),
// fields the new form lacks are removed, except the sealed "password" that
// lives beside the record's parameters.
VResult<void> write_object(crdt::Map& target, const Value& object, bool keep_password) {
  std::set<std::string, std::less<>> fields;
  for (const auto& [name, value] : object.items()) {
    fields.insert(name);
    const auto current = target.get(name);
    if (value.is_object()) {
      auto child = current.is_container() ? target.get_map(name) : std::nullopt;
      if (!child) {
        // The record's other writer may hold this member as one plain value.
        if (!current.absent() && !target.remove(name)) return invalid_doc();
        auto made = target.child_map(name);
        if (!made) return invalid_doc();
        child = *made;
      }
      if (auto r = write_object(*child, value, name == "params" || name == "defaults"); !r) return r;
      continue;
    }
    // Text kept as a mergeable text (the notes) stays one, changed in place.
    if (value.is_string() && current.is_container() && current.container_kind == crdt::ContainerKind::Text) {
      auto text = target.child_text(name);
      if (!text || !text->update(value.get<std::string>())) return invalid_doc();
      continue;
    }
    auto v = crdt::from_json(value);
    if (!v) return invalid_doc();
    if (current.is_value() && current.value == *v) continue;
    if (!target.set(name, std::move(*v))) return invalid_doc();
  }
  for (const auto& name : target.keys()) {
    if (fields.contains(name) || (keep_password && name == "password")) continue;
    if (!target.remove(name)) return invalid_doc();
  }
  return {};
}

}  // namespace

VResult<void> put_value(crdt::Doc& d, std::string_view container, const RecordId& id, const Value& object) {
  std::string key = id.to_string();
  if (is_tombstoned(d, key)) return std::unexpected(VaultError::invalid("id"));
  if (!object.is_object()) return invalid_doc();
  auto root = d.root(container);
  std::optional<crdt::Map> target;
  if (root.get(key).is_container()) target = root.get_map(key);
  if (!target) {
    auto m = root.child_map(key);
    if (!m) return invalid_doc();
    target = *m;
  }
  return write_object(*target, object, false);
}

VResult<void> put_tombstone(crdt::Doc& d, std::string_view container, std::string_view kind, const RecordId& id,
                            std::int64_t deleted_at, const RecordId& device_id) {
  std::string key = id.to_string();
  auto root = d.root(container);
  if (!root.get(key).absent() && !root.remove(key)) return invalid_doc();
  auto t = d.root("tombstones").child_map(key);
  if (!t) return invalid_doc();
  if (!t->set("kind", std::string(kind)) || !t->set("deleted_at", deleted_at) ||
      !t->set("device_id", device_id.to_string()))
    return invalid_doc();
  return {};
}

}  // namespace korvane::vault::ops
