/*
 * Reads one security key entry of a JSON export against the open vault and reports what an import
 * would do, without writing. The index is built first and groups the vault's security keys by
 * public key; each entry is then parsed and checked before the vault is asked about it. A record
 * with the entry's id wins over the public key group, and the caller's id map can settle on one
 * member of that group. The record settled on owns the key handle, which is either sealed for it
 * or compared with the one it already has.
 */
#include "vault/import/security_import.h"

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/ct.h"
#include "keys/public_key.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/key_tree/local_keys.h"
#include "vault/records/json/reader.h"
#include "vault/records/text_rules.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::vault::import {
namespace {

using doc::Json;
namespace kl = ::korvane::keys;

constexpr std::size_t kMaxPublicKeyChars = 10924;
// 1364 Base64 characters are 341 groups of four, so they decode to at most 341 * 3 = 1023 bytes,
// the limit below.
constexpr std::size_t kMaxHandleChars = 1364;
constexpr std::size_t kMaxHandleBytes = 1023;
constexpr std::string_view kHandleField = "key_handle";

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// Gives a pointer into the JSON value, valid only while that value lives unchanged. Absent and
// non-text members both come back as null.
const std::string* text_member(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// An optional text: absent or null passes, anything but a text fails.
bool optional_text(const Json& v, const char* key, std::size_t max_chars) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return true;
  return it->is_string() && records::text::is_valid_text(it->get_ref<const std::string&>(), 0, max_chars);
}

void wipe(std::string& s) { secure_zero(s.data(), s.size()); }

// The handle text travels beside the record, not in it; whoever receives this has to wipe the
// text.
struct Checked {
  records::FidoRecord record;
  std::optional<std::string> handle_text;
};

VaultResult<Checked> read_entry(const Json& entry) {
  if (!entry.is_object()) return invalid("keys");
  const auto* name = text_member(entry, "name");
  const auto* key = text_member(entry, "public_key");
  // The length limit is tested before decoding, so an oversized key costs no decoding work.
  if (!name || !records::text::is_valid_text(*name, 1, 128) || !key || key->size() > kMaxPublicKeyChars ||
      !optional_text(entry, "comment", 256) || !optional_text(entry, "authenticator_label", 128))
    return invalid("security_key");
  auto blob = crypto::base64_decode(*key);
  if (!blob) return invalid("security_key");
  auto pk = kl::decode_public_key(*blob);
  const auto* algorithm = text_member(entry, "algorithm");
  // The algorithm named in the entry must be the one the decoded key itself gives, so the two
  // cannot disagree later.
  if (!pk || !kl::is_security_key(pk->type) || !algorithm || *algorithm != pk->algorithm())
    return invalid("security_key");
  // The application must match the one inside the key. "ssh:" alone passes with an empty label;
  // "ssh:work" has its label "work" checked.
  const auto* application = text_member(entry, "application");
  if (!application || *application != pk->application || application->size() <= 3 || !application->starts_with("ssh:") ||
      !is_valid_application_label(std::string_view(*application).substr(4)))
    return invalid("security_key");
  // Only a blob that encodes back to the same bytes is accepted. The index finds keys by their
  // exact bytes, so another spelling of the same key would miss its group.
  if (kl::encode_public_key(*pk) != *blob) return invalid("security_key");
  std::optional<std::array<std::uint8_t, 16>> aaguid;
  if (auto a = entry.find("aaguid"); a != entry.end() && !a->is_null()) {
    if (!a->is_string()) return invalid("aaguid");
    aaguid = TRY(decode_aaguid(a->get_ref<const std::string&>()));
  }
  Checked out;
  if (auto h = entry.find(kHandleField); h != entry.end() && !h->is_null()) {
    if (!h->is_string()) return invalid("key_handle");
    out.handle_text = h->get<std::string>();
  }
  // The record type reads the rest (flags one byte, kind, times).
  Json form = entry;
  // The copied handle is zeroed before it is erased, since erasing alone frees the characters
  // without overwriting them. The record is then read from a form without the handle.
  if (auto h = form.find(kHandleField); h != form.end()) {
    if (h->is_string()) wipe(h->get_ref<std::string&>());
    form.erase(h);
  }
  form["public_key"] = records::rd::write_bytes(*blob);
  if (aaguid) form["aaguid"] = records::rd::write_bytes(*aaguid);
  auto r = records::FidoRecord::deserialize(form);
  if (!r) return invalid("keys");
  out.record = std::move(*r);
  return out;
}

}  // namespace

bool is_valid_application_label(std::string_view text) noexcept {
  if (text.size() > 32) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

VaultResult<std::array<std::uint8_t, 16>> decode_aaguid(std::string_view text) {
  // 16 bytes take six Base64 groups, hence 24 characters. That length can also hold 17 or 18
  // bytes, so the decoded size is tested as well.
  if (text.size() != 24) return invalid("aaguid");
  auto b = crypto::base64_decode(text);
  if (!b) return invalid("security_key");
  if (b->size() != 16) return invalid("aaguid");
  std::array<std::uint8_t, 16> out{};
  std::copy(b->begin(), b->end(), out.begin());
  return out;
}

VaultResult<SecurityKeyIndex> security_key_index(const doc::VaultDoc& vd) {
  std::map<Bytes, std::vector<records::FidoRecord>> groups;
  // Listed entries that hold no FidoRecord are passed over and do not fail the index.
  for (auto& e : TRY(doc::list<records::FidoRecord>(vd)))
    if (auto* r = std::get_if<records::FidoRecord>(&e)) groups[r->public_key].push_back(std::move(*r));
  SecurityKeyIndex index;
  for (auto& [blob, list] : groups)
    index.emplace(blob, std::make_shared<const std::vector<records::FidoRecord>>(std::move(list)));
  return index;
}

VaultResult<SecurityKeyImport> import_security_key(const SecurityKeyIndex& index, const storage::Storage& s,
                                                   const Json& entry, bool secrets_included,
                                                   const std::map<RecordId, RecordId>& id_map) {
  auto checked = TRY(read_entry(entry));
  // Zeroes the handle text on every way out, early errors included. It holds a reference, so it
  // must be declared after the value it refers to.
  struct Wipe {
    std::optional<std::string>& t;
    ~Wipe() {
      if (t) wipe(*t);
    }
  } wipe_text{checked.handle_text};
  const auto& vd = s.vdoc();
  SecurityKeyImport out;
  out.record = checked.record;
  auto meta = TRY(inventory::get_key_metadata(vd, out.record.id));
  // An id already used here by a key of another kind is refused.
  if (meta && meta->kind != "security_key" && meta->kind != "security_key_public") return invalid("security_key");
  if (meta) out.stored = TRY(doc::get<records::FidoRecord>(vd, out.record.id));
  if (!out.stored)
    if (auto g = index.find(out.record.public_key); g != index.end()) out.group = g->second;
  out.handle_owner = out.record.id;
  // A mapping counts only if it names a member of the group. The group stays empty when the
  // entry's own id is stored here, so mapping such an entry fails.
  auto mapped = id_map.find(out.record.id);
  if (mapped != id_map.end()) {
    const records::FidoRecord* found = nullptr;
    if (out.group)
      for (const auto& r : *out.group)
        if (r.id == mapped->second) found = &r;
    if (!found) return invalid("security_key");
    out.previous = *found;
    out.handle_owner = found->id;
  }
  if (out.stored && out.stored->public_key != out.record.public_key) return invalid("public_key");
  auto stored_handle = TRY(security_keys::read_key_handle(vd, out.handle_owner));
  // The owner's kind and the stored handle must agree: a security_key record needs one, and any
  // other kind, or a key new to the vault, must have none.
  const records::FidoRecord* owner = out.previous ? &*out.previous : out.stored ? &*out.stored : nullptr;
  const bool records_handle = owner && owner->kind == records::SecurityKeyKind::security_key;
  if (records_handle != stored_handle.has_value()) return invalid("key_handle");
  if (!checked.handle_text) return out;
  const auto& text = *checked.handle_text;
  if (!secrets_included || text.empty() || text.size() > kMaxHandleChars) return invalid("key_handle");
  auto handle = crypto::base64_decode_secret(text);
  if (!handle) return invalid("security_key");
  if (handle->empty() || handle->size() > kMaxHandleBytes) return invalid("key_handle");
  if (!stored_handle) {
    // A copy of a key here under another id, unnamed by the caller, brings no handle.
    if (mapped == id_map.end() && out.group && !out.group->empty()) return out;
    // Sealed under the owner's id, which is the mapped key's id when the caller named one; opening
    // it takes the same id and field name.
    out.sealed_handle = TRY(key_tree::seal_field(s.field_key(), doc::roots::keys, out.handle_owner, kHandleField,
                                                 handle->span()));
    return out;
  }
  auto here = TRY(key_tree::open_field(s.field_key(), doc::roots::keys, out.handle_owner, kHandleField, *stored_handle));
  // A handle already here is not replaced: the result only tells whether the two differ, compared
  // in constant time.
  out.handle_differs = !crypto::ct_eq(here.span(), handle->span());
  return out;
}

}  // namespace korvane::vault::import
