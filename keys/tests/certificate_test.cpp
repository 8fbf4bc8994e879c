#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "keys/certificate.h"
#include "testsupport/keys/certificate_signing.h"
#include "keys/signature.h"
#include "keys/private_key.h"
#include "keys/tests/keygen.h"
#include "testsupport/testsupport.h"

namespace korvane::keys {
namespace {

using namespace test;

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

struct Signed {
  fs::path cert;
  Certificate parsed;
};

class CertificateTest : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  }
  // ssh-keygen -s CA -I ID [-h] -n PRINCIPALS -V VALIDITY [-O opts] -z SERIAL KEY.pub
  Signed sign(const fs::path& ca, const fs::path& priv, bool host, const std::string& validity,
              const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"-q", "-s", ca.string(), "-I", "key-id-1", "-n", "alice,bob", "-V", validity,
                                  "-z", "4242"};
    if (host) args.push_back("-h");
    for (const auto& o : options) {
      args.push_back("-O");
      args.push_back(o);
    }
    args.push_back(priv.string() + ".pub");
    keygen(args);
    fs::path cert = priv.string() + "-cert.pub";
    auto c = parse_certificate(read_file(cert));
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return {cert, c ? std::move(*c) : Certificate{}};
  }
  testsupport::TempDir dir;
};

TEST_F(CertificateTest, EveryKeyTypeSignedByEveryCaType) {
  for (const auto& ca_spec : key_specs()) {
    fs::path ca = make_key(dir.path(), {"ca-" + ca_spec.name, ca_spec.type, ca_spec.bits});
    auto ca_pub = parse_public_key_line(read_file(ca.string() + ".pub"));
    ASSERT_TRUE(ca_pub);
    for (const auto& spec : key_specs()) {
      SCOPED_TRACE(ca_spec.name + " signs " + spec.name);
      fs::path priv = make_key(dir.path(), {ca_spec.name + "-" + spec.name, spec.type, spec.bits});
      auto s = sign(ca, priv, false, "-5m:+1h", {"force-command=/bin/true", "no-pty"});
      const Certificate& c = s.parsed;
      auto pub = parse_public_key_line(read_file(priv.string() + ".pub"));
      ASSERT_TRUE(pub);
      EXPECT_EQ(c.key, pub->key);
      EXPECT_EQ(c.signature_key, ca_pub->key);
      EXPECT_EQ(c.type, CertType::user);
      EXPECT_EQ(c.serial, 4242u);
      EXPECT_EQ(c.key_id, "key-id-1");
      EXPECT_EQ(c.principals, (std::vector<std::string>{"alice", "bob"}));
      EXPECT_EQ(c.critical_option_text("force-command"), "/bin/true");
      bool has_pty = false, has_fwd = false;
      for (const auto& e : c.extensions) {
        has_pty |= e.first == "permit-pty";
        has_fwd |= e.first == "permit-port-forwarding";
      }
      EXPECT_FALSE(has_pty);
      EXPECT_TRUE(has_fwd);
      EXPECT_TRUE(check_certificate(c, CertType::user, now()));
      EXPECT_EQ(check_certificate(c, CertType::host, now()).error().kind, KeysErrc::certificate_type);
      // The blob re-encodes to the same bytes.
      std::string text = read_file(s.cert);
      EXPECT_EQ(format_certificate_line(c, "oracle@test"), first_line(text));
      EXPECT_TRUE(decode_certificate_for(text, pub->key));
      EXPECT_EQ(decode_certificate_for(text, ca_pub->key).error().kind, KeysErrc::certificate_key);
      if (ca_spec.type == "rsa") {
        EXPECT_EQ(decode_signature(c.signature, false)->algorithm, "rsa-sha2-512");
      }
    }
  }
}

TEST_F(CertificateTest, ValidityAndHostCertificates) {
  fs::path ca = make_key(dir.path(), {"ca", "rsa", 2048});
  fs::path k = make_key(dir.path(), {"k1", "ed25519", 0});
  auto expired = sign(ca, k, false, "20200101:20200102");
  EXPECT_EQ(check_certificate(expired.parsed, CertType::user, now()).error().kind, KeysErrc::expired);
  EXPECT_TRUE(check_certificate(expired.parsed, CertType::user, expired.parsed.valid_after));
  // valid_before itself is already outside.
  EXPECT_EQ(check_certificate(expired.parsed, CertType::user, expired.parsed.valid_before).error().kind,
            KeysErrc::expired);
  fs::path k2 = make_key(dir.path(), {"k2", "ed25519", 0});
  auto future = sign(ca, k2, false, "+1d:+2d");
  EXPECT_EQ(check_certificate(future.parsed, CertType::user, now()).error().kind, KeysErrc::not_yet_valid);
  fs::path k3 = make_key(dir.path(), {"k3", "ecdsa", 384});
  auto host = sign(ca, k3, true, "always:forever");
  EXPECT_EQ(host.parsed.type, CertType::host);
  EXPECT_EQ(host.parsed.valid_after, 0u);
  EXPECT_EQ(host.parsed.valid_before, UINT64_MAX);
  EXPECT_TRUE(check_certificate(host.parsed, CertType::host, now()));
  // A host certificate is no user certificate.
  auto pub = parse_public_key_line(read_file(k3.string() + ".pub"));
  EXPECT_EQ(decode_certificate_for(read_file(host.cert), pub->key).error().kind, KeysErrc::certificate_type);
}

TEST_F(CertificateTest, SecurityKeyAndDsaCertificatesFromSshKeygen) {
  fs::path ca = make_key(dir.path(), {"ca", "ed25519", 0});
  auto ec = generate_private_key(KeyType::ecdsa_p256);
  auto ed = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(ec && ed);
  std::vector<PublicKey> keys{*security_key_public(KeyType::sk_ecdsa, ec->public_key.ec_point, "ssh:a"),
                              *security_key_public(KeyType::sk_ed25519, ed->public_key.ed25519, "ssh:b")};
  fs::path dsa = make_key(dir.path(), {"dsa", "dsa", 0});
  keys.push_back(parse_public_key_line(read_file(dsa.string() + ".pub"))->key);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].algorithm());
    fs::path p = dir / ("sk" + std::to_string(i));
    write_file(p.string() + ".pub", format_public_key_line(keys[i], "x") + "\n");
    auto s = sign(ca, p, false, "-1m:+1h");
    EXPECT_EQ(s.parsed.key, keys[i]);
    EXPECT_TRUE(check_certificate(s.parsed, CertType::user, now()));
    EXPECT_EQ(format_certificate_line(s.parsed, "x"), first_line(read_file(s.cert)));
  }
}

TEST_F(CertificateTest, FieldsAgreeWithSshKeygenList) {
  fs::path ca = make_key(dir.path(), {"ca", "ecdsa", 256});
  fs::path k = make_key(dir.path(), {"k", "rsa", 2048});
  auto s = sign(ca, k, true, "20300101:20300102", {});
  auto out = keygen({"-L", "-f", s.cert.string()}).output;
  const Certificate& c = s.parsed;
  EXPECT_NE(out.find("Type: " + std::string(c.algorithm()) + " host certificate"), std::string::npos) << out;
  EXPECT_NE(out.find("Public key: RSA-CERT " + fingerprint(c.key)), std::string::npos) << out;
  EXPECT_NE(out.find("Signing CA: ECDSA " + fingerprint(c.signature_key) + " (using ecdsa-sha2-nistp256)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Serial: " + std::to_string(c.serial)), std::string::npos) << out;
  EXPECT_NE(out.find("Key ID: \"" + c.key_id + "\""), std::string::npos) << out;
  for (const auto& p : c.principals) EXPECT_NE(out.find("                " + p + "\n"), std::string::npos) << out;
}

TEST_F(CertificateTest, AlteredCertificateFailsVerification) {
  fs::path ca = make_key(dir.path(), {"ca", "ed25519", 0});
  fs::path k = make_key(dir.path(), {"k", "ed25519", 0});
  auto s = sign(ca, k, false, "-1m:+1h");
  Certificate c = s.parsed;
  c.principals.push_back("root");
  auto altered = decode_certificate(encode_certificate(c));
  ASSERT_TRUE(altered);
  EXPECT_EQ(verify_certificate(*altered).error().kind, KeysErrc::verify_failed);
  // Over 16384 bytes is refused before parsing.
  EXPECT_EQ(decode_certificate_for(std::string(16385, 'a'), c.key).error().kind, KeysErrc::too_long);
}

// Verification covers the fields as they are now, not the bytes once parsed:
// a field changed after parsing does not verify.
TEST_F(CertificateTest, FieldsChangedAfterParsingDoNotVerify) {
  fs::path ca = make_key(dir.path(), {"ca", "ed25519", 0});
  fs::path k = make_key(dir.path(), {"k", "ed25519", 0});
  auto s = sign(ca, k, true, "-1m:+1h");
  ASSERT_TRUE(check_certificate(s.parsed, CertType::host, now()));
  auto other = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    std::function<void(Certificate&)> change;
  } cases[] = {
      {"principal added", [](Certificate& c) { c.principals.push_back("root"); }},
      {"validity extended", [](Certificate& c) { c.valid_before = UINT64_MAX; }},
      {"key id", [](Certificate& c) { c.key_id = "someone else"; }},
      {"type", [](Certificate& c) { c.type = CertType::user; }},
      {"extension added", [](Certificate& c) { c.extensions.emplace_back("permit-pty", Bytes{}); }},
      {"certified key", [&](Certificate& c) { c.key = other->public_key; }},
  };
  for (const auto& c : cases) {
    Certificate changed = s.parsed;
    c.change(changed);
    EXPECT_EQ(verify_certificate(changed).error().kind, KeysErrc::verify_failed) << c.name;
  }
}

// One reader for every public key line: a certificate line gives the
// certified key, the certificate and its comment.
TEST_F(CertificateTest, PublicKeyLineReadsCertificatesWithTheirComment) {
  fs::path ca = make_key(dir.path(), {"ca", "ecdsa", 256});
  fs::path k = make_key(dir.path(), {"k", "rsa", 2048});
  auto s = sign(ca, k, false, "-1m:+1h");
  auto line = parse_public_key_line("  " + format_certificate_line(s.parsed, "alice's laptop") + "\n");
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_TRUE(line->is_certificate());
  EXPECT_EQ(line->comment, "alice's laptop");
  EXPECT_EQ(line->key, s.parsed.key);
  auto cert = decode_certificate(line->certificate);
  ASSERT_TRUE(cert);
  EXPECT_TRUE(check_certificate(*cert, CertType::user, now()));
  auto plain = parse_public_key_line(read_file(k.string() + ".pub"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->is_certificate());
  EXPECT_EQ(plain->key, s.parsed.key);
  // The name must be the blob's own, for certificates too.
  std::string text = format_certificate_line(s.parsed);
  EXPECT_FALSE(parse_public_key_line("ssh-ed25519-cert-v01@openssh.com" + text.substr(text.find(' '))));
}

TEST_F(CertificateTest, SshKeygenReadsCertificatesWeSign) {
  for (unsigned ca_kind : {0u, 1u, 4u}) {
    SCOPED_TRACE(ca_kind);
    auto ca = generate_private_key(ca_kind);
    auto key = generate_private_key(2);
    ASSERT_TRUE(ca && key);
    Certificate c;
    c.key = key->public_key;
    c.serial = 99;
    c.type = CertType::host;
    c.key_id = "ours";
    c.principals = {"example.org", "[10.0.0.1]:2222"};
    c.valid_after = 1000;
    c.valid_before = 4102444800;  // 2100-01-01
    Bytes cmd;
    wire::Writer(cmd).string("/usr/bin/id");
    c.critical_options = {{"force-command", cmd}};
    c.extensions = {{"permit-pty", {}}};
    ASSERT_TRUE(sign_certificate(c, *ca));
    ASSERT_TRUE(verify_certificate(c));
    fs::path p = dir / ("ours" + std::to_string(ca_kind) + "-cert.pub");
    write_file(p, format_certificate_line(c) + "\n");
    auto out = keygen({"-L", "-f", p.string()}).output;
    EXPECT_NE(out.find("host certificate"), std::string::npos) << out;
    EXPECT_NE(out.find("Serial: 99"), std::string::npos) << out;
    EXPECT_NE(out.find("Key ID: \"ours\""), std::string::npos) << out;
    EXPECT_NE(out.find(fingerprint(ca->public_key)), std::string::npos) << out;
    EXPECT_NE(out.find("[10.0.0.1]:2222"), std::string::npos) << out;
    EXPECT_NE(out.find("force-command /usr/bin/id"), std::string::npos) << out;
    // ssh-keygen checks the CA signature when it loads a certificate, so
    // the listing above also means it verified ours; a broken one it refuses.
    Certificate bad = c;
    bad.signature.back() ^= 1;
    fs::path q = dir / ("bad" + std::to_string(ca_kind) + "-cert.pub");
    write_file(q, format_certificate_line(bad) + "\n");
    EXPECT_NE(keygen({"-L", "-f", q.string()}, false).status, 0);
    EXPECT_FALSE(verify_certificate(*decode_certificate(encode_certificate(bad))));
  }
}

}  // namespace
}  // namespace korvane::keys
