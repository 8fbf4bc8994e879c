/*
 * Checks the export of known hosts against a real vault fixture. One commit stores two live
 * records, one record that is then deleted, and one entry that cannot be read. The rows must hold
 * just the two live ones, and a closed storage must refuse.
 */
#include <gtest/gtest.h>

#include "vault/doc/records_access.h"
#include "vault/known_hosts/known_host_export.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

using K = VaultError::Kind;

struct KnownHostExport : test_access::VaultFixture {
  records::KnownRecord record(std::string pattern, records::KnownHostMarker marker, std::optional<std::string> comment) {
    records::KnownRecord r;
    r.id = RecordId::make();
    r.created_at = 5;
    r.updated_at = 6;
    r.host_patterns = {std::move(pattern)};
    r.marker = marker;
    r.key_type = "ssh-ed25519";
    // The key blob is a four-byte length of 11, the 11 name bytes and 32 filler bytes, 47 in all.
    r.public_key = {0, 0, 0, 11};
    for (char c : std::string("ssh-ed25519")) r.public_key.push_back(static_cast<std::uint8_t>(c));
    r.public_key.resize(r.public_key.size() + 32, 9);
    r.source = "tofu";
    r.added_by = RecordId::make();
    r.comment = std::move(comment);
    return r;
  }
};

TEST_F(KnownHostExport, LiveRecordsInListingOrderWithTheLineFieldsOnly) {
  records::KnownRecord a = record("a.example", records::KnownHostMarker::none, "first");
  records::KnownRecord b = record("*.b.example", records::KnownHostMarker::cert_authority, std::nullopt);
  records::KnownRecord gone = record("gone.example", records::KnownHostMarker::revoked, std::nullopt);
  RecordId future = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    for (const auto* r : {&a, &b, &gone})
      TRY(doc::put(vd, r->id, *r));
    // A record only a newer writer can read: no line can be made of it.
    auto m = vd.doc.root("known_hosts").child_map(future.to_string());
    if (!m || !m->set("id", future.to_string()) || !m->set("host_patterns", "not a list"))
      return verr(K::document_invalid);
    // The record was put a moment ago in this same commit, so the listing has to honour the
    // tombstone over it.
    return doc::put_tombstone(vd, "known_hosts", "known_host", gone.id, 7, s->header().device_id);
  }));

  auto rows = known_hosts::export_rows(*s);
  ASSERT_TRUE(rows) << rows.error().display();
  // Expected rows follow the document's own key order, not the order in which the records were
  // put.
  std::vector<known_hosts::ExportRow> want;
  for (const auto& key : s->vdoc().doc.root("known_hosts").keys()) {
    if (key == a.id.to_string()) want.push_back({a.host_patterns, a.key_type, a.public_key, a.marker, a.comment});
    if (key == b.id.to_string()) want.push_back({b.host_patterns, b.key_type, b.public_key, b.marker, b.comment});
  }
  // Without this count, an empty export would equal an empty expectation.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(*rows, want);

  // Closing comes last, since the export refuses a closed storage before it reads the document.
  s->set_closed(true);
  EXPECT_EQ(known_hosts::export_rows(*s).error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault
