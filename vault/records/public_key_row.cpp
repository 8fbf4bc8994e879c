#include "vault/records/public_key_row.h"

#include "vault/records/json/reader.h"
#include "vault/records/json/spanned.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

using P = PublicKeyRow;
constexpr Field<P> kFields[] = {
    // Filled from the raw text once the row has read.
    {"private_key", false, [](const Value&, P&) { return ok(); }},
    {"id", true, [](const Value& v, P& p) { return put(p.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, P& p) { return put(p.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, P& p) { return put(p.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, P& p) { return put(p.name, text(v)); }},
    {"kind", true, [](const Value& v, P& p) { return put(p.kind, text(v)); }},
    {"algorithm", true, [](const Value& v, P& p) { return put(p.algorithm, text(v)); }},
    {"public_key", true, [](const Value& v, P& p) { return put(p.public_key, text(v)); }},
    {"comment", false, [](const Value& v, P& p) { return put(p.comment, optional(v, text)); }},
    {"confirm_policy", false, [](const Value& v, P& p) { return put(p.confirm_policy, optional(v, WirePolicy::deserialize)); }},
};
constexpr Struct<P> kRow{"struct PublicKeyRow", kFields, "struct PublicKeyRow with 10 elements", 10, true};

using J = JoinMarker;
constexpr Field<J> kJoinFields[] = {
    {"old", true, [](const Value& v, J& j) { return put(j.old_id, record_id(v)); }},
    {"new", true, [](const Value& v, J& j) { return put(j.new_id, record_id(v)); }},
};
constexpr Struct<J> kJoin{"struct JoinMarker", kJoinFields, "struct JoinMarker with 2 elements", 2};

}  // namespace

Read<PublicKeyRow> PublicKeyRow::deserialize(std::string_view text) {
  auto parsed = json::parse_spanned(text);
  if (!parsed) return fail(std::move(parsed.error()));
  auto row = read_struct(parsed->value, kRow);
  if (row) {
    // The outermost members' spans are in text order, which is the held
    // order of the map (keys are unique) or the list's order.
    const Value& top = parsed->value;
    if (top.is_object()) {
      std::size_t i = 0;
      for (const auto& [k, v] : top.get_ref<const Value::object_t&>()) {
        if (k == "private_key") row->private_key.emplace(parsed->spans[i]);
        ++i;
      }
    } else if (!parsed->spans.empty()) {
      row->private_key.emplace(parsed->spans[0]);
    }
  }
  json::scrub(parsed->value);
  return row;
}

std::string JoinMarker::serialize(const RecordId& old_id, const RecordId& new_id) {
  return "{\"old\":\"" + old_id.to_string() + "\",\"new\":\"" + new_id.to_string() + "\"}";
}

Read<JoinMarker> JoinMarker::deserialize(std::string_view text) {
  const auto tree = TRY(json::parse(text));
  return read_struct(tree, kJoin);
}

}  // namespace korvane::vault::records
