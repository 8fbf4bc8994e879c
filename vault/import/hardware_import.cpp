/*
 * Matches the hardware keys of an export with those in the open vault and later writes the
 * outcome. A context built once per import holds the ids this device owns and an index of stored
 * keys by content. Each entry is then checked, converted to the stored form and given its final
 * id, which uses up index entries as it goes, so all entries of one import must share that
 * context. Applying comes last and checks the vault again, because it may have changed since the
 * entries were read.
 */
#include "vault/import/hardware_import.h"

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/ec.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/json/reader.h"
#include "vault/records/json/strict_json.h"
#include "vault/records/text_rules.h"
#include "vault/storage/local_store_object.h"

namespace korvane::vault::import {
namespace {

using K = VaultError::Kind;
using doc::Json;
namespace kl = ::korvane::keys;

constexpr std::string_view kAlgorithm = "ecdsa-sha2-nistp256";
// 104 bytes make 35 groups of three, the last one padded, and 35 * 4 = 140. Blobs of 103 or 105
// bytes have the same text length, so this is only a first filter.
constexpr std::size_t kPublicKeyChars = 140;  // Base64 of the 104-byte P-256 blob
// The 0x04 mark of an uncompressed point, then two coordinates of 32 bytes.
constexpr std::size_t kPointBytes = 65;

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

const std::string* text_member(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The entry's own checks, before anything of the vault is read.
VaultResult<Bytes> checked_blob(const Json& entry) {
  const auto* name = text_member(entry, "name");
  if (!name || !records::text::is_valid_text(*name, 1, 128)) return invalid("hardware_key");
  if (auto c = entry.find("comment"); c != entry.end() && !c->is_null())
    if (!c->is_string() || !records::text::is_valid_text(c->get_ref<const std::string&>(), 0, 256))
      return invalid("hardware_key");
  const auto* algorithm = text_member(entry, "algorithm");
  if (!algorithm || *algorithm != kAlgorithm) return invalid("hardware_key");
  const auto* key = text_member(entry, "public_key");
  if (!key || key->size() != kPublicKeyChars) return invalid("hardware_key");
  auto blob = crypto::base64_decode(*key);
  if (!blob || blob->size() < kPointBytes) return invalid("hardware_key");
  // The point is taken from the end of the blob, without parsing what stands before it.
  const crypto::ByteView point(blob->data() + blob->size() - kPointBytes, kPointBytes);
  if (point[0] != 0x04 || !crypto::EcKey::from_public(crypto::EcCurve::p256, point)) return invalid("hardware_key");
  kl::PublicKey pk;
  pk.type = kl::KeyType::ecdsa_p256;
  pk.ec_point.assign(point.begin(), point.end());
  // Encoding the point afresh and comparing all bytes covers the part in front of the point and
  // the exact length.
  if (kl::encode_public_key(pk) != *blob) return invalid("public_key");
  return std::move(*blob);
}

VaultResult<records::HardwareKey> read_entry(const Json& entry) {
  if (!entry.is_object()) return invalid("keys");
  // Must come first: the lookup and decoding of "public_key" below are not tested again and rely
  // on this check having passed.
  TRY(checked_blob(entry));
  // Worked on as a copy, since the policy and the public key are rewritten from the file's form to
  // the stored one before deserializing.
  Json form = entry;
  auto policy = form.find("confirm_policy");
  if (policy == form.end()) return invalid("keys");
  auto wire = records::WirePolicy::deserialize(*policy);
  auto stored = wire ? wire->to_stored() : std::nullopt;
  if (!stored) return invalid("json_import");
  *policy = stored->to_value();
  auto key = form.find("public_key");
  *key = records::rd::write_bytes(*crypto::base64_decode(key->get_ref<const std::string&>()));
  auto r = records::HardwareKey::deserialize(form);
  if (!r) return invalid("keys");
  return std::move(*r);
}

// Looser than key_content_text: policy and state may differ, and the caller compares those itself.
bool same_key(const records::HardwareKey& a, const records::HardwareKey& b) {
  return a.device_id == b.device_id && a.platform == b.platform && a.public_key == b.public_key;
}

}  // namespace

bool is_hardware_kind(std::string_view kind) noexcept { return kind == "hardware"; }

VaultResult<std::set<RecordId>> read_hardware_key_refs(const storage::Storage& s) {
  auto store = TRY(storage::local_store::load(s));
  // Errors are kept in `out` instead of being returned at once, so that the loaded store is
  // scrubbed on these paths too. Once `out` holds an error, nothing more is inserted.
  VaultResult<std::set<RecordId>> out = std::set<RecordId>{};
  if (auto refs = store.find("hardware_key_refs"); refs != store.end()) {
    if (!refs->is_object()) out = verr(K::document_invalid);
    for (const auto& [text, list] : refs->is_object() ? refs->items() : Json::object().items()) {
      auto id = text.size() == 36 ? RecordId::parse(text) : std::nullopt;
      if (!id || id->to_string() != text) {
        out = verr(K::document_invalid);
        break;
      }
      out->insert(*id);
    }
  }
  records::json::scrub(store);
  return out;
}

std::string key_content_text(const records::HardwareKey& k) {
  Json v = Json::object();
  v["algorithm"] = k.algorithm;
  v["public_key"] = crypto::base64_encode(k.public_key);
  v["device_id"] = k.device_id.to_string();
  v["platform"] = static_cast<int>(k.platform);
  // The seconds count only for a timed policy and are written as 0 otherwise, so a leftover value
  // cannot make two equal keys look different.
  v["confirm_policy"] = Json::array({static_cast<int>(k.confirm_policy.kind),
                                     k.confirm_policy.kind == records::ConfirmPolicy::Kind::timed ? k.confirm_policy.seconds : 0});
  v["state"] = static_cast<int>(k.state);
  return v.dump();
}

VaultResult<HardwareImportContext> hardware_import_context(const storage::Storage& s,
                                                           const std::set<RecordId>& imported_ids) {
  HardwareImportContext c;
  // Two sources are joined: the references in the local store and the key named by this device's
  // row. A missing row or an absent member adds nothing, but a member that is no canonical id text
  // is an error.
  c.device_hardware_ids = TRY(read_hardware_key_refs(s));
  // This device's own key, as its row names it.
  if (auto row = s.vdoc().doc.root(doc::roots::devices).get_map(s.header().device_id.to_string())) {
    auto named = row->get("hardware_key_id");
    const auto* text = named.is_value() ? std::get_if<std::string>(&named.value.v) : nullptr;
    if (text) {
      auto id = RecordId::parse(*text);
      if (!id || id->to_string() != *text) return verr(K::document_invalid);
      c.device_hardware_ids.insert(*id);
    } else if (!named.absent()) {
      return verr(K::document_invalid);
    }
  }
  for (const auto& k : TRY(inventory::list_hardware_keys(s))) {
    // Left out so that an entry with equal content is not mapped onto a key of this device, or
    // onto one that the file lists itself.
    if (c.device_hardware_ids.contains(k.id) || imported_ids.contains(k.id)) continue;
    c.content_index[key_content_text(k)].push_back(k.id);
  }
  return c;
}

VaultResult<HardwareImport> import_hardware_key(HardwareImportContext& context, const doc::VaultDoc& vd,
                                                const Json& entry, std::vector<doc::FieldChange>& changes) {
  HardwareImport out{TRY(read_entry(entry)), false};
  auto& r = out.record;
  // Deleted records read as absent: a match against one would drop the entry.
  auto meta = TRY(inventory::get_key_metadata(vd, r.id));
  std::optional<records::HardwareKey> stored;
  if (meta && meta->kind == "hardware") stored = TRY(doc::get<records::HardwareKey>(vd, r.id));
  if (stored && same_key(*stored, r)) {
    // An import never makes a key active again.
    if (stored->state == records::KeyState::invalidated) r.state = records::KeyState::invalidated;
    // When policy or state still differs, the stored key is left alone and the entry goes on to
    // the content lookup, which may end in a fresh id. A stored active key against an invalidated
    // entry is such a case.
    if (stored->confirm_policy == r.confirm_policy && stored->state == r.state) {
      doc::add_text_change(changes, r.id, "name", stored->name, r.name);
      doc::add_text_change(changes, r.id, "comment", stored->comment, r.comment);
      return out;
    }
  } else if (!meta && !context.device_hardware_ids.contains(r.id) && !doc::is_tombstoned(vd, r.id.to_string())) {
    out.is_new = true;
    return out;
  }
  auto same = context.content_index.find(key_content_text(r));
  if (same != context.content_index.end() && !same->second.empty()) {
    // Each stored key is used up by one entry. With A and B listed under the same content, the
    // first such entry gets B, the second A and the third a fresh id.
    r.id = same->second.back();
    same->second.pop_back();
    return out;
  }
  r.id = RecordId::make();
  out.is_new = true;
  return out;
}

VaultResult<bool> apply_hardware_key(const HardwareImport& entry, doc::VaultDoc& vd, std::int64_t now,
                                     const std::vector<std::string>& chosen) {
  const auto& r = entry.record;
  if (entry.is_new) {
    // The id was free when the entry was read, but may have been taken or deleted since.
    if (vd.doc.root(doc::roots::keys).get_map(r.id.to_string()) || doc::is_tombstoned(vd, r.id.to_string()))
      return verr(K::import_preview_stale);
    auto w = r;
    w.updated_at = now;
    TRY(doc::put(vd, w.id, w));
    return true;
  }
  // An existing key without chosen fields is not even looked up; this covers entries matched by
  // content too.
  if (chosen.empty()) return false;
  auto meta = TRY(inventory::get_key_metadata(vd, r.id));
  if (!meta || meta->kind != "hardware") return verr(K::import_preview_stale);
  auto stored = TRY(doc::get<records::HardwareKey>(vd, r.id));
  if (!stored) return verr(K::import_preview_stale);
  // Edits a copy that is stored only after the loop, so an unknown field name leaves the vault
  // unwritten.
  for (const auto& f : chosen) {
    if (f == "name") stored->name = r.name;
    else if (f == "comment") stored->comment = r.comment;
    else return verr(K::document_invalid);
  }
  stored->updated_at = now;
  TRY(doc::put(vd, stored->id, *stored));
  return true;
}

}  // namespace korvane::vault::import
