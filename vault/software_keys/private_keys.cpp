// Storing, opening and listing software keys. The private key is sealed
// with the field key, bound to this vault, the "keys" container, the
// record's id and the field name, before it reaches the document.
#include <algorithm>

#include "common/crypto/ct.h"
#include "vault/doc/list.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/journal_keys.h"

namespace korvane::vault::software_keys {
namespace {
using K = VaultError::Kind;
constexpr std::string_view kContainer = doc::roots::keys;
constexpr std::string_view kField = "private_key";

// The sealed bytes stored beside the record.
VaultResult<crypto::Bytes> sealed_private_key(const doc::VaultDoc& vd, const RecordId& id) {
  auto entry = doc::child_map(vd.doc.root(kContainer), id.to_string());
  if (!entry || !*entry) return verr(K::document_invalid);
  auto e = (*entry)->get(kField);
  const auto* b = e.is_value() ? e.value.get_if<crdt::Bytes>() : nullptr;
  if (!b) return verr(K::document_invalid);
  return *b;
}
}  // namespace

VaultResult<void> store_software_key(storage::Storage& s, const records::SoftwareKey& record, crypto::ByteView private_key) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  if (recovery_pending(s)) return verr(K::recovery_unconfirmed);
  TRY(is_unencrypted_openssh(record, private_key));
  auto stored = TRY(doc::get<records::SoftwareKey>(s.vdoc(), record.id));
  bool keep_seal = false;
  if (stored && stored->kind == records::SoftwareKeyKind::software_public) {
    if (stored->public_key != record.public_key) return std::unexpected(VaultError::invalid("public_key"));
  } else if (stored) {
    auto opened = TRY(open_private_key(s, record.id));
    keep_seal = crypto::ct_eq(opened.span(), private_key);
  }
  // A record stored with its private key is a full key whatever kind the
  // caller's copy says; otherwise the sealed key could never be opened.
  records::SoftwareKey full = record;
  full.kind = records::SoftwareKeyKind::software;
  if (keep_seal) return storage::journal::commit_private_key(s, std::nullopt, full);
  auto sealed = TRY(key_tree::seal_field(s.field_key(), kContainer, record.id, kField, private_key));
  return storage::journal::commit_private_key(s, crypto::ByteView(sealed), full);
}

VaultResult<SecretBytes> open_private_key(const storage::Storage& s, const RecordId& id) {
  if (s.closed()) return verr(K::storage_failed);
  auto rec = TRY(doc::get<records::SoftwareKey>(s.vdoc(), id));
  if (!rec) return std::unexpected(VaultError::invalid("id"));
  if (rec->kind == records::SoftwareKeyKind::software_public) return verr(K::private_key_missing);
  auto sealed = TRY(sealed_private_key(s.vdoc(), id));
  return key_tree::open_field(s.field_key(), kContainer, id, kField, sealed);
}

VaultResult<std::vector<records::SoftwareKey>> software_key_rows(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = TRY(doc::list<records::SoftwareKey>(s.vdoc()));
  std::vector<records::SoftwareKey> out;
  for (auto& e : listed)
    if (auto* k = std::get_if<records::SoftwareKey>(&e)) out.push_back(std::move(*k));
  return out;
}

VaultResult<std::vector<RecordId>> list_software(const storage::Storage& s) {
  auto rows = TRY(software_key_rows(s));
  std::stable_sort(rows.begin(), rows.end(), [](const records::SoftwareKey& a, const records::SoftwareKey& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  std::vector<RecordId> out;
  for (const auto& k : rows)
    if (k.kind == records::SoftwareKeyKind::software) out.push_back(k.id);
  return out;
}

}  // namespace korvane::vault::software_keys
