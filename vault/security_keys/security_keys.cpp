// Adding, opening and listing security-key records.
#include "vault/security_keys/security_keys.h"

#include <algorithm>

#include "keys/public_key.h"
#include "vault/doc/list.h"
#include "vault/records/text_rules.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/journal_keys.h"

namespace korvane::vault::security_keys {
namespace {
using K = VaultError::Kind;
namespace lib = ::korvane::keys;
constexpr std::string_view kContainer = doc::roots::keys;
constexpr std::string_view kField = "key_handle";

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// The public key's application, when the blob is a canonical security-key key.
VaultResult<std::string> security_key_application(const Bytes& blob) {
  // Decoding alone is not enough: the key must also encode back to the same bytes.
  // add_security_key finds duplicates by comparing raw blobs, so a second spelling of one key
  // would otherwise get its own record.
  auto key = lib::decode_public_key(blob);
  if (!key || !lib::is_security_key(key->type) || lib::encode_public_key(*key) != blob) return invalid("public_key");
  return key->application;
}

// The stored value under "key_handle": none when absent.
VaultResult<std::optional<crdt::Entry>> handle_entry(const doc::VaultDoc& vd, const RecordId& id) {
  // A missing entry yields none, while an entry that is not a map comes back as an error through
  // TRY.
  auto entry = TRY(doc::child_map(vd.doc.root(kContainer), id.to_string()));
  if (!entry) return std::optional<crdt::Entry>{};
  auto e = entry->get(kField);
  if (e.absent()) return std::optional<crdt::Entry>{};
  return std::optional<crdt::Entry>(std::move(e));
}

// Null when the entry is not a byte value; the callers pick the error, document_invalid in
// open_security_key and authentication_failed in read_key_handle.
const crdt::Bytes* as_bytes(const crdt::Entry& e) { return e.is_value() ? e.value.get_if<crdt::Bytes>() : nullptr; }
}  // namespace

records::FidoRecord new_security_key(std::string name, std::string algorithm, Bytes public_key, std::string application,
                            std::uint8_t flags, std::optional<std::string> authenticator_label, std::int64_t now) {
  records::FidoRecord r;
  r.id = RecordId::make();
  r.created_at = now;
  r.updated_at = now;
  r.kind = records::SecurityKeyKind::security_key;
  r.name = std::move(name);
  r.algorithm = std::move(algorithm);
  r.public_key = std::move(public_key);
  r.application = std::move(application);
  r.flags = flags;
  r.authenticator_label = std::move(authenticator_label);
  return r;
}

VaultResult<AddedSecurityKey> add_security_key(storage::Storage& s, const SecurityKeyInput& input, std::int64_t now) {
  // Vault state comes before input, so a closed or outdated vault reports that even when the name
  // is bad too.
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  if (software_keys::recovery_pending(s)) return verr(K::recovery_unconfirmed);
  if (!records::text::is_valid_text(input.name, 1, 128)) return invalid("name");
  if (input.authenticator_label && !records::text::is_valid_text(*input.authenticator_label, 0, 128))
    return invalid("authenticator_label");
  // A bit outside the mask 0x25 is refused: 0x09 & ~0x25 leaves 0x08.
  if (input.flags & ~kAllowedSecurityKeyFlags) return invalid("flags");
  if (input.key_handle.empty() || input.key_handle.size() > 1023) return invalid("key_handle");
  // Also establishes that the blob decodes, which the unchecked decode further down relies on.
  auto application = TRY(security_key_application(input.public_key));
  auto listed = TRY(doc::list<records::FidoRecord>(s.vdoc()));
  std::optional<records::FidoRecord> record;
  for (auto& e : listed) {
    auto* r = std::get_if<records::FidoRecord>(&e);
    if (!r || r->public_key != input.public_key) continue;
    // A full record wins over the input: returning here leaves its handle, name and flags alone
    // and writes nothing.
    if (r->kind == records::SecurityKeyKind::security_key) return AddedSecurityKey{r->id, true};
    // A public-only record keeps its own id, name, flags, comment and label; the kind, the update
    // time and the sealed handle are what change.
    record = std::move(*r);
    record->kind = records::SecurityKeyKind::security_key;
    record->updated_at = now;
    break;
  }
  // Taken before the next block fills record, after which it would read true in both cases.
  const bool existed = record.has_value();
  if (!record) {
    auto key = lib::decode_public_key(input.public_key);
    record = new_security_key(input.name, std::string(key->algorithm()), input.public_key, std::move(application),
                              input.flags, input.authenticator_label, now);
  }
  // The seal is bound to container, record id and field, so the id has to be settled first, and
  // open_security_key must pass the same three.
  auto sealed = TRY(key_tree::seal_field(s.field_key(), kContainer, record->id, kField, input.key_handle.span()));
  // Handle and record travel in one commit, since a full record without a handle fails to open as
  // document_invalid.
  TRY(storage::journal::commit_key_handle(s, sealed, *record));
  return AddedSecurityKey{record->id, existed};
}

VaultResult<std::optional<SecurityKeyMaterial>> open_security_key(const storage::Storage& s, const RecordId& id) {
  using Out = std::optional<SecurityKeyMaterial>;
  if (s.closed()) return verr(K::storage_failed);
  auto rec = TRY(doc::get<records::FidoRecord>(s.vdoc(), id));
  if (!rec || rec->kind == records::SecurityKeyKind::security_key_public) return Out{};
  auto e = TRY(handle_entry(s.vdoc(), id));
  const crdt::Bytes* sealed = e ? as_bytes(*e) : nullptr;
  // A full record must have its handle, so a missing or non-byte one is damage and not the empty
  // result given above.
  if (!sealed) return verr(K::document_invalid);
  auto handle = TRY(key_tree::open_field(s.field_key(), kContainer, id, kField, *sealed));
  return Out(SecurityKeyMaterial{rec->name, rec->public_key, std::move(handle), rec->flags});
}

VaultResult<std::optional<Bytes>> read_key_handle(const doc::VaultDoc& vd, const RecordId& id) {
  auto e = TRY(handle_entry(vd, id));
  if (!e) return std::optional<Bytes>{};
  const auto* b = as_bytes(*e);
  if (!b) return verr(K::authentication_failed);
  return std::optional<Bytes>(Bytes(b->begin(), b->end()));
}

VaultResult<std::vector<SecurityKeyRow>> list_security_keys(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = TRY(doc::list<records::FidoRecord>(s.vdoc()));
  std::vector<records::FidoRecord> full;
  for (auto& e : listed)
    if (auto* r = std::get_if<records::FidoRecord>(&e); r && r->kind == records::SecurityKeyKind::security_key) full.push_back(std::move(*r));
  // Ids break ties, so two keys made at the same time keep one order whatever order the document
  // lists them in.
  std::stable_sort(full.begin(), full.end(), [](const records::FidoRecord& a, const records::FidoRecord& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  std::vector<SecurityKeyRow> rows;
  rows.reserve(full.size());
  for (auto& r : full) rows.push_back({std::move(r.name), std::move(r.public_key), r.id, r.flags});
  return rows;
}

}  // namespace korvane::vault::security_keys
