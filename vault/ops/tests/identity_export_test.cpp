// The public files of an export's keys and the names they get.
#include "vault/ops/identity_export.h"

#include "vault/inventory/tests/key_helpers.h"
#include "vault/secrets/tests/host_vault.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/ops/config_input.h"
#include "vault/records/host_rules.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
namespace ce = ops::config_export;

struct IdentityExport : HostVault {
  kts::TempDir tmp;
  void SetUp() override {
    HostVault::SetUp();
    if (!keygen()) GTEST_SKIP() << "ssh-keygen";
  }
  // A software key record with a fixed id, so that id order is known.
  records::SoftwareKey key(const std::string& name, int order, const KeyFiles& k) {
    auto r = software_record(k, name);
    RecordId::Bytes b{};
    b[15] = std::uint8_t(order);
    b[6] = 0x70;  // a version-7 id
    b[8] = 0x80;
    r.id = RecordId::from_bytes(b);
    return r;
  }
};

TEST_F(IdentityExport, NamesAreSafeAndUniqueWithoutRegardToCase) {
  const auto k = make_key(tmp, "k");
  struct Case {
    std::string name;
    bool keeps;  // false: the key id stands for it
  };
  const std::vector<Case> cases = {{"deploy", true}, {"Deploy", true},  {"my.key", false}, {"con", false},
                                   {"COM1", false},  {"", false},       {"com10", true},   {"lpt", true}};
  std::vector<records::SoftwareKey> recs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    recs.push_back(key(cases[i].name, int(i + 1), k));
    put_record(*s, recs.back());
  }
  auto out = ce::export_identity_files(s->vdoc());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->entries.at(recs[0].id).path, "keys/deploy");
  EXPECT_EQ(out->entries.at(recs[1].id).path, "keys/Deploy-2");
  for (std::size_t i = 2; i < cases.size(); ++i) {
    const auto& path = out->entries.at(recs[i].id).path;
    EXPECT_EQ(path, "keys/" + (cases[i].keeps ? cases[i].name : recs[i].id.to_string())) << cases[i].name;
    ASSERT_TRUE(out->files.contains(path + ".pub"));
  }
  // Without a comment the line has two fields and a line feed.
  const auto& line = out->files.at("keys/deploy.pub");
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST_F(IdentityExport, CertificatesFollowTheirKeysNames) {
  const auto ca = make_key(tmp, "ca");
  const auto a = make_key(tmp, "a");
  const auto d = make_key(tmp, "d");
  auto key_a = key("a", 1, a);
  auto key_acert = key("a-cert", 2, d);  // keys are named before certificates
  auto key_d = key("deploy", 3, d);
  for (const auto& r : {key_a, key_acert, key_d}) put_record(*s, r);
  auto cert_a = cert_record(key_a.id, "ca", sign_cert(ca, a, "+52w"));
  auto cert_d1 = cert_record(key_d.id, "one", sign_cert(ca, d, "+52w"));
  auto cert_d2 = cert_record(key_d.id, "two", sign_cert(ca, d, "+26w"));
  if (cert_d2.id.bytes() < cert_d1.id.bytes()) std::swap(cert_d1, cert_d2);
  // One of a key another kind than the exported ones, and one of a key gone.
  auto orphan = cert_record(RecordId::make(), "gone", sign_cert(ca, a, "+52w"));
  for (const auto& c : {cert_a, cert_d1, cert_d2, orphan}) put_record(*s, c);
  auto out = ce::export_identity_files(s->vdoc());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->entries.at(key_acert.id).path, "keys/a-cert");
  EXPECT_EQ(out->entries.at(key_a.id).certificate_paths,
            std::vector<std::string>{"keys/a-cert-" + cert_a.id.to_string() + ".pub"});
  EXPECT_EQ(out->entries.at(key_d.id).certificate_paths,
            (std::vector<std::string>{"keys/deploy-cert.pub", "keys/deploy-cert-" + cert_d2.id.to_string() + ".pub"}));
  EXPECT_TRUE(out->files.at("keys/deploy-cert.pub").starts_with("ssh-ed25519-cert-v01@openssh.com "));
  EXPECT_EQ(out->files.size(), 6u);  // three keys, three certificates
}

TEST_F(IdentityExport, ACertificateOfAnotherKeyIsAFault) {
  const auto ca = make_key(tmp, "ca");
  const auto a = make_key(tmp, "a");
  const auto b = make_key(tmp, "b");
  auto key_a = key("a", 1, a);
  put_record(*s, key_a);
  put_record(*s, cert_record(key_a.id, "wrong", sign_cert(ca, b, "+52w")));
  auto out = ce::export_identity_files(s->vdoc());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, VaultError::Kind::document_invalid);
}

}  // namespace
}  // namespace korvane::vault

namespace korvane::vault {
namespace {
using namespace test_access;
namespace ce = ops::config_export;

// Another copy took the vault's LOCK and wrote; taking the LOCK back replaces
// this copy's document with the disk's. Cut part way, the document held stays
// whole, but nothing is exported from it until a replacement goes through.
using ExportDuringReplacement = VaultFixture;

TEST_F(ExportDuringReplacement, AReplacementCutPartWayBlocksTheExportsUntilOneGoesThrough) {
  auto key = ::korvane::keys::generate_private_key(::korvane::keys::KeyType::ed25519);
  ASSERT_TRUE(key);
  auto first = records::hosts::new_host("first.example", 1);
  auto record = software_keys::new_software_key("deploy", "ssh-ed25519",
                                                ::korvane::keys::encode_public_key(key->public_key), 1);
  record.kind = records::SoftwareKeyKind::software_public;
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put(vd, first.id, first));
    return doc::put(vd, record.id, record);
  }));
  test_access::hold_lock_file_only(*s);  // an older copy, going by LOCK alone
  std::filesystem::remove(dir / "LOCK");
  auto second_host = records::hosts::new_host("second.example", 2);
  {
    auto second = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(storage::journal::commit(**second, [&](doc::VaultDoc& vd) { return doc::put(vd, second_host.id, second_host); }));
  }
  auto mine = records::hosts::new_host("mine.example", 3);
  ASSERT_EQ(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put(vd, mine.id, mine); }).error().kind,
            VaultError::Kind::lock_taken);
  EXPECT_FALSE(s->replacing_document());
  ASSERT_TRUE(ce::export_identity_files(*s)) << "a copy that lost its LOCK still exports what it holds";

  // The header the reload reads is damaged: the replacement stops part way.
  const auto header = read_bytes(dir / "unlock.json");
  write_bytes(dir / "unlock.json", "{");
  ASSERT_FALSE(s->retake_lock());
  EXPECT_TRUE(s->replacing_document());
  EXPECT_TRUE(s->vdoc().doc.root("hosts").get_map(first.id.to_string())) << "the document held stays whole";
  EXPECT_TRUE(s->vdoc().doc.root("hosts").get_map(mine.id.to_string()));
  auto files = ce::export_identity_files(*s);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, VaultError::Kind::storage_failed);
  auto input = ce::config_input(*s);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().kind, VaultError::Kind::storage_failed);

  // Mended, the replacement goes through: both copies' changes, exported again.
  write_bytes(dir / "unlock.json", header);
  ASSERT_TRUE(s->retake_lock());
  EXPECT_FALSE(s->replacing_document());
  auto again = ce::config_input(*s);
  ASSERT_TRUE(again) << again.error().display();
  std::set<RecordId> hosts;
  for (const auto& h : again->hosts) hosts.insert(h.host.id);
  EXPECT_TRUE(hosts.contains(first.id));
  EXPECT_TRUE(hosts.contains(second_host.id));
  EXPECT_TRUE(hosts.contains(mine.id));
  EXPECT_EQ(again->identities.size(), 1u);
  EXPECT_EQ(ce::export_identity_files(*s)->files.count("keys/deploy.pub"), 1u);
}

}  // namespace
}  // namespace korvane::vault
