#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "common/crypto/base64.h"
#include "keys/private_key.h"
#include "keys/signature.h"
#include "keys/tests/keygen.h"

namespace korvane::keys {
namespace {

using namespace test;

// Every cipher OpenSSH 9.2 lists (ssh -Q cipher) and writes key files with.
const std::vector<std::string> kCiphers{"aes256-ctr",  "aes192-ctr",  "aes128-ctr",
                                        "aes256-cbc",  "aes192-cbc",  "aes128-cbc",
                                        "3des-cbc",    "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                                        "chacha20-poly1305@openssh.com"};

// The table above keeps up with the OpenSSH installed here.
TEST(PrivateKey, EveryCipherOpenSshListsIsInTheTable) {
  REQUIRE_KEYGEN();
  std::FILE* p = ::popen("ssh -Q cipher 2>/dev/null", "r");
  ASSERT_TRUE(p);
  std::string listed;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) listed.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  std::istringstream lines(listed);
  int count = 0;
  for (std::string name; std::getline(lines, name);) {
    if (name.empty()) continue;
    ++count;
    EXPECT_NE(std::find(kCiphers.begin(), kCiphers.end(), name), kCiphers.end()) << name;
    EXPECT_TRUE(key_cipher_from_name(name)) << name;
  }
  EXPECT_GT(count, 0);
}

// The public line ssh-keygen derives from a private key file (-y).
std::string derived_public(const fs::path& priv, const std::string& pass = "") {
  return first_line(keygen({"-y", "-P", pass, "-f", priv.string()}).output);
}

TEST(PrivateKey, ReadsEveryTypeAndCipherThatSshKeygenWrites) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  for (const auto& spec : key_specs()) {
    std::vector<std::string> ciphers{""};
    ciphers.insert(ciphers.end(), kCiphers.begin(), kCiphers.end());
    for (const auto& cipher : ciphers) {
      SCOPED_TRACE(spec.name + " " + cipher);
      std::string pass = cipher.empty() ? "" : "pässword " + cipher;
      fs::path priv = make_key(dir.path(), spec, pass, cipher);
      std::string text = read_file(priv);
      EXPECT_EQ(private_key_is_encrypted(text), !cipher.empty());
      auto key = import_private_key(text, pass);
      ASSERT_TRUE(key) << key.error().message;
      EXPECT_EQ(key->comment, "oracle@test");
      auto pub = parse_public_key_line(read_file(priv.string() + ".pub"));
      ASSERT_TRUE(pub);
      EXPECT_EQ(key->public_key, pub->key);
      // The key signs, and the signature verifies.
      auto sig = key->sign(as_bytes("data"));
      ASSERT_TRUE(sig) << sig.error().message;
      EXPECT_TRUE(verify_signature(pub->key, as_bytes("data"), *sig));
      if (!cipher.empty()) {
        EXPECT_EQ(import_private_key(text, "").error().kind, KeysErrc::passphrase_required);
        EXPECT_EQ(import_private_key(text, "wrong").error().kind, KeysErrc::wrong_passphrase);
      }
    }
  }
}

TEST(PrivateKey, SshKeygenReadsWhatWeWrite) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  std::vector<std::string> ciphers{""};
  ciphers.insert(ciphers.end(), kCiphers.begin(), kCiphers.end());
  for (unsigned kind = 0; kind <= 3; ++kind) {
    auto key = generate_private_key(kind);
    ASSERT_TRUE(key);
    key->comment = "ours@korvane";
    for (const auto& cipher_name : ciphers) {
      SCOPED_TRACE(std::to_string(kind) + " " + cipher_name);
      std::string pass = cipher_name.empty() ? "" : "secret";
      EncryptOptions opt;
      if (!cipher_name.empty()) opt.cipher = *key_cipher_from_name(cipher_name);
      opt.rounds = 4;
      auto text = encode_openssh_private(*key, pass, opt);
      ASSERT_TRUE(text);
      fs::path p = dir / ("ours" + std::to_string(kind) + cipher_name);
      testsupport::write_file_atomic(p, std::string(text->view()), 0600);
      EXPECT_EQ(derived_public(p, pass), format_public_key_line(key->public_key, "ours@korvane"));
      // And our reader takes it back.
      auto back = parse_openssh_private(text->view(), pass);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->public_key, key->public_key);
      EXPECT_TRUE(back->ec_scalar.equals(key->ec_scalar));
      EXPECT_TRUE(back->ed25519_seed.equals(key->ed25519_seed));
    }
  }
}

TEST(PrivateKey, RsaWrittenByUsIsReadAndUsedBySshKeygen) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  auto key = generate_private_key(4);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->public_key.bits(), 3072u);
  auto text = encode_openssh_private(*key, "pw", {KeyCipher::aes256_ctr, 2});
  ASSERT_TRUE(text);
  fs::path p = dir / "rsa";
  testsupport::write_file_atomic(p, std::string(text->view()), 0600);
  EXPECT_EQ(derived_public(p, "pw"), format_public_key_line(key->public_key));
  // ssh-keygen -p re-encrypts (it has to decrypt and use all our values).
  keygen({"-p", "-P", "pw", "-N", "", "-f", p.string()});
  auto back = import_private_key(read_file(p));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->rsa_iqmp.equals(key->rsa_iqmp));
}

TEST(PrivateKey, GenerationRefusesSmallRsa) {
  EXPECT_EQ(generate_private_key(KeyType::rsa, 1024).error().kind, KeysErrc::key_too_small);
  EXPECT_EQ(generate_private_key(6).error().kind, KeysErrc::invalid_argument);
  auto k = generate_private_key(0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->public_key.type, KeyType::ed25519);
}

TEST(PrivateKey, PemAndPkcs8ImportPlainAndEncrypted) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  for (const auto& spec : key_specs()) {
    for (std::string format : {"PEM", "PKCS8"}) {
      if (spec.type == "ed25519" && format == "PEM") continue;  // ssh-keygen writes Ed25519 only as OpenSSH
      for (std::string pass : {"", "pem pass"}) {
        SCOPED_TRACE(spec.name + " " + format + " '" + pass + "'");
        KeySpec named = spec;
        named.name += pass.empty() ? "" : "-enc";
        fs::path priv = make_key(dir.path(), named, pass, "", "c", format);
        std::string text = read_file(priv);
        if (spec.type != "ed25519") {
          ASSERT_EQ(text.find("OPENSSH"), std::string::npos) << text.substr(0, 40);
        }
        EXPECT_EQ(private_key_is_encrypted(text), !pass.empty());
        auto key = import_private_key(text, pass);
        ASSERT_TRUE(key) << key.error().message;
        auto pub = parse_public_key_line(read_file(priv.string() + ".pub"));
        ASSERT_TRUE(pub);
        EXPECT_EQ(key->public_key, pub->key);
        auto sig = key->sign(as_bytes("m"), RsaHash::sha256);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(verify_signature(pub->key, as_bytes("m"), *sig, spec.type == "rsa" ? "rsa-sha2-256" : ""));
        if (!pass.empty()) {
          EXPECT_EQ(import_private_key(text, "").error().kind, KeysErrc::passphrase_required);
          EXPECT_EQ(import_private_key(text, "nope").error().kind, KeysErrc::wrong_passphrase);
        }
      }
    }
  }
}

// A damaged rounds field can ask for a minute of key derivation: the caller's
// token stops it.
TEST(PrivateKey, CancelledTokenStopsTheKeyDerivation) {
  auto key = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(key);
  auto text = encode_openssh_private(*key, "pw", {KeyCipher::aes256_ctr, max_kdf_rounds});
  ASSERT_TRUE(text);
  Cancel cancel;
  cancel.cancel();
  const auto cpu = testsupport::thread_cpu_time();
  EXPECT_EQ(parse_openssh_private(text->view(), "pw", cancel).error().kind, KeysErrc::cancelled);
  EXPECT_EQ(import_private_key(text->view(), "pw", cancel).error().kind, KeysErrc::cancelled);
  // Measured in this thread's CPU time: the derivation's work was not done.
  EXPECT_LT(testsupport::thread_cpu_time() - cpu, std::chrono::seconds(1));
}

TEST(PrivateKey, OpenSslPkcs8Ed25519) {
  auto openssl = testsupport::find_program("openssl");
  KORVANE_REQUIRE_PEER(openssl.has_value(), "openssl");
  testsupport::TempDir dir;
  auto r = testsupport::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "k.pem").string()});
  ASSERT_EQ(r.status, 0) << r.output;
  auto key = import_private_key(read_file(dir / "k.pem"));
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->public_key.type, KeyType::ed25519);
  r = testsupport::run({"openssl", "pkey", "-in", (dir / "k.pem").string(), "-out", (dir / "e.pem").string(),
                        "-aes256", "-passout", "pass:xyz"});
  ASSERT_EQ(r.status, 0) << r.output;
  auto enc = import_private_key(read_file(dir / "e.pem"), "xyz");
  ASSERT_TRUE(enc) << enc.error().message;
  EXPECT_EQ(enc->public_key, key->public_key);
}

// Every byte of an encrypted file changed, one at a time, and every length
// cut: each gives an error, never a key and never a crash.
TEST(PrivateKey, TruncatedAndAlteredFilesGiveErrors) {
  for (auto cipher : {KeyCipher::none, KeyCipher::aes256_gcm, KeyCipher::aes256_ctr, KeyCipher::chacha20_poly1305}) {
    SCOPED_TRACE(static_cast<int>(cipher));
    auto key = generate_private_key(0);
    ASSERT_TRUE(key);
    std::string pass = cipher == KeyCipher::none ? "" : "pw";
    auto blob = encode_private_key(*key, pass, {cipher, 1});
    ASSERT_TRUE(blob);
    Bytes b(blob->span().begin(), blob->span().end());
    ASSERT_TRUE(decode_private_key(b, pass));
    for (std::size_t n = 0; n < b.size(); ++n) {
      auto r = decode_private_key(ByteView(b.data(), n), pass);
      ASSERT_FALSE(r) << "cut at " << n;
    }
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      Bytes c = b;
      c[i] ^= 0x01;
      auto r = decode_private_key(c, pass);
      if (r) {
        ++accepted;
        // A change that still reads can only have hit the comment.
        EXPECT_EQ(r->public_key, key->public_key) << "byte " << i;
      }
    }
    // Only the CTR mode without a MAC lets changes in the comment through; an
    // AEAD cipher catches every change to the encrypted part.
    if (cipher == KeyCipher::aes256_gcm || cipher == KeyCipher::chacha20_poly1305) {
      EXPECT_EQ(accepted, 0u);
    }
  }
  EXPECT_EQ(parse_openssh_private("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n").error().kind, KeysErrc::damaged);
  EXPECT_EQ(import_private_key("hello").error().kind, KeysErrc::invalid_encoding);
}

TEST(PrivateKey, SecurityKeyPrivateForm) {
  std::array<std::uint8_t, 32> raw{};
  raw[3] = 1;
  auto pub = security_key_public(KeyType::sk_ed25519, raw, "ssh:");
  ASSERT_TRUE(pub);
  Bytes handle(64, 0xab);
  auto k = security_key_private_key(encode_public_key(*pub), 0x01, handle);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->sk_key_handle, handle);
  auto text = encode_openssh_private(*k);
  ASSERT_TRUE(text);
  auto back = parse_openssh_private(text->view());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->public_key, *pub);
  EXPECT_EQ(back->sk_flags, 0x01);
  EXPECT_EQ(back->sk_key_handle, handle);
  EXPECT_EQ(k->sign(as_bytes("x")).error().kind, KeysErrc::no_private_key);
  EXPECT_FALSE(security_key_private_key(encode_public_key(*pub), 0, {}));
  EXPECT_FALSE(security_key_private_key(encode_public_key(*pub), 0, Bytes(1024, 1)));
  auto plain = generate_private_key(0);
  EXPECT_FALSE(security_key_private_key(encode_public_key(plain->public_key), 0, handle));
}

}  // namespace
}  // namespace korvane::keys
