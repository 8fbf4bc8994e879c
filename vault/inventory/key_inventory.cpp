/*
 * Reads key entries from the vault document and the matching private-part references from the
 * device-local store. Kind texts are sorted into classes in one place, and the metadata reader
 * uses that classification to refuse kinds it does not know. Reference values go through a single
 * byte decoder, so the text form and the number-list form compare equal elsewhere. Nothing here
 * writes to the vault or the local store.
 */
#include "vault/inventory/key_inventory.h"

#include <nlohmann/json.hpp>

#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/records/decode_entry.h"
#include "vault/records/json/strict_json.h"
#include "vault/storage/local_store_object.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;

bool canonical_id(std::string_view text) {
  auto id = RecordId::parse(text);
  return id && id->to_string() == text;
}
}  // namespace

std::optional<KindInfo> classify_kind(std::string_view kind) noexcept {
  if (kind == "hardware") return KindInfo{KeyClass::hardware, false};
  if (kind == "security_key") return KindInfo{KeyClass::security_key, false};
  if (kind == "security_key_public") return KindInfo{KeyClass::security_key, true};
  if (kind == "software") return KindInfo{KeyClass::software, false};
  if (kind == "software_public") return KindInfo{KeyClass::software, true};
  return std::nullopt;
}

// There are three outcomes to tell apart: an error, a successful result holding no metadata
// because there is no live entry, and the metadata itself. Callers therefore have to test the
// inner optional even after TRY has passed.
VaultResult<std::optional<records::Metadata>> get_key_metadata(const doc::VaultDoc& vd, const RecordId& id) {
  auto tree = TRY(doc::get_in(vd, doc::roots::keys, id));
  if (!tree) return std::optional<records::Metadata>{};
  auto rec = TRY(records::decode_tree<records::Metadata>(*tree));
  if (!classify_kind(rec.kind)) return verr(K::newer_writer_required);
  return std::optional<records::Metadata>(std::move(rec));
}


VaultResult<std::optional<records::Metadata>> read_key(const storage::Storage& s, const RecordId& id) {
  if (s.closed()) return verr(K::storage_failed);
  return get_key_metadata(s.vdoc(), id);
}

VaultResult<std::vector<records::HardwareKey>> list_hardware_keys(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  const auto& vd = s.vdoc();
  auto root = vd.doc.root(doc::roots::keys);
  std::vector<records::HardwareKey> out;
  for (const auto& key : root.keys()) {
    // One malformed id or one entry that is not a map fails the whole listing, whereas a
    // tombstoned id is skipped before its content is looked at.
    if (!canonical_id(key)) return verr(K::document_invalid);
    if (doc::is_tombstoned(vd, key)) continue;
    auto m = root.get_map(key);
    if (!m) return verr(K::document_invalid);
    auto rec = records::decode_entry<records::HardwareKey>(crdt::Value(m->deep_value()));
    if (rec) {
      out.push_back(std::move(*rec));
      continue;
    }
    // Decoding an entry of another kind as a hardware key reports newer_writer_required, so that
    // error means "leave it out". Other decoding errors end the listing.
    if (rec.error().kind != K::newer_writer_required) return std::unexpected(rec.error());
  }
  return out;
}

VaultResult<Bytes> key_ref_bytes(const Value& stored) {
  constexpr std::size_t kMaxRef = 64;
  Bytes out;
  if (stored.is_string()) {
    const auto& t = stored.get_ref<const std::string&>();
    out.assign(t.begin(), t.end());
  } else if (stored.is_array()) {
    // The length is tested before the loop so that an oversized list is refused without copying
    // it. Texts meet the same limit at the end, where empty values of both forms are refused too.
    if (stored.size() > kMaxRef) return verr(K::document_invalid);
    for (const auto& b : stored) {
      // Whole numbers 0 to 255 only (a float or a negative one is no byte).
      if (!b.is_number_integer()) return verr(K::document_invalid);
      // Unsigned values are compared as unsigned, because a number above the signed 64-bit range
      // would change its value if read as signed. For example, 255 passes, while 256 and -1 are
      // both refused.
      const bool byte = b.is_number_unsigned() ? b.get<std::uint64_t>() <= 255
                                               : b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255;
      if (!byte) return verr(K::document_invalid);
      out.push_back(std::uint8_t(b.get<std::int64_t>()));
    }
  } else {
    return verr(K::document_invalid);
  }
  if (out.empty() || out.size() > kMaxRef) return verr(K::document_invalid);
  return out;
}

VaultResult<std::optional<std::vector<std::string>>> hardware_key_refs(const storage::Storage& s, const RecordId& id) {
  auto store = TRY(storage::local_store::load(s));
  // Starts as a success holding no list, the answer when the store has no references for this id.
  // An empty stored list gives an empty vector instead. Errors are kept in `out` rather than
  // returned, so that the scrub at the end still runs.
  VaultResult<std::optional<std::vector<std::string>>> out = std::nullopt;
  auto refs = store.find("hardware_key_refs");
  if (refs != store.end()) {
    if (!refs->is_object()) {
      out = verr(K::document_invalid);
    } else if (auto list = refs->find(id.to_string()); list != refs->end()) {
      std::vector<std::string> texts;
      if (!list->is_array()) out = verr(K::document_invalid);
      for (const auto& r : *list) {
        // This also stops the loop before its first element when the stored value was not an
        // array.
        if (!out) break;
        auto bytes = key_ref_bytes(r);
        if (!bytes) {
          out = std::unexpected(bytes.error());
          break;
        }
        texts.emplace_back(bytes->begin(), bytes->end());
      }
      if (out) out = std::move(texts);
    }
  }
  records::json::scrub(store);
  return out;
}

std::string_view algorithm_name(const ::korvane::keys::PublicKey& key) noexcept {
  return ::korvane::keys::key_type_name(key.type);
}

}  // namespace korvane::vault::inventory
