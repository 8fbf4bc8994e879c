#include "vault/records/key_records.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

constexpr std::array<std::string_view, 2> kSoftwareKinds{"software", "software_public"};
constexpr std::array<std::string_view, 1> kHardwareKinds{"hardware"};
constexpr std::array<std::string_view, 2> kSecurityKinds{"security_key", "security_key_public"};
constexpr std::array<std::string_view, 5> kBackends{"secure_enclave", "tpm2", "android_keystore", "android_strong_box", "windows_cng"};
constexpr std::array<std::string_view, 2> kStates{"active", "invalidated"};
constexpr std::array<std::string_view, 5> kPublicKinds{"hardware", "software", "software_public", "security_key", "security_key_public"};

template <class E, std::size_t N>
Read<E> enum_of(const Value& v, const std::array<std::string_view, N>& names) {
  return static_cast<E>(TRY(plain_enum(v, names)));
}

Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

using SK = SoftwareKey;
constexpr Field<SK> kSoftware[] = {
    {"id", true, [](const Value& v, SK& k) { return put(k.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, SK& k) { return put(k.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, SK& k) { return put(k.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, SK& k) { return put(k.name, text(v)); }},
    {"kind", true, [](const Value& v, SK& k) { return put(k.kind, enum_of<SoftwareKeyKind>(v, kSoftwareKinds)); }},
    {"algorithm", true, [](const Value& v, SK& k) { return put(k.algorithm, text(v)); }},
    {"public_key", true, [](const Value& v, SK& k) { return put(k.public_key, bytes(v)); }},
    {"comment", false, [](const Value& v, SK& k) { return put(k.comment, optional(v, text)); }},
    {"confirm_policy", true, [](const Value& v, SK& k) { return put(k.confirm_policy, ConfirmPolicy::deserialize(v)); }},
    {"platform", false, [](const Value& v, SK& k) { return put(k.platform, optional(v, text)); }},
};
constexpr Struct<SK> kSoftwareStruct{"struct SoftwareKey", kSoftware, "struct SoftwareKey with 9 elements", 9};

using HK = HardwareKey;
constexpr Field<HK> kHardware[] = {
    {"id", true, [](const Value& v, HK& k) { return put(k.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, HK& k) { return put(k.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, HK& k) { return put(k.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, HK& k) { return put(k.name, text(v)); }},
    {"kind", true, [](const Value& v, HK&) -> Status {
       TRY(plain_enum(v, kHardwareKinds));
       return ok();
     }},
    {"algorithm", true, [](const Value& v, HK& k) { return put(k.algorithm, text(v)); }},
    {"public_key", true, [](const Value& v, HK& k) { return put(k.public_key, bytes(v)); }},
    {"comment", false, [](const Value& v, HK& k) { return put(k.comment, optional(v, text)); }},
    {"device_id", true, [](const Value& v, HK& k) { return put(k.device_id, record_id(v)); }},
    {"platform", true, [](const Value& v, HK& k) { return put(k.platform, enum_of<HardwareBackend>(v, kBackends)); }},
    {"confirm_policy", true, [](const Value& v, HK& k) { return put(k.confirm_policy, ConfirmPolicy::deserialize(v)); }},
    {"state", true, [](const Value& v, HK& k) { return put(k.state, enum_of<KeyState>(v, kStates)); }},
};
constexpr Struct<HK> kHardwareStruct{"struct HardwareKey", kHardware, "struct HardwareKey with 12 elements", 12};

using FR = FidoRecord;
constexpr Field<FR> kFido[] = {
    {"id", true, [](const Value& v, FR& k) { return put(k.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, FR& k) { return put(k.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, FR& k) { return put(k.updated_at, i64(v)); }},
    {"kind", true, [](const Value& v, FR& k) { return put(k.kind, enum_of<SecurityKeyKind>(v, kSecurityKinds)); }},
    {"name", true, [](const Value& v, FR& k) { return put(k.name, text(v)); }},
    {"algorithm", true, [](const Value& v, FR& k) { return put(k.algorithm, text(v)); }},
    {"public_key", true, [](const Value& v, FR& k) { return put(k.public_key, bytes(v)); }},
    {"application", true, [](const Value& v, FR& k) { return put(k.application, text(v)); }},
    {"flags", true, [](const Value& v, FR& k) { return put(k.flags, uint<std::uint8_t>(v)); }},
    {"comment", false, [](const Value& v, FR& k) { return put(k.comment, optional(v, text)); }},
    {"aaguid", false, [](const Value& v, FR& k) { return put(k.aaguid, optional(v, bytes)); }},
    {"authenticator_label", false, [](const Value& v, FR& k) { return put(k.authenticator_label, optional(v, text)); }},
};
constexpr Struct<FR> kFidoStruct{"struct FidoRecord", kFido, "struct FidoRecord with 12 elements", 12};

using PR = PublicRecord;
constexpr Field<PR> kPublicKeyOnly[] = {
    {"public_key", true, [](const Value& v, PR& p) { return put(p.public_key, bytes(v)); }},
};
constexpr Field<PR> kPublicWithFlags[] = {
    {"public_key", true, [](const Value& v, PR& p) { return put(p.public_key, bytes(v)); }},
    {"flags", true, [](const Value& v, PR& p) { return put(p.flags, uint<std::uint8_t>(v)); }},
};
constexpr Struct<PR> kPublicHardware{"struct variant PublicRecord::Hardware", kPublicKeyOnly,
                                     "struct variant PublicRecord::Hardware with 1 element", 1};
constexpr Struct<PR> kPublicSoftware{"struct variant PublicRecord::Software", kPublicKeyOnly,
                                     "struct variant PublicRecord::Software with 1 element", 1};
constexpr Struct<PR> kPublicSecurity{"struct variant PublicRecord::SecurityKey", kPublicWithFlags,
                                     "struct variant PublicRecord::SecurityKey with 2 elements", 2};

PublicRecord::Kind public_kind(std::size_t tag) {
  if (tag == 0) return PublicRecord::Kind::hardware;
  if (tag <= 2) return PublicRecord::Kind::software;
  return PublicRecord::Kind::security_key;
}
const Struct<PR>& public_struct(PublicRecord::Kind k) {
  switch (k) {
    case PublicRecord::Kind::hardware: return kPublicHardware;
    case PublicRecord::Kind::software: return kPublicSoftware;
    default: return kPublicSecurity;
  }
}

}  // namespace

Value SoftwareKey::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["kind"] = write_plain(static_cast<std::size_t>(kind), kSoftwareKinds);
  m["algorithm"] = algorithm;
  m["public_key"] = write_bytes(public_key);
  m["comment"] = opt_text(comment);
  m["confirm_policy"] = confirm_policy.to_value();
  if (platform) m["platform"] = *platform;
  return m;
}
Read<SoftwareKey> SoftwareKey::deserialize(const Value& v) { return read_struct(v, kSoftwareStruct); }

Value HardwareKey::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["kind"] = "hardware";
  m["algorithm"] = algorithm;
  m["public_key"] = write_bytes(public_key);
  m["comment"] = opt_text(comment);
  m["device_id"] = device_id.to_string();
  m["platform"] = write_plain(static_cast<std::size_t>(platform), kBackends);
  m["confirm_policy"] = confirm_policy.to_value();
  m["state"] = write_plain(static_cast<std::size_t>(state), kStates);
  return m;
}
Read<HardwareKey> HardwareKey::deserialize(const Value& v) { return read_struct(v, kHardwareStruct); }

Value FidoRecord::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["kind"] = write_plain(static_cast<std::size_t>(kind), kSecurityKinds);
  m["name"] = name;
  m["algorithm"] = algorithm;
  m["public_key"] = write_bytes(public_key);
  m["application"] = application;
  m["flags"] = static_cast<std::uint64_t>(flags);
  m["comment"] = opt_text(comment);
  m["aaguid"] = aaguid ? write_bytes(*aaguid) : Value(nullptr);
  m["authenticator_label"] = opt_text(authenticator_label);
  return m;
}
Read<FidoRecord> FidoRecord::deserialize(const Value& v) { return read_struct(v, kFidoStruct); }

Read<PublicRecord> PublicRecord::deserialize(const Value& v) {
  if (v.is_array()) {
    const auto& a = v.get_ref<const Value::array_t&>();
    if (a.empty()) return fail(invalid_length(0, "internally tagged enum PublicRecord"));
    if (!a[0].is_string()) return fail(wrong_type(a[0], "variant identifier"));
    auto kind = public_kind(TRY(variant_index(a[0].get_ref<const std::string&>(), kPublicKinds)));
    Value rest(Value::array_t(a.begin() + 1, a.end()));
    return read_struct(rest, public_struct(kind), PublicRecord{kind, {}, 0});
  }
  if (!v.is_object()) return fail(wrong_type(v, "internally tagged enum PublicRecord"));
  const auto in = TRY(internal(v, "kind", kPublicKinds));
  auto kind = public_kind(in.index);
  return read_fields(in.rest, public_struct(kind), PublicRecord{kind, {}, 0});
}

}  // namespace korvane::vault::records
