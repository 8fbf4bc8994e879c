/*
 * Checks a user certificate given as text, finds the vault key it certifies and stores it as a new
 * record. add_certificate does its checks and the search for a duplicate on the current document,
 * and writes only at the end through put_certificate, which wraps the document change in a journal
 * commit.
 */
#include "vault/certificates/certificate_import.h"

#include "keys/certificate.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::certificates {
namespace {
using K = VaultError::Kind;
namespace kl = ::korvane::keys;

// The view borrows the bytes, so it is valid only as long as they are unchanged.
std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

VaultResult<void> put_certificate(storage::Storage& s, records::Certificate cert) {
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return put_certificate(vd, cert); });
}

VaultResult<CertificateAdded> add_certificate(storage::Storage& s, std::string_view name, std::string_view text,
                                              std::int64_t now, const std::optional<RecordId>& for_key) {
  if (!records::text::is_valid_name(name)) return std::unexpected(VaultError::invalid("name"));
  // Tested before the document is first read.
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  auto trimmed = records::text::trim(text);
  auto cert = kl::parse_certificate(trimmed);
  if (!cert || cert->type != kl::CertType::user || !kl::verify_certificate(*cert))
    return std::unexpected(VaultError::invalid("certificate"));
  // The stored form is the line without its comment: two copies of the same
  // certificate with other comments are one.
  const std::string line = kl::format_certificate_line(*cert);
  const Bytes blob = kl::encode_public_key(cert->key);
  std::optional<RecordId> key_id;
  auto keys = TRY(doc::list<records::Metadata>(s.vdoc()));
  for (const auto& e : keys) {
    const auto* m = std::get_if<records::Metadata>(&e);
    // The key is matched by its encoded public key, byte for byte. With for_key set, both id and
    // public key must match, so a certificate for another key ends as invalid key_id.
    if (m && inventory::classify_kind(m->kind) && m->public_key == blob && (!for_key || m->id == *for_key)) {
      key_id = m->id;
      break;
    }
  }
  if (!key_id) return std::unexpected(VaultError::invalid("key_id"));
  CertificateAdded out;
  auto stored = TRY(doc::list<records::Certificate>(s.vdoc()));
  for (const auto& e : stored) {
    const auto* c = std::get_if<records::Certificate>(&e);
    if (!c) continue;
    // Compares encoded certificates, so differences in comment or surrounding space don't matter.
    // A stored entry that can't be parsed is passed over.
    auto other = kl::parse_certificate(records::text::trim(as_text(c->certificate)));
    if (other && kl::encode_certificate(*other) == kl::encode_certificate(*cert)) {
      // Only existing is filled in here, so callers must look at it before using id.
      out.existing = c->id;
      return out;
    }
  }
  records::Certificate record;
  record.id = RecordId::make();
  record.created_at = now;
  record.updated_at = now;
  record.name = std::string(name);
  record.key_id = *key_id;
  record.certificate.assign(line.begin(), line.end());
  TRY(put_certificate(s, record));
  out.id = record.id;
  return out;
}

}  // namespace korvane::vault::certificates
