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
VaultResult<crypto::Bytes> sealed_private_key(const VaultDoc& vd, const RecordId& id) {
  auto entry = doc::child_map(vd.doc.root(kContainer), id.to_string());
  if (!entry || !*entry) return verr(K::document_invalid);
  auto e = (*entry)->get(kField);
  const auto* b = e.is_value() ? e.value.get_if<crdt::Bytes>() : nullptr;
  if (!b) return verr(K::document_invalid);
  return *b;
}
}  // namespace

VaultResult<void> store_software_key(Storage& s, const SoftwareKey& record, crypto::ByteView private_key) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  if (recovery_pending(s)) return verr(K::recovery_unconfirmed);
  TRY(is_unencrypted_openssh(record, private_key));
  auto stored = doc::get<SoftwareKey>(s.vdoc(), record.id);
  if (!stored) return std::unexpected(stored.error());
  bool keep_seal = false;
  if (*stored && (*stored)->kind == SoftwareKeyKind::software_public) {
    if ((*stored)->public_key != record.public_key) return std::unexpected(VaultError::invalid("public_key"));
  } else if (*stored) {
    auto opened = open_private_key(s, record.id);
    if (!opened) return std::unexpected(opened.error());
    keep_seal = crypto::ct_eq(opened->span(), private_key);
  }
  // A record stored with its private key is a full key whatever kind the
  // caller's copy says; otherwise the sealed key could never be opened.
  SoftwareKey full = record;
  full.kind = SoftwareKeyKind::software;
  if (keep_seal) return journal::commit_private_key(s, std::nullopt, full);
  auto sealed = key_tree::seal_field(s.field_key(), kContainer, record.id, kField, private_key);
  if (!sealed) return std::unexpected(sealed.error());
  return journal::commit_private_key(s, crypto::ByteView(*sealed), full);
}

VaultResult<SecretBytes> open_private_key(const Storage& s, const RecordId& id) {
  if (s.closed()) return verr(K::storage_failed);
  auto rec = doc::get<SoftwareKey>(s.vdoc(), id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::unexpected(VaultError::invalid("id"));
  if ((*rec)->kind == SoftwareKeyKind::software_public) return verr(K::private_key_missing);
  auto sealed = sealed_private_key(s.vdoc(), id);
  if (!sealed) return std::unexpected(sealed.error());
  return key_tree::open_field(s.field_key(), kContainer, id, kField, *sealed);
}

VaultResult<std::vector<SoftwareKey>> software_key_rows(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = doc::list<SoftwareKey>(s.vdoc());
  if (!listed) return std::unexpected(listed.error());
  std::vector<SoftwareKey> out;
  for (auto& e : *listed)
    if (auto* k = std::get_if<SoftwareKey>(&e)) out.push_back(std::move(*k));
  return out;
}

VaultResult<std::vector<RecordId>> list_software(const Storage& s) {
  auto rows = software_key_rows(s);
  if (!rows) return std::unexpected(rows.error());
  std::stable_sort(rows->begin(), rows->end(), [](const SoftwareKey& a, const SoftwareKey& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  std::vector<RecordId> out;
  for (const auto& k : *rows)
    if (k.kind == SoftwareKeyKind::software) out.push_back(k.id);
  return out;
}

}  // namespace korvane::vault::software_keys
