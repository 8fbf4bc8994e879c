/*
 * Signs certificates with real ssh-keygen runs, stores them as vault records and compares the
 * listing with what was signed. The shared set-up makes a signing key pair and a user key pair,
 * and stores the user key as a vault key that the certificate records refer to. The tests then
 * write records straight into the storage, bypassing any import, and read them back through
 * certificate_rows. They cover the contents of a row, the order, the records left out because of
 * their key, and the records that fail the whole listing.
 */
#include <gtest/gtest.h>

#include "vault/certificates/certificate_rows.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::certificates {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;

struct CertificateRows : VaultFixture {
  kts::TempDir keydir;
  // Empty until SetUp has got past the check for ssh-keygen.
  std::optional<KeyFiles> ca, user;
  records::SoftwareKey key;
  void SetUp() override {
    // The base set-up goes first because put_record below needs the storage it opens.
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
    ca = make_key(keydir, "ca");
    user = make_key(keydir, "user");
    key = software_record(*user, "user");
    put_record(*s, key);
  }
};

TEST_F(CertificateRows, UserCertificatesAreListedWhateverTheirValidity) {
  // Validity is judged by whoever uses the certificate, not by the listing.
  auto valid = cert_record(key.id, "valid", sign_cert(*ca, *user, "-5m:+1h"));
  // Both windows exclude the present: one closed in 2020, the other opens tomorrow.
  auto expired = cert_record(key.id, "expired", sign_cert(*ca, *user, "20200101:20200102"));
  auto future = cert_record(key.id, "future", sign_cert(*ca, *user, "+1d:+2d"));
  for (auto* c : {&valid, &expired, &future}) put_record(*s, *c);

  auto rows = certificate_rows(*s);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].name, "expired");
  EXPECT_EQ((*rows)[1].name, "future");
  EXPECT_EQ((*rows)[2].name, "valid");
  // Index 2 is the valid one, as "expired" < "future" < "valid".
  const auto& row = (*rows)[2];
  EXPECT_EQ(row.key_id, key.id);
  EXPECT_EQ(row.key.name, "user");
  EXPECT_EQ(row.certificate.key_id, "test-id");
  EXPECT_EQ(row.certificate.principals, std::vector<std::string>{"alice"});
  EXPECT_TRUE(row.check.has_value());

  // Both fingerprints as ssh-keygen prints them.
  auto fp = [](const std::filesystem::path& p) {
    // ssh-keygen -l prints the bit count first and the fingerprint second, so the second word is
    // taken.
    auto r = kts::run({keygen()->string(), "-l", "-E", "sha256", "-f", p.string()});
    std::istringstream in(r.output);
    std::string bits, f;
    in >> bits >> f;
    return f;
  };
  EXPECT_EQ(row.key_fingerprint, fp(user->pub));
  EXPECT_EQ(row.signing_key_fingerprint, fp(ca->pub));

  EXPECT_EQ(doc::certificates_for_key(s->vdoc(), key.id).value().size(), 3u);
  // An id that no certificate refers to gives an empty list, not an error.
  EXPECT_TRUE(doc::certificates_for_key(s->vdoc(), RecordId::make()).value().empty());
}

TEST_F(CertificateRows, SortByLowerCasedNameThenId) {
  auto text = sign_cert(*ca, *user, "-5m:+1h");
  auto work1 = cert_record(key.id, "Work", text);
  auto work2 = cert_record(key.id, "work", text);
  auto beta = cert_record(key.id, "Beta", text);
  auto alpha = cert_record(key.id, "alpha", text);
  // Stored in neither name nor id order, so the order checked below must come from the sort. A
  // plain byte sort would put "Beta" and "Work" ahead of "alpha".
  for (auto* c : {&beta, &work2, &work1, &alpha}) put_record(*s, *c);
  auto rows = certificate_rows(*s).value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "alpha");
  EXPECT_EQ(rows[1].name, "Beta");
  // "Work" and "work" are equal once lower-cased, which leaves the id to decide.
  EXPECT_EQ(rows[2].id, work1.id);  // made first: the smaller id
  EXPECT_EQ(rows[3].id, work2.id);
}

TEST_F(CertificateRows, GoneKeysAreLeftOut) {
  auto other = software_record(make_key(keydir, "other"), "other");
  put_record(*s, other);
  put_record(*s, cert_record(other.id, "of a deleted key", sign_cert(*ca, *user, "-5m:+1h")));
  put_record(*s, cert_record(RecordId::make(), "of no key", sign_cert(*ca, *user, "-5m:+1h")));
  const RecordId odd = RecordId::make();
  // This key entry exists, but its kind is unknown here, so it counts as unreadable and its
  // certificate is skipped like one whose key is missing.
  put_raw_key(*s, odd, {{"id", odd.to_string()}, {"name", "q"}, {"kind", "quantum"}, {"public_key", {1}}});
  put_record(*s, cert_record(odd, "of a newer kind", sign_cert(*ca, *user, "-5m:+1h")));
  // Deleted after its certificate was stored, so a live certificate is left pointing at a dead
  // key.
  tombstone(*s, other.id);
  EXPECT_TRUE(certificate_rows(*s).value().empty());
}

TEST_F(CertificateRows, OneBadCertificateFailsTheListing) {
  auto other = make_key(keydir, "other");
  std::string user_cert = sign_cert(*ca, *user, "-5m:+1h");
  std::string tampered = user_cert;
  // Swaps the middle character for a different one; the test for 'A' makes sure the text really
  // changes.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"host certificate", sign_cert(*ca, *user, "-5m:+1h", true)},
      {"another key's certificate", sign_cert(*ca, other, "-5m:+1h")},
      {"tampered", tampered},
      {"not a certificate", kts::read_file(user->pub.string())},
      {"16385 bytes", user_cert + std::string(16385 - user_cert.size(), ' ')},
  };
  // A good certificate stays stored throughout, so a failure shows that one bad record outweighs
  // the good one.
  put_record(*s, cert_record(key.id, "good", user_cert));
  for (const auto& c : cases) {
    // The listing must work before the next bad record goes in, or the failure could come from the
    // previous case.
    ASSERT_TRUE(certificate_rows(*s)) << c.what;
    auto bad = cert_record(key.id, "bad", c.text);
    put_record(*s, bad);
    auto rows = certificate_rows(*s);
    ASSERT_FALSE(rows) << c.what;
    EXPECT_EQ(rows.error().kind, K::document_invalid) << c.what;
    tombstone(*s, bad.id);  // a deleted certificate is not looked at
  }
  // 16384 bytes with trailing white space is still read.
  put_record(*s, cert_record(key.id, "padded", user_cert + std::string(16384 - user_cert.size(), ' ')));
  // The two rows are "good" and "padded"; the bad ones were tombstoned in the loop.
  EXPECT_EQ(certificate_rows(*s).value().size(), 2u);

  // The records are still there, but a closed storage gives an error, not an empty list.
  s->set_closed(true);
  EXPECT_EQ(certificate_rows(*s).error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault::certificates
