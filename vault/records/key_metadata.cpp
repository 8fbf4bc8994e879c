#include "vault/records/key_metadata.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

Read<Value> any(const Value& v) { return v; }

using M = Metadata;
constexpr Field<M> kFields[] = {
    {"id", true, [](const Value& v, M& m) { return put(m.id, record_id(v)); }},
    {"name", true, [](const Value& v, M& m) { return put(m.name, text(v)); }},
    {"kind", true, [](const Value& v, M& m) { return put(m.kind, text(v)); }},
    {"device_id", false, [](const Value& v, M& m) { return put(m.device_id, optional(v, record_id)); }},
    {"created_at", false, [](const Value& v, M& m) { return put(m.created_at, optional(v, i64)); }},
    {"platform", false, [](const Value& v, M& m) { return put(m.platform, optional(v, any)); }},
    {"flags", false, [](const Value& v, M& m) { return put(m.flags, optional(v, any)); }},
    {"state", false, [](const Value& v, M& m) { return put(m.state, optional(v, any)); }},
    {"public_key", true, [](const Value& v, M& m) { return put(m.public_key, bytes(v)); }},
    {"comment", false, [](const Value& v, M& m) { return put(m.comment, optional(v, text)); }},
    {"confirm_policy", false, [](const Value& v, M& m) { return put(m.confirm_policy, optional(v, any)); }},
};
constexpr Struct<M> kMetadata{"struct Metadata", kFields, "struct Metadata with 11 elements", 11};

}  // namespace

Read<Metadata> Metadata::deserialize(const Value& v) { return read_struct(v, kMetadata); }

}  // namespace korvane::vault::records
