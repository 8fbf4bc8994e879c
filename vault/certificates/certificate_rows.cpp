/*
 * Builds the display rows for stored certificates by joining each one with its key, and provides
 * the document-level write that a commit calls. Entries that can't be shown yet are left out,
 * while a damaged one makes the whole listing fail.
 */
#include "vault/certificates/certificate_rows.h"

#include <algorithm>

#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/row_order.h"
#include "vault/records/text_rules.h"

namespace korvane::vault {
namespace {
using K = VaultError::Kind;
namespace kl = ::korvane::keys;

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

namespace certificates {
VaultResult<void> put_certificate(doc::VaultDoc& vd, const records::Certificate& cert) { return doc::put(vd, cert.id, cert); }
}  // namespace certificates

namespace certificates {

VaultResult<std::vector<CertificateRow>> certificate_rows(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = TRY(doc::list<records::Certificate>(s.vdoc()));
  std::vector<CertificateRow> rows;
  for (auto& e : listed) {
    auto* c = std::get_if<records::Certificate>(&e);
    if (!c) continue;  // a newer writer's certificate
    // Three outcomes are told apart: a key written by a newer version skips the row, another error
    // ends the listing, and an absent key skips the row as well.
    auto key = inventory::read_key(s, c->key_id);
    if (!key) {
      if (key.error().kind == K::newer_writer_required) continue;
      return std::unexpected(key.error());
    }
    if (!*key) continue;
    auto pub = kl::decode_public_key((*key)->public_key);
    if (!pub) return verr(K::document_invalid);
    // Decoded against the public key of the record it names, so a certificate that doesn't decode
    // for that key is reported as an invalid document.
    auto cert = kl::decode_certificate_for(as_text(c->certificate), *pub);
    if (!cert) return verr(K::document_invalid);
    auto check = kl::verify_certificate(*cert);
    if (!check) return verr(K::document_invalid);
    CertificateRow row{c->name,
                       c->id,
                       c->key_id,
                       std::move(**key),
                       std::move(*cert),
                       {},
                       {},
                       check};
    // Read from row, because key and cert have been moved from by now.
    row.key_fingerprint = kl::fingerprint(row.key.public_key);
    row.signing_key_fingerprint = kl::fingerprint(row.certificate.signature_key);
    rows.push_back(std::move(row));
  }
  // Gives every row the same rank, so this value puts no certificate ahead of another.
  inventory::sort_rows(rows, [](const CertificateRow&) { return 0; });
  return rows;
}

}  // namespace certificates
}  // namespace korvane::vault
