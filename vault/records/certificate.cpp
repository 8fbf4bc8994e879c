/*
 * Turns certificates, key deployment states and tags into JSON values and back. Each record has a
 * field table, which the shared struct reader uses to fill it, and a to_value that writes the same
 * keys by hand. Nothing ties the two sides together at build time, so a key added or renamed on
 * one has to be changed on the other.
 */
#include "vault/records/certificate.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// The order follows DeploymentState, because the index found on reading is cast to the enum and
// the enum is cast back to an index on writing: "removed" is 1 both ways.
constexpr std::array<std::string_view, 3> kStates{"deployed", "removed", "unknown"};

using C = Certificate;
constexpr Field<C> kCertFields[] = {
    {"id", true, [](const Value& v, C& c) { return put(c.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, C& c) { return put(c.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, C& c) { return put(c.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, C& c) { return put(c.name, text(v)); }},
    {"key_id", true, [](const Value& v, C& c) { return put(c.key_id, record_id(v)); }},
    {"certificate", true, [](const Value& v, C& c) { return put(c.certificate, bytes(v)); }},
};
constexpr Struct<C> kCert{"struct Certificate", kCertFields, "struct Certificate with 6 elements", 6};

using D = KeyDeployment;
constexpr Field<D> kDeployFields[] = {
    {"state", true, [](const Value& v, D& d) -> Status {
       d.state = static_cast<DeploymentState>(TRY(plain_enum(v, kStates)));
       return ok();
     }},
    {"checked_at", true, [](const Value& v, D& d) { return put(d.checked_at, i64(v)); }},
    {"by_device", true, [](const Value& v, D& d) { return put(d.by_device, record_id(v)); }},
};
constexpr Struct<D> kDeploy{"struct KeyDeployment", kDeployFields, "struct KeyDeployment with 3 elements", 3};

using T = Tag;
constexpr Field<T> kTagFields[] = {
    {"id", true, [](const Value& v, T& t) { return put(t.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, T& t) { return put(t.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, T& t) { return put(t.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, T& t) { return put(t.name, text(v)); }},
    {"color", false, [](const Value& v, T& t) { return put(t.color, optional(v, text)); }},
};
// The last argument is given for Tag alone of the three records here, matching its rule that
// unknown keys are refused. A new key therefore makes tags unreadable to readers that lack it.
constexpr Struct<T> kTag{"struct Tag", kTagFields, "struct Tag with 5 elements", 5, true};

}  // namespace

Value Certificate::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["key_id"] = key_id.to_string();
  m["certificate"] = write_bytes(certificate);
  return m;
}
Read<Certificate> Certificate::deserialize(const Value& v) { return read_struct(v, kCert); }

// The pair is ordered: swapping key and host gives a different entry.
std::string KeyDeployment::entry_text(const RecordId& key, const RecordId& host) {
  return key.to_string() + ":" + host.to_string();
}

Value KeyDeployment::to_value() const {
  Value m = Value::object();
  m["state"] = write_plain(static_cast<std::size_t>(state), kStates);
  m["checked_at"] = checked_at;
  m["by_device"] = by_device.to_string();
  return m;
}
Read<KeyDeployment> KeyDeployment::deserialize(const Value& v) { return read_struct(v, kDeploy); }

Value Tag::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  // A tag without a color still gets the key, holding null.
  m["color"] = color ? Value(*color) : Value(nullptr);
  return m;
}
Read<Tag> Tag::deserialize(const Value& v) { return read_struct(v, kTag); }

}  // namespace korvane::vault::records
