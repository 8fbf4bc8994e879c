#include "vault/records/known_record.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

constexpr std::array<std::string_view, 3> kMarkers{"none", "cert_authority", "revoked"};

// The marker's single key may carry null or an empty map.
Read<KnownHostMarker> marker(const Value& v) {
  const auto e = TRY(external(v, kMarkers));
  if (e.content && !e.content->is_null() && !(e.content->is_object() && e.content->empty()))
    return fail(wrong_type(*e.content, "unit variant"));
  return static_cast<KnownHostMarker>(e.index);
}

using K = KnownRecord;
// The outer record's fields come first in the reader's order, the inline
// host-key entry's fields after them.
constexpr Field<K> kOuter[] = {
    {"id", true, [](const Value& v, K& k) { return put(k.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, K& k) { return put(k.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, K& k) { return put(k.updated_at, i64(v)); }},
    {"source", true, [](const Value& v, K& k) { return put(k.source, text(v)); }},
    {"added_by", false, [](const Value& v, K& k) { return put(k.added_by, optional(v, record_id)); }},
    {"comment", false, [](const Value& v, K& k) { return put(k.comment, optional(v, text)); }},
};
constexpr Field<K> kInner[] = {
    {"host_patterns", true, [](const Value& v, K& k) { return put(k.host_patterns, list(v, text)); }},
    {"marker", true, [](const Value& v, K& k) { return put(k.marker, marker(v)); }},
    {"key_type", true, [](const Value& v, K& k) { return put(k.key_type, text(v)); }},
    {"public_key", true, [](const Value& v, K& k) { return put(k.public_key, bytes(v)); }},
};

}  // namespace

Value KnownRecord::to_value() const {
  Value m = Value::object();
  m.get_ref<Value::object_t&>().reserve(10);  // every member: growing copies them
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["host_patterns"] = host_patterns;
  m["marker"] = write_plain(static_cast<std::size_t>(marker), kMarkers);
  m["key_type"] = key_type;
  m["public_key"] = write_bytes(public_key);
  m["source"] = source;
  m["added_by"] = added_by ? Value(added_by->to_string()) : Value(nullptr);
  m["comment"] = comment ? Value(*comment) : Value(nullptr);
  return m;
}

Read<KnownRecord> KnownRecord::deserialize(const Value& v) {
  if (!v.is_object()) return fail(wrong_type(v, "struct KnownRecord"));
  KnownRecord rec;
  bool seen[6] = {};
  std::vector<std::pair<std::string_view, const Value*>> aside;
  for (const auto& [key, val] : v.get_ref<const Value::object_t&>()) {
    std::size_t i = 0;
    while (i < 6 && kOuter[i].name != key) ++i;
    if (i == 6) {
      aside.emplace_back(key, &val);
      continue;
    }
    if (seen[i]) return fail(duplicate_field(key));
    seen[i] = true;
    TRY(kOuter[i].read(val, rec));
  }
  for (std::size_t i = 0; i < 4; ++i)
    if (!seen[i]) return fail(missing_field(kOuter[i].name));
  constexpr Struct<K> inner{"struct KnownHostEntry", kInner, "", 0};
  return read_fields(aside, inner, std::move(rec));
}

}  // namespace korvane::vault::records
