// Storing a certificate record as one journalled change: what it refuses,
// what it leaves alone, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include "vault/certificates/certificate_import.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/doc/records_access.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::certificates {
namespace {

using namespace test_access;
using K = VaultError::Kind;

// A record with fresh ids on each call. The key id names no stored key and the three bytes are no
// certificate, which is enough because storing looks at neither.
records::Certificate cert(std::string name = "work") {
  records::Certificate c;
  c.id = RecordId::make();
  c.created_at = c.updated_at = 1700000000000;
  c.name = std::move(name);
  c.key_id = RecordId::make();
  c.certificate = {1, 2, 3};
  return c;
}

struct PutCertificate : VaultFixture {
  // A committed change adds one file to the journal folder, so the count shows whether a call
  // wrote anything.
  std::size_t journal_files() { return names_in(s->journal_dir()).size(); }
  // Runs the function as one journalled change, so several document writes share a single entry.
  VaultResult<void> change(const std::function<VaultResult<void>(doc::VaultDoc&)>& f) {
    return storage::journal::commit(*s, f);
  }
  // A read error and an absent record both come back as nullopt; tests that care about the
  // difference must check the error themselves.
  std::optional<records::Certificate> stored(const RecordId& id) {
    auto r = doc::get<records::Certificate>(s->vdoc(), id);
    if (!r || !*r) return std::nullopt;
    return **r;
  }
};

TEST_F(PutCertificate, StoresOnceAndAnUnchangedRecordWritesNothing) {
  auto c = cert();
  const auto before = journal_files();
  ASSERT_TRUE(put_certificate(*s, c));
  EXPECT_EQ(stored(c.id), c);
  EXPECT_EQ(journal_files(), before + 1);
  // Comparing version vectors is stricter than comparing contents: rewriting a field with the same
  // value would still move the vector.
  const auto version = s->vdoc().doc.version_vector();
  ASSERT_TRUE(put_certificate(*s, c));
  EXPECT_EQ(s->vdoc().doc.version_vector(), version);
  EXPECT_EQ(journal_files(), before + 1);

  c.name = "renamed";
  c.updated_at += 1;
  ASSERT_TRUE(put_certificate(*s, c));
  EXPECT_EQ(stored(c.id), c);
  // The record survives a reopen: it was in the journal.
  auto again = reopen();
  ASSERT_TRUE(again) << again.error().display();
  // The storage is replaced by the newly opened one, so the read below does not come from the old
  // document in memory.
  s = std::move(*again);
  EXPECT_EQ(stored(c.id), c);
}

TEST_F(PutCertificate, RefusalsLeaveTheDocumentAsItWas) {
  // One id for each kind of refusal; a refused record must not disturb the entries stored for the
  // others.
  const auto tombstoned = cert(), plain = cert(), newer = cert(), outdated = cert();
  ASSERT_TRUE(put_certificate(*s, tombstoned));
  ASSERT_TRUE(change([&](doc::VaultDoc& vd) {
    // The id is now marked deleted, and storing the same certificate again must not bring it back.
    return doc::put_tombstone(vd, "certificates", "certificate", tombstoned.id, 5, s->header().device_id);
  }));
  // A plain value where a record belongs, and a record a newer writer made.
  ASSERT_TRUE(change([&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto root = vd.doc.root("certificates");
    if (!root.set(plain.id.to_string(), crdt::Value(std::string("x")))) return std::unexpected(VaultError::of(K::document_invalid));
    // The map holds an id and a name but no key id or certificate, so it cannot be read as a
    // record. It is reported as a newer writer's work, unlike the plain string above, which makes
    // the document invalid.
    auto m = root.child_map(newer.id.to_string());
    if (!m || !m->set("id", crdt::Value(newer.id.to_string())) || !m->set("name", crdt::Value(std::string("n"))))
      return std::unexpected(VaultError::of(K::document_invalid));
    return {};
  }));
  struct Case {
    const char* what;
    const records::Certificate& record;
    K kind;
  };
  const Case cases[] = {
      {"a tombstoned id", tombstoned, K::invalid},
      {"a plain value stored under the id", plain, K::document_invalid},
      {"a stored map that does not read", newer, K::newer_writer_required},
  };
  for (const auto& c : cases) {
    // Contents and journal count are both taken before the attempt, as a refusal must change
    // neither.
    const auto doc_before = deep(*s);
    const auto files = journal_files();
    auto r = put_certificate(*s, c.record);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(deep(*s), doc_before) << c.what;
    EXPECT_EQ(journal_files(), files) << c.what;
  }

  // With this flag set, even a well-formed record under an unused id is refused. The same record
  // goes in once the flag is cleared, so the flag alone was the cause.
  inside(*s).vdoc.writer_outdated = true;
  const auto files = journal_files();
  auto r = put_certificate(*s, outdated);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::newer_writer_required);
  EXPECT_EQ(journal_files(), files);
  inside(*s).vdoc.writer_outdated = false;
  EXPECT_TRUE(put_certificate(*s, outdated));
}

TEST_F(PutCertificate, AFullContainerTakesNoNewIdButRewritesItsOwn) {
  records::Certificate first;
  // 20 batches of 1000 bring the container to 20000 records. Batching keeps this to 20 journal
  // entries instead of 20000.
  for (int batch = 0; batch < 20; ++batch) {
    ASSERT_TRUE(change([&](doc::VaultDoc& vd) -> VaultResult<void> {
      for (int i = 0; i < 1000; ++i) {
        auto c = cert("c" + std::to_string(batch * 1000 + i));
        // Kept so that a record already in the full container can be rewritten below.
        if (batch == 0 && i == 0) first = c;
        TRY(put_certificate(vd, c));
      }
      return {};
    }));
  }
  auto r = put_certificate(*s, cert("one too many"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::input_too_large);
  // Rewriting a stored id does not raise the count, so the limit does not apply.
  first.name = "still mine";
  EXPECT_TRUE(put_certificate(*s, first));
  EXPECT_EQ(stored(first.id), first);
}

TEST_F(PutCertificate, AWriteThatFailsBeforeItsJournalFileLeavesNoTrace) {
  const auto doc_before = deep(*s);
  // The journal folder made a file: the change cannot be written.
  const auto journal = s->journal_dir();
  const auto aside = journal.string() + ".aside";
  // Moved aside and not deleted, because the entries already written are needed again once the
  // folder is restored.
  std::filesystem::rename(journal, aside);
  write_bytes(journal, "not a folder");
  auto c = cert();
  auto r = put_certificate(*s, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::storage_failed);
  // The change had been applied in memory before the write failed, so an equal document shows it
  // was rolled back.
  EXPECT_EQ(deep(*s), doc_before);
  // The file has to go first: a folder cannot be renamed onto a file.
  std::filesystem::remove(journal);
  std::filesystem::rename(aside, journal);
  ASSERT_TRUE(put_certificate(*s, c));
  EXPECT_EQ(stored(c.id), c);
}

}  // namespace
}  // namespace korvane::vault::certificates
