/*
 * Reads the device keys from JSON text: the text is parsed to a tree, read_struct walks the field
 * tables and lets each setter fill its part of the record, and the tree is then scrubbed. Byte
 * arrays go element by element into SecretBytes, without an ordinary buffer in between. The nested
 * records have tables of their own, reached through small lambdas in the main table. Scrubbing has
 * to come after the read, because the setters take their values from the tree.
 */
#include "vault/records/device_keys.h"

#include "vault/records/json/reader.h"
#include "vault/records/json/strict_json.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// A list of byte numbers read straight into secret storage.
Read<SecretBytes> secret_bytes(const Value& v, std::optional<std::size_t> exact) {
  // Built before the checks because both error messages use it; for a 32-byte key it reads "an
  // array of length 32".
  const std::string fixed = exact ? "an array of length " + std::to_string(*exact) : "a sequence";
  if (!v.is_array()) return fail(wrong_type(v, fixed));
  const auto& a = v.get_ref<const Value::array_t&>();
  // The length is compared before secret storage is allocated. Without an exact length any size
  // passes, an empty array included.
  if (exact && a.size() != *exact) return fail(invalid_length(a.size(), fixed));
  SecretBytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // An element has to fit in eight bits, so 255 is the highest; the first one refused ends the
    // read with its error.
    out[i] = TRY(uint<std::uint8_t>(a[i]));
  }
  return out;
}
Read<SecretBytes> key32(const Value& v) { return secret_bytes(v, 32); }
Read<SecretBytes> any_bytes(const Value& v) { return secret_bytes(v, std::nullopt); }
// An id written as its 16 bytes.
Read<RecordId> id_bytes(const Value& v) {
  // Going through secret_bytes brings the length check with it: 15 or 17 numbers fail here, so the
  // copy below has exactly 16 bytes to move.
  const auto b = TRY(secret_bytes(v, 16));
  RecordId::Bytes raw{};
  std::copy(b.span().begin(), b.span().end(), raw.begin());
  return RecordId::from_bytes(raw);
}

constexpr Field<NextKey> kNextFields[] = {
    {"generation", true, [](const Value& v, NextKey& n) { return put(n.generation, uint<std::uint32_t>(v)); }},
    {"vk", true, [](const Value& v, NextKey& n) { return put(n.vk, key32(v)); }},
};
constexpr Struct<NextKey> kNext{"struct NextKey", kNextFields, "struct NextKey with 2 elements", 2};

constexpr Field<PendingEnrollment> kEnrollFields[] = {
    {"vault_id", true, [](const Value& v, PendingEnrollment& e) { return put(e.vault_id, id_bytes(v)); }},
    {"created_at", true, [](const Value& v, PendingEnrollment& e) { return put(e.created_at, i64(v)); }},
    {"secret", true, [](const Value& v, PendingEnrollment& e) { return put(e.secret, any_bytes(v)); }},
};
constexpr Struct<PendingEnrollment> kEnroll{"struct PendingEnrollment", kEnrollFields, "struct PendingEnrollment with 3 elements", 3};

constexpr Field<LocalSecret> kSecretFields[] = {
    {"name", true, [](const Value& v, LocalSecret& s) { return put(s.name, text(v)); }},
    {"value", true, [](const Value& v, LocalSecret& s) { return put(s.value, any_bytes(v)); }},
};
constexpr Struct<LocalSecret> kSecret{"struct LocalSecret", kSecretFields, "struct LocalSecret with 2 elements", 2};

using D = DeviceKeys;
constexpr Field<D> kFields[] = {
    {"generation", true, [](const Value& v, D& d) { return put(d.generation, uint<std::uint32_t>(v)); }},
    {"vk", true, [](const Value& v, D& d) { return put(d.vk, key32(v)); }},
    {"fk", true, [](const Value& v, D& d) { return put(d.fk, key32(v)); }},
    {"sign_private", true, [](const Value& v, D& d) { return put(d.sign_private, key32(v)); }},
    {"kex_private", true, [](const Value& v, D& d) { return put(d.kex_private, key32(v)); }},
    {"recovery", false, [](const Value& v, D& d) { return put(d.recovery, optional(v, key32)); }},
    {"next", false, [](const Value& v, D& d) {
       // optional calls a reader with one argument, while read_struct also needs the table; the
       // lambda supplies it.
       return put(d.next, optional(v, [](const Value& x) { return read_struct(x, kNext); }));
     }},
    {"enrollment", false, [](const Value& v, D& d) {
       return put(d.enrollment, optional(v, [](const Value& x) { return read_struct(x, kEnroll); }));
     }},
    {"secrets", false, [](const Value& v, D& d) {
       return put(d.secrets, list(v, [](const Value& x) { return read_struct(x, kSecret); }));
     }},
};
constexpr Struct<D> kDeviceKeys{"struct DeviceKeys", kFields, "struct DeviceKeys with 9 elements", 6};

}  // namespace

// Secrets are duplicated through their own clone, field by field. A field added to DeviceKeys must
// be added here too, or the copy comes out without it.
DeviceKeys DeviceKeys::clone() const {
  DeviceKeys c;
  c.generation = generation;
  c.vk = vk.clone();
  c.fk = fk.clone();
  c.sign_private = sign_private.clone();
  c.kex_private = kex_private.clone();
  // The optional parts are filled only where the source has them, so an absent part stays absent
  // instead of becoming an empty secret.
  if (recovery) c.recovery = recovery->clone();
  if (next) c.next = NextKey{next->generation, next->vk.clone()};
  if (enrollment) c.enrollment = PendingEnrollment{enrollment->vault_id, enrollment->created_at, enrollment->secret.clone()};
  for (const auto& s : secrets) c.secrets.push_back(LocalSecret{s.name, s.value.clone()});
  return c;
}

Read<DeviceKeys> DeviceKeys::deserialize(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(std::move(tree.error()));
  auto keys = read_struct(*tree, kDeviceKeys);
  // Runs whether the read succeeded or failed, since a refused tree may hold key bytes as well. A
  // parse failure returned earlier, with no tree to scrub.
  json::scrub(*tree);
  return keys;
}

}  // namespace korvane::vault::records
