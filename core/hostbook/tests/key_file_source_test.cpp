// A chosen public key or certificate file, made by ssh-keygen: what the
// import page is told of it and what its import stores.
#include <gtest/gtest.h>

#include "core/hostbook/key_file_source.h"
#include "keys/certificate.h"
#include "keys/public_key.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook {
namespace {

namespace ts = korvane::testsupport;
using vault::VaultError;
using K = VaultError::Kind;
using key_source::CertificateInfo;
using key_source::KeyFileInfo;
using key_source::KeySource;

// Takes key and certificate files through key_source::analyse_text and then key_source::apply on
// the fixture's vault, checking both what the analysis reports and which rows end up stored. A
// KeySource carries the result from the first call to the second: its info holds either a
// KeyFileInfo or a CertificateInfo, and chosen_key names the vault key it goes with, if there is
// one. Analysis reads the vault as it stands at that moment, so the order of steps inside a test
// matters. What one apply stores decides what the next analysis matches, and a KeySource kept from
// before does not follow the change.
struct KeyFileSource : vault::test_access::VaultFixture {
  ts::TempDir dir;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen"), "ssh-keygen");
  }
  // There are two layers to unwrap: an error fails the test here, while an empty optional means
  // the text is no key or certificate line. Both reach the caller as nullopt, so callers assert on
  // the return before they read it.
  std::optional<KeySource> analysed(const std::filesystem::path& file) {
    auto r = key_source::analyse_text(*s, file.filename().string(), ts::read_file(file));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
  }
  // Gives the count that apply reports. A failed apply also gives 0, but the EXPECT has failed the
  // test by then, so a check for 0 cannot pass on an error.
  std::size_t applied(const KeySource& k) {
    auto r = key_source::apply(*s, k, 1700000005000);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // The extra options go before the public key because ssh-keygen takes the files to certify last.
  std::filesystem::path sign(const ts::KeyPair& ca, const ts::KeyPair& key, std::vector<std::string> extra) {
    std::vector<std::string> args{"ssh-keygen", "-q", "-s", ca.private_key.string()};
    for (auto& a : extra) args.push_back(std::move(a));
    args.push_back(key.public_key.string());
    auto r = ts::run(args);
    EXPECT_EQ(r.status, 0) << r.output;
    auto cert = key.public_key;
    // ssh-keygen writes the certificate beside the public key, so id_user.pub gives
    // id_user-cert.pub. Signing the same key again writes to that same path.
    cert.replace_filename(key.private_key.filename().string() + "-cert.pub");
    return cert;
  }
};

TEST_F(KeyFileSource, APublicKeyFileIsStoredOnceAndThenMatchesTheKeyHere) {
  auto made = ts::generate_key(dir.path(), "id_work", "ed25519", "", 0, "me@laptop");
  auto k = analysed(made.public_key);
  ASSERT_TRUE(k);
  const auto& info = std::get<KeyFileInfo>(k->info);
  // The name can only come from the file name, as the key line itself carries the comment
  // me@laptop.
  EXPECT_EQ(info.name, "id_work");
  EXPECT_EQ(info.algorithm, "ssh-ed25519");
  EXPECT_EQ(info.comment, "me@laptop");
  EXPECT_EQ(keys::fingerprint(info.blob), ts::key_fingerprint(made.public_key));
  EXPECT_EQ(info.fingerprint, ts::key_fingerprint(made.public_key));
  EXPECT_TRUE(info.matching_keys.empty());
  EXPECT_FALSE(info.fido_metadata);
  EXPECT_FALSE(k->chosen_key);
  EXPECT_EQ(applied(*k), 1u);

  // The same file again: the key stored is the one match, preset.
  auto again = analysed(made.public_key);
  ASSERT_TRUE(again);
  const auto& matches = std::get<KeyFileInfo>(again->info).matching_keys;
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].name, "id_work");
  EXPECT_EQ(again->chosen_key, matches[0].id);
  auto rows = vault::software_keys::software_key_rows(*s).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, matches[0].id);
  // With the match preset as the chosen key there is nothing left to store, so the count is 0 and
  // the row below stays the only one.
  EXPECT_EQ(applied(*again), 0u);
  EXPECT_EQ(vault::software_keys::software_key_rows(*s).value().size(), 1u);

  // Shown before the key was stored: the page is stale now.
  auto r = key_source::apply(*s, *k, 1700000006000);
  // k still says that no key matches, while the vault now holds one. Apply refuses the outdated
  // result instead of adding a second row or quietly picking the match.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::import_preview_stale);
}

TEST_F(KeyFileSource, TextsThatAreNoKeyOrCertificateLine) {
  auto made = ts::generate_key(dir.path(), "id_other");
  const std::string line = made.public_line;
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blank lines", "\n \n\t\n"},
      {"a private key file", ts::read_file(made.private_key)},
      {"two key lines", line + "\n" + line + "\n"},
      {"an ssh_config", "Host web\n    HostName web.example\n"},
      {"a broken blob", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI me\n"},
  };
  for (const auto& c : cases) {
    // Text that is no key line is not an error: the call succeeds and the optional inside is
    // empty. That is why the outer result is asserted first and the inner one second.
    auto r = key_source::analyse_text(*s, "file", c.text);
    ASSERT_TRUE(r) << c.what;
    EXPECT_FALSE(*r) << c.what;
  }
  // A key line the vault would not keep is refused as the import refuses it.
  auto small = ts::generate_key(dir.path(), "id_small", "rsa", "", 1024);
  // A 1024-bit RSA line does read as a key, so it ends in an error and not in the empty result of
  // the cases above.
  auto refused = key_source::analyse_text(*s, "id_small.pub", small.public_line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VaultError::invalid("public_key"));
  // Blank lines around the one line are no matter.
  auto padded = key_source::analyse_text(*s, "id_other.pub", "\n" + line + "\r\n\n");
  ASSERT_TRUE(padded && *padded);
}

// The same certificate file is analysed before and after its key is stored, so the two outcomes
// differ only by what the vault holds.
TEST_F(KeyFileSource, ACertificateGoesToTheKeyItCertifies) {
  auto ca = ts::generate_key(dir.path(), "ca");
  auto user = ts::generate_key(dir.path(), "id_user");
  // U+202E reverses the display order of the text after it. The key id has to come back with that
  // character intact, both from the analysis and from the stored row.
  const std::string spoof = "ops\u202Eroot";
  auto cert_file = sign(ca, user, {"-I", spoof, "-O", "force-command=uptime -p", "-O", "no-pty", "-V", "always:forever"});

  // The key is not in the vault yet: nothing to attach it to.
  auto early = analysed(cert_file);
  ASSERT_TRUE(early);
  const auto& c = std::get<CertificateInfo>(early->info);
  EXPECT_EQ(c.key_id, spoof);
  // No -n was given to ssh-keygen, so the certificate lists no principals.
  EXPECT_TRUE(c.principals.empty());
  EXPECT_EQ(keys::fingerprint(c.certified_key), ts::key_fingerprint(user.public_key));
  EXPECT_EQ(keys::fingerprint(c.signature_key), ts::key_fingerprint(ca.public_key));
  EXPECT_EQ(c.certified_fingerprint, ts::key_fingerprint(user.public_key));
  EXPECT_EQ(c.signature_fingerprint, ts::key_fingerprint(ca.public_key));
  // The interval always:forever is stored as the two ends of the 64-bit range, 0 and UINT64_MAX.
  EXPECT_EQ(c.valid_after, 0u);
  EXPECT_EQ(c.valid_before, UINT64_MAX);
  // Only force-command is listed: no-pty takes away the permit-pty extension and adds no critical
  // option.
  EXPECT_EQ(c.critical_options, (std::map<std::string, std::string>{{"force-command", "uptime -p"}}));
  EXPECT_TRUE(c.matching_keys.empty());
  EXPECT_FALSE(early->chosen_key);
  // Without a chosen key the certificate row would have no key to point to, so apply fails and
  // stores nothing in its place.
  auto refused = key_source::apply(*s, *early, 1700000005000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VaultError::invalid("key_id"));

  auto key = analysed(user.public_key);
  ASSERT_TRUE(key);
  ASSERT_EQ(applied(*key), 1u);
  // Analysed afresh, because early was made before the key existed and its chosen_key stays empty.
  auto later = analysed(cert_file);
  ASSERT_TRUE(later && later->chosen_key);
  EXPECT_EQ(applied(*later), 1u);
  auto rows = vault::certificates::certificate_rows(*s).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key_id, *later->chosen_key);
  EXPECT_EQ(rows[0].certificate.key_id, spoof);
  EXPECT_EQ(applied(*later), 0u);  // the same certificate is kept once

  // Principals in the certificate's order; a valid-before past year 9999 as it stands.
  auto other = sign(ca, user, {"-I", "two", "-n", "bob,alice", "-V", "0x5E0BE100:0x3AFFF44180"});
  auto two = analysed(other);
  ASSERT_TRUE(two);
  // bob stays ahead of alice, so the list is not sorted on the way.
  EXPECT_EQ(std::get<CertificateInfo>(two->info).principals, (std::vector<std::string>{"bob", "alice"}));
  EXPECT_EQ(std::get<CertificateInfo>(two->info).valid_after, 1577836800u);
  // 0x3AFFF44180 is 253402300800, the first second of the year 10000. It is neither clamped nor
  // turned into the value for forever.
  EXPECT_EQ(std::get<CertificateInfo>(two->info).valid_before, 253402300800u);
}

// analyse_text is called directly since analysed() would count the expected error as a failure.
// The refusal is an error, unlike the empty result for text that is no certificate at all.
TEST_F(KeyFileSource, AHostCertificateIsRefused) {
  auto ca = ts::generate_key(dir.path(), "ca");
  auto hostkey = ts::generate_key(dir.path(), "ssh_host_ed25519_key");
  auto cert = ts::sign_host_certificate(ca.private_key, hostkey.public_key);
  auto r = key_source::analyse_text(*s, cert.filename().string(), ts::read_file(cert));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::invalid("certificate"));
}

}  // namespace
}  // namespace korvane::core::hostbook
