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

void exact_keys(const Json& o, std::size_t n) {
  if (!o.is_object() || o.size() != n) throw Bad{};
}

Wrap wrap(const Json& o) { return Wrap{b64<32>(field(o, "enc")), b64<84>(field(o, "ct"))}; }

void item(crypto::Bytes& out, crypto::ByteView b) {
  auto n = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), b.begin(), b.end());
}
template <class T>
void item_le(crypto::Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  item(out, {b, sizeof(T)});
}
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
  TRY(key_tree::Head::deserialize(bytes));
  auto tree = records::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!tree) return verr(K::document_invalid);
  try {
    const Json& j = *tree;
    exact_keys(j, 10);
    Meta m;
    if (number(field(j, "format"), 1) != 1) throw Bad{};
    m.vault_id = id(field(j, "vault_id"));
    m.generation = u32(field(j, "generation"));
    auto kid = b64<8>(field(j, "key_id"));
    for (int i = 7; i >= 0; --i) m.key_id = (m.key_id << 8) | kid[static_cast<std::size_t>(i)];
    m.revision = number(field(j, "revision"), UINT64_MAX);
    if (const auto& r = field(j, "rotation"); !r.is_null()) {
      exact_keys(r, 4);
      Rotation rot;
      rot.prev_generation = u32(field(r, "prev_generation"));
      rot.rotated_by = id(field(r, "rotated_by"));
      const auto& removed = field(r, "removed");
      if (!removed.is_array()) throw Bad{};
      for (const auto& x : removed) rot.removed.push_back(id(x));
      const auto& reason = field(r, "reason");
      if (reason == "init") rot.reason = RotationReason::init;
      else if (reason == "device_removed") rot.reason = RotationReason::device_removed;
      else if (reason == "manual") rot.reason = RotationReason::manual;
      else throw Bad{};
      m.rotation = std::move(rot);
    }
    if (const auto& r = field(j, "recovery"); !r.is_null()) {
      exact_keys(r, 4);
      m.recovery = Recovery{b64<32>(field(r, "public_key")), u32(field(r, "key_version")), wrap(r)};
    }
    if (const auto& p = field(j, "password"); !p.is_null()) {
      exact_keys(p, 8);
      Password pw;
      pw.key_version = u32(field(p, "key_version"));
      pw.m_kib = u32(field(p, "m_kib"));
      pw.t = u32(field(p, "t"));
      pw.p = u32(field(p, "p"));
      pw.salt = b64<16>(field(p, "salt"));
      pw.public_key = b64<32>(field(p, "public_key"));
      pw.wrap = wrap(p);
      m.password = pw;
    }
    m.signer = id(field(j, "signer"));
    m.signature = b64<64>(field(j, "sig"));
    return m;
  } catch (...) {
    return verr(K::document_invalid);
  }
}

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
    item(out, {});
  } else {
    item_le<std::uint32_t>(out, m.rotation->prev_generation);
    item(out, m.rotation->rotated_by.bytes());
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

VaultResult<void> sign(Meta& m, const RecordId& signer, crypto::ByteView signing_key) {
  m.signer = signer;
  auto sig = TRY(key_tree::sign(signing_key, signing_payload(m)));
  m.signature = sig;
  return {};
}

VaultResult<void> verify(const Meta& m, crypto::ByteView signer_public_key) {
  return key_tree::verify(signer_public_key, signing_payload(m), m.signature);
}

}  // namespace korvane::vault::sync_meta
