/*
 * Converts between the JSON text of a synchronised vault's metadata and Meta, and builds the bytes
 * that its signature covers. decode reads each member through small checkers that throw Bad or
 * BadKdf, and turns these into error values. sign and verify both go through signing_payload,
 * which works from the decoded fields and not from the text, so spacing and unknown members have
 * no effect on a signature. decode does not check the signature; that takes a separate call to
 * verify.
 */
#include "vault/sync_meta/sync_meta.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "vault/records/json/strict_json.h"

namespace korvane::vault::sync_meta {
namespace {
using K = VaultError::Kind;
using Json = nlohmann::ordered_json;

struct Bad {};

const Json& field(const Json& o, const char* name) {
  if (!o.is_object()) throw Bad{};
  auto it = o.find(name);
  if (it == o.end()) throw Bad{};
  return *it;
}
// A record's member by name (unknown members are skipped), or by position
// when the record is written as the list of its members in order.
const Json& member(const Json& o, const char* name, std::size_t index, std::size_t count) {
  if (o.is_array()) {
    if (o.size() != count) throw Bad{};
    return o[index];
  }
  return field(o, name);
}
// An optional member: absent and null are the same.
const Json* optional_member(const Json& o, const char* name, std::size_t index, std::size_t count) {
  // A list has no names, so its length must be exact and an absent member still takes a place,
  // filled with null. An object may leave the name out.
  if (o.is_array()) {
    if (o.size() != count) throw Bad{};
    return o[index].is_null() ? nullptr : &o[index];
  }
  if (!o.is_object()) throw Bad{};
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}
// The bare variant text, or a one-member object naming it with null.
std::string variant_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  throw Bad{};
}
// Kept apart from Bad so that readable password parameters outside the limits are reported as
// invalid("kdf") and not as a damaged document.
struct BadKdf {};
// Refuses negative numbers, fractions and numbers written as text, and checks max before any
// narrowing, so the cast in u32 cannot lose bits.
std::uint64_t number(const Json& v, std::uint64_t max) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) throw Bad{};
  return v.get<std::uint64_t>();
}
std::uint32_t u32(const Json& v) { return static_cast<std::uint32_t>(number(v, 0xffffffffu)); }
RecordId id(const Json& v) {
  if (!v.is_string()) throw Bad{};
  auto r = RecordId::parse(v.get<std::string>());
  if (!r || r->to_string() != v.get<std::string>()) throw Bad{};
  return *r;
}
template <std::size_t N>
std::array<std::uint8_t, N> b64(const Json& v) {
  if (!v.is_string()) throw Bad{};
  const auto& s = v.get<std::string>();
  auto d = crypto::base64url_decode(s);
  // Canonical form only: no padding, no stray trailing bits.
  if (!d || d->size() != N || crypto::base64url_encode(*d) != s) throw Bad{};
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), d->data(), N);
  return out;
}
std::string enc64(crypto::ByteView b) { return crypto::base64url_encode(b); }

// enc and ct sit side by side in the list form, so ct is read at enc_at + 1: places 2 and 3 for
// recovery, 6 and 7 for password.
Wrap wrap(const Json& o, std::size_t enc_at, std::size_t count) {
  return Wrap{b64<32>(member(o, "enc", enc_at, count)), b64<84>(member(o, "ct", enc_at + 1, count))};
}

// Appends the length as four little-endian bytes, then the data. The length marks where a field
// ends, so bytes cannot move between neighbouring fields without changing the payload. An empty
// item is four zero bytes.
void item(crypto::Bytes& out, crypto::ByteView b) {
  auto n = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), b.begin(), b.end());
}
// A number takes its full width whatever its value: the 32-bit 1 becomes 04 00 00 00 01 00 00 00.
template <class T>
void item_le(crypto::Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  item(out, {b, sizeof(T)});
}
// These names go into both the JSON and the signed payload, so changing one breaks signatures
// already made with it.
const char* reason_name(RotationReason r) {
  switch (r) {
    case RotationReason::init: return "init";
    case RotationReason::device_removed: return "device_removed";
    case RotationReason::manual: return "manual";
  }
  return "init";
}
}  // namespace

VaultResult<Meta> decode(crypto::ByteView bytes) {
  if (bytes.size() > kMaxMetaBytes) return verr(K::input_too_large);
  for (auto b : bytes)
    if (b >= 0x80) return verr(K::document_invalid);
  // Just the error matters here; the head itself is dropped. A newer format is thus reported
  // before missing members are: {"format":2} alone gives schema_too_new(2), not document_invalid.
  TRY(key_tree::Head::deserialize(bytes));
  auto tree = records::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!tree) return verr(K::document_invalid);
  try {
    const Json& j = *tree;
    if (!j.is_object() && !j.is_array()) throw Bad{};
    Meta m;
    if (number(member(j, "format", 0, 10), 1) != 1) throw Bad{};
    m.vault_id = id(member(j, "vault_id", 1, 10));
    m.generation = u32(member(j, "generation", 2, 10));
    auto kid = b64<8>(member(j, "key_id", 3, 10));
    // Byte 7 goes in first and ends up highest: the bytes 08 07 06 05 04 03 02 01 give
    // 0x0102030405060708.
    for (int i = 7; i >= 0; --i) m.key_id = (m.key_id << 8) | kid[static_cast<std::size_t>(i)];
    m.revision = number(member(j, "revision", 4, 10), UINT64_MAX);
    if (const Json* r = optional_member(j, "rotation", 5, 10)) {
      if (!r->is_object() && !r->is_array()) throw Bad{};
      Rotation rot;
      rot.prev_generation = u32(member(*r, "prev_generation", 0, 4));
      rot.rotated_by = id(member(*r, "rotated_by", 1, 4));
      const auto& removed = member(*r, "removed", 2, 4);
      if (!removed.is_array()) throw Bad{};
      for (const auto& x : removed) rot.removed.push_back(id(x));
      const auto reason = variant_text(member(*r, "reason", 3, 4));
      if (reason == "init") rot.reason = RotationReason::init;
      else if (reason == "device_removed") rot.reason = RotationReason::device_removed;
      else if (reason == "manual") rot.reason = RotationReason::manual;
      else throw Bad{};
      m.rotation = std::move(rot);
    }
    if (const Json* r = optional_member(j, "recovery", 6, 10)) {
      if (!r->is_object() && !r->is_array()) throw Bad{};
      // The initialisers follow the order of the struct's fields, while the numbers follow the
      // written order, where key_version is 0 and public_key is 1.
      m.recovery = Recovery{b64<32>(member(*r, "public_key", 1, 4)), u32(member(*r, "key_version", 0, 4)), wrap(*r, 2, 4)};
    }
    if (const Json* p = optional_member(j, "password", 7, 10)) {
      if (!p->is_object() && !p->is_array()) throw Bad{};
      Password pw;
      pw.key_version = u32(member(*p, "key_version", 0, 8));
      pw.m_kib = u32(member(*p, "m_kib", 1, 8));
      pw.t = u32(member(*p, "t", 2, 8));
      pw.p = u32(member(*p, "p", 3, 8));
      pw.salt = b64<16>(member(*p, "salt", 4, 8));
      pw.public_key = b64<32>(member(*p, "public_key", 5, 8));
      pw.wrap = wrap(*p, 6, 8);
      // Both ends of each range are accepted: m_kib 19456 passes, 19455 throws BadKdf.
      if (pw.m_kib < 19456 || pw.m_kib > 1048576 || pw.t < 1 || pw.t > 10 || pw.p < 1 || pw.p > 8) throw BadKdf{};
      m.password = pw;
    }
    m.signer = id(member(j, "signer", 8, 10));
    m.signature = b64<64>(member(j, "sig", 9, 10));
    return m;
  } catch (const BadKdf&) {
    return std::unexpected(VaultError::invalid("kdf"));
  } catch (...) {
    return verr(K::document_invalid);
  }
}

// ordered_json keeps the order of insertion, so the statements below fix the member order of the
// text. Absent optional records are written as null.
VaultResult<std::string> encode(const Meta& m) {
  try {
    Json j = Json::object();
    j["format"] = 1;
    j["vault_id"] = m.vault_id.to_string();
    j["generation"] = m.generation;
    std::array<std::uint8_t, 8> kid{};
    for (int i = 0; i < 8; ++i) kid[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m.key_id >> (8 * i));
    j["key_id"] = enc64(kid);
    j["revision"] = m.revision;
    if (m.rotation) {
      Json removed = Json::array();
      for (const auto& r : m.rotation->removed) removed.push_back(r.to_string());
      j["rotation"] = Json{{"prev_generation", m.rotation->prev_generation},
                           {"rotated_by", m.rotation->rotated_by.to_string()},
                           {"removed", removed},
                           {"reason", reason_name(m.rotation->reason)}};
    } else {
      j["rotation"] = nullptr;
    }
    if (m.recovery)
      j["recovery"] = Json{{"key_version", m.recovery->key_version}, {"public_key", enc64(m.recovery->public_key)},
                           {"enc", enc64(m.recovery->wrap.enc)}, {"ct", enc64(m.recovery->wrap.ct)}};
    else
      j["recovery"] = nullptr;
    if (m.password)
      j["password"] = Json{{"key_version", m.password->key_version}, {"m_kib", m.password->m_kib},
                           {"t", m.password->t}, {"p", m.password->p}, {"salt", enc64(m.password->salt)},
                           {"public_key", enc64(m.password->public_key)}, {"enc", enc64(m.password->wrap.enc)},
                           {"ct", enc64(m.password->wrap.ct)}};
    else
      j["password"] = nullptr;
    j["signer"] = m.signer.to_string();
    j["sig"] = enc64(m.signature);
    std::string out;
    out.reserve(128);
    out = j.dump();
    return out;
  } catch (...) {
    return verr(K::document_invalid);
  }
}

// The prefix, the field order and the widths are all part of what is signed, so a change to one of
// them makes verify refuse existing signatures. A field added to Meta is not covered until it is
// added here.
crypto::Bytes signing_payload(const Meta& m) {
  crypto::Bytes out;
  const char* prefix = "korvane/v1/meta\n";
  out.insert(out.end(), prefix, prefix + 16);
  item_le<std::uint32_t>(out, 1);
  item(out, m.vault_id.bytes());
  item_le<std::uint32_t>(out, m.generation);
  item_le<std::uint64_t>(out, m.key_id);
  item_le<std::uint64_t>(out, m.revision);
  if (!m.rotation) {
    // An absent record is one empty item. A present one starts with a four-byte number, so the
    // first length, 0 or 4, tells the two apart.
    item(out, {});
  } else {
    item_le<std::uint32_t>(out, m.rotation->prev_generation);
    item(out, m.rotation->rotated_by.bytes());
    // The whole list becomes one item, a count followed by the 16-byte ids: two ids give a length
    // of 4 + 32 = 36. The ids keep their order, so swapping two changes the payload.
    crypto::Bytes removed;
    auto n = static_cast<std::uint32_t>(m.rotation->removed.size());
    for (int i = 0; i < 4; ++i) removed.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    for (const auto& r : m.rotation->removed) removed.insert(removed.end(), r.bytes().begin(), r.bytes().end());
    item(out, removed);
    item(out, crypto::as_bytes(reason_name(m.rotation->reason)));
  }
  if (!m.recovery) {
    item(out, {});
  } else {
    item_le<std::uint32_t>(out, m.recovery->key_version);
    item(out, m.recovery->public_key);
    item(out, m.recovery->wrap.enc);
    item(out, m.recovery->wrap.ct);
  }
  if (!m.password) {
    item(out, {});
  } else {
    item_le<std::uint32_t>(out, m.password->key_version);
    item_le<std::uint32_t>(out, m.password->m_kib);
    item_le<std::uint32_t>(out, m.password->t);
    item_le<std::uint32_t>(out, m.password->p);
    item(out, m.password->salt);
    item(out, m.password->public_key);
    item(out, m.password->wrap.enc);
    item(out, m.password->wrap.ct);
  }
  item(out, m.signer.bytes());
  return out;
}

// The signer is set first because the payload ends with it. A later change to a signed field needs
// a new call. If signing fails, m has the new signer but still its old signature.
VaultResult<void> sign(Meta& m, const RecordId& signer, crypto::ByteView signing_key) {
  m.signer = signer;
  auto sig = TRY(key_tree::sign(signing_key, signing_payload(m)));
  m.signature = sig;
  return {};
}

// Builds the payload again from m. The key is used as given: finding the one that belongs to
// m.signer is up to the caller.
VaultResult<void> verify(const Meta& m, crypto::ByteView signer_public_key) {
  return key_tree::verify(signer_public_key, signing_payload(m), m.signature);
}

}  // namespace korvane::vault::sync_meta
