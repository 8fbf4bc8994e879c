/*
 * Gives keyed access to the record roots, as raw JSON (read_in, get_in) or as typed records (read,
 * get, put). The read forms ignore tombstones, while the get forms check them first and then
 * delegate to the read forms. put reads the stored record and writes the difference to the new
 * one; put_tombstone ends an id's life, after which get returns none and put refuses it. All
 * record lookups pass through record_map, which separates an absent key from one holding the wrong
 * type.
 */
#include "vault/doc/records_access.h"

#include "vault/crdt/json.h"
#include "vault/records/decode_entry.h"

namespace korvane::vault::doc {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;

// The child map of a key: none when absent, an error when it is anything else.
VaultResult<std::optional<crdt::Map>> record_map(const crdt::Map& root, std::string_view key) {
  auto e = root.get(key);
  if (e.absent()) return std::optional<crdt::Map>{};
  if (!e.is_container() || e.container_kind != crdt::ContainerKind::Map) return verr(kInvalid);
  auto m = root.get_map(key);
  if (!m) return verr(kInvalid);
  return std::optional<crdt::Map>(std::move(*m));
}
}  // namespace

VaultResult<std::optional<crdt::Map>> child_map(const crdt::Map& map, std::string_view key) {
  return record_map(map, key);
}

// The mere presence of an entry counts, whatever it contains.
bool is_tombstoned(const VaultDoc& vd, std::string_view id_text) {
  return !vd.doc.root(doc::roots::tombstones).get(id_text).absent();
}

VaultResult<void> put_tombstone(VaultDoc& vd, std::string_view root, std::string_view kind, const RecordId& id,
                                std::int64_t deleted_at, const RecordId& device_id) {
  const auto key = id.to_string();
  auto records = vd.doc.root(root);
  // An absent record is no error: the tombstone is filed anyway, and filing again for the same id
  // overwrites its kind, time and device.
  if (!records.get(key).absent() && !records.remove(key)) return verr(kInvalid);
  auto t = vd.doc.root(doc::roots::tombstones).child_map(key);
  if (!t) return verr(kInvalid);
  if (!t->set("kind", std::string(kind)) || !t->set("deleted_at", deleted_at) ||
      !t->set("device_id", device_id.to_string()))
    return verr(kInvalid);
  return {};
}

VaultResult<std::optional<Json>> read_in(const VaultDoc& vd, std::string_view root, std::string_view key) {
  auto m = TRY(record_map(vd.doc.root(root), key));
  if (!m) return std::optional<Json>{};
  auto tree = records::entry_tree(crdt::Value(m->deep_value()));
  // Every conversion failure is reported as an invalid document, whereas the typed read passes the
  // decoder's own error on.
  if (!tree) return verr(kInvalid);
  return std::optional<Json>(std::move(*tree));
}

VaultResult<std::optional<Json>> get_in(const VaultDoc& vd, std::string_view root, const RecordId& id) {
  auto text = id.to_string();
  if (is_tombstoned(vd, text)) return std::optional<Json>{};
  return read_in(vd, root, text);
}

template <class T>
VaultResult<std::optional<T>> read(const VaultDoc& vd, std::string_view id_text) {
  auto m = TRY(record_map(vd.doc.root(RootOf<T>::name), id_text));
  if (!m) return std::optional<T>{};
  auto r = TRY(records::decode_entry<T>(crdt::Value(m->deep_value())));
  return std::optional<T>(std::move(r));
}

template <class T>
VaultResult<std::optional<T>> get(const VaultDoc& vd, const RecordId& id) {
  auto text = id.to_string();
  if (is_tombstoned(vd, text)) return std::optional<T>{};
  return read<T>(vd, text);
}

template <class T>
VaultResult<void> put(VaultDoc& vd, const RecordId& id, const T& record) {
  if (vd.writer_outdated) return verr(VaultError::Kind::newer_writer_required);
  const auto text = id.to_string();
  // A deleted id cannot be reused, so a late save does not bring the record back.
  if (is_tombstoned(vd, text)) return std::unexpected(VaultError::invalid("id"));
  auto root = vd.doc.root(RootOf<T>::name);
  // The stored record must decode before it can be replaced. If it is malformed or from a newer
  // writer, put returns that error instead of overwriting data it cannot read.
  auto stored = TRY(read<T>(vd, text));
  Json stored_json = Json::object(), next;
  // to_value may throw; the catch turns that into an error result, and nothing has been written
  // yet.
  try {
    if (stored) stored_json = stored->to_value();
    next = record.to_value();
  } catch (...) {
    return verr(kInvalid);
  }
  if (!next.is_object()) return verr(kInvalid);
  // A record filed under another record's key would be read back as that one.
  auto own = next.find("id");
  if (own == next.end() || !own->is_string() || own->template get<std::string>() != text)
    return std::unexpected(VaultError::invalid("id"));
  // An unchanged record returns before child_map, so saving it again makes no edit to the
  // document.
  if (stored && json_equal(stored_json, next)) return {};
  // Only a new record is counted against the limit; updates still work in a full root.
  if (!stored && root.size() >= kMaxRootEntries) return verr(VaultError::Kind::input_too_large);
  auto child = root.child_map(text);
  if (!child) return verr(kInvalid);
  return write_value(*child, stored_json, next);
}

// The template bodies are visible only in this file, so a new record type needs its RootOf entry
// and a line in the lists below before other files can link to these functions.
#define KORVANE_RECORD_ACCESS(T)                                                          \
  template VaultResult<std::optional<T>> read<T>(const VaultDoc&, std::string_view);      \
  template VaultResult<std::optional<T>> get<T>(const VaultDoc&, const RecordId&);
#define KORVANE_RECORD_PUT(T) template VaultResult<void> put<T>(VaultDoc&, const RecordId&, const T&);
KORVANE_RECORD_ACCESS(records::Host)
KORVANE_RECORD_ACCESS(records::Group)
KORVANE_RECORD_ACCESS(records::Tag)
KORVANE_RECORD_ACCESS(records::Tunnel)
KORVANE_RECORD_ACCESS(records::Snippet)
KORVANE_RECORD_ACCESS(records::KnownRecord)
KORVANE_RECORD_ACCESS(records::SoftwareKey)
KORVANE_RECORD_ACCESS(records::HardwareKey)
KORVANE_RECORD_ACCESS(records::FidoRecord)
KORVANE_RECORD_ACCESS(records::Certificate)
KORVANE_RECORD_PUT(records::Host)
KORVANE_RECORD_PUT(records::Group)
KORVANE_RECORD_PUT(records::Tag)
KORVANE_RECORD_PUT(records::Tunnel)
KORVANE_RECORD_PUT(records::Snippet)
KORVANE_RECORD_PUT(records::KnownRecord)
KORVANE_RECORD_PUT(records::SoftwareKey)
KORVANE_RECORD_PUT(records::HardwareKey)
KORVANE_RECORD_PUT(records::FidoRecord)
KORVANE_RECORD_PUT(records::Certificate)

}  // namespace korvane::vault::doc
