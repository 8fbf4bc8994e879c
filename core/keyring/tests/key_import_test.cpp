// Key files and certificates made by ssh-keygen, imported into the vault.
#include "core/keyring/tests/keyring_fixture.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring::testing {
namespace {

struct FileCase {
  std::string label;
  std::vector<std::string> args;  // ssh-keygen's type and format options
  std::string passphrase;
};

class ImportFile : public KeyringFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImportFile, TheImportedKeyIsTheFilesKey) {
  need_keygen();
  const auto& c = GetParam();
  auto file = keygen_file(c.label, c.args, c.passphrase, "file@" + c.label);
  auto prompt = std::make_shared<ScriptedPrompt>(c.passphrase);
  auto row = run(keys->import_key(import_of(file, "from " + c.label), prompt, 1700000000000));
  ASSERT_TRUE(row) << row.error().key;
  // Asked once for an encrypted file, never for a plain one.
  EXPECT_EQ(prompt->asked.load(), c.passphrase.empty() ? 0 : 1);
  auto pub = kts::read_file(file.string() + ".pub");
  EXPECT_EQ(key_part(row->public_line), key_part(pub));
  auto l = kts::run_stdout({keygen->string(), "-l", "-E", "sha256", "-f", file.string() + ".pub"});
  EXPECT_NE(l.output.find(row->fingerprint), std::string::npos) << l.output;
  // The vault keeps a key that signs like the file's.
  auto out = export_private(row->id, c.label + ".out");
  auto y = kts::run_stdout({keygen->string(), "-y", "-f", out.string()});
  EXPECT_EQ(key_part(y.output), key_part(pub)) << y.errors;

  // The same key again, whatever its name, is refused.
  auto again = run(keys->import_key(import_of(file, "second copy"), prompt, 1700000000001));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::already_exists);
  // It names the key the vault holds, so the page can show that one.
  EXPECT_EQ(again.error().details["key_id"], row->id.to_string());
  auto rows = run(keys->key_rows(false));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportFile,
    ::testing::Values(FileCase{"ed25519_plain", {"-t", "ed25519"}, ""},
                      FileCase{"ed25519_a16", {"-t", "ed25519", "-a", "16"}, "pw"},
                      FileCase{"ed25519_a64", {"-t", "ed25519", "-a", "64"}, "pw"},
                      FileCase{"ecdsa_a16", {"-t", "ecdsa", "-b", "384", "-a", "16"}, "pw"},
                      FileCase{"rsa_a16", {"-t", "rsa", "-b", "2048", "-a", "16"}, "pw"},
                      FileCase{"rsa_pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, ""},
                      FileCase{"rsa_pem_enc", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, "pass phrase"},
                      FileCase{"ecdsa_pem", {"-t", "ecdsa", "-m", "PEM"}, ""},
                      FileCase{"ecdsa_pkcs8", {"-t", "ecdsa", "-m", "PKCS8"}, ""}),
    [](const auto& info) { return info.param.label; });

TEST_F(KeyringFixture, APassphraseThatDoesNotOpenTheFileStoresNothing) {
  need_keygen();
  auto file = keygen_file("enc", {"-t", "ed25519", "-a", "16"}, "right");
  // Asked again after each wrong one, three times in all, each saying its attempt.
  auto prompt = std::make_shared<ScriptedPrompt>("wrong");
  auto row = run(keys->import_key(import_of(file), prompt, 1));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, ErrorCode::key_unavailable);
  EXPECT_EQ(prompt->asked.load(), 3);
  EXPECT_EQ(prompt->numbers, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(prompt->last_text, "imported");
  EXPECT_TRUE(run(keys->key_rows(false))->empty());
  // A wrong one, then the right one: the key comes in on the second question.
  auto retried = std::make_shared<ScriptedPrompt>(std::vector<std::string>{"wrong", "right"});
  auto imported = run(keys->import_key(import_of(file), retried, 2));
  ASSERT_TRUE(imported) << imported.error().key;
  EXPECT_EQ(retried->numbers, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(run(keys->key_rows(false))->size(), 1u);
}

TEST_F(KeyringFixture, AnUnansweredPassphraseQuestionExpires) {
  need_keygen();
  auto file = keygen_file("enc", {"-t", "ed25519", "-a", "16"}, "pw");
  auto prompt = std::make_shared<ScriptedPrompt>(std::nullopt);
  auto row = run(keys->import_key(import_of(file), prompt, 1, std::chrono::milliseconds(50)));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().key, CodedError::prompt_expired().key);
}

TEST_F(KeyringFixture, FilesThatHoldNoUsableKeyAreRefused) {
  need_keygen();
  auto dsa_like = keygen_file("rsa1024", {"-t", "rsa", "-b", "1024"});
  struct Case {
    std::string label;
    std::string text;
    ErrorCode code;
  } cases[] = {
      {"empty", "", ErrorCode::invalid_input},
      {"garbage", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       ErrorCode::invalid_input},
      {"public line", kts::read_file(dsa_like.string() + ".pub"), ErrorCode::invalid_input},
      {"short rsa", kts::read_file(dsa_like), ErrorCode::invalid_input},
  };
  for (auto& c : cases) {
    auto row = run(keys->import_key(KeyImport{"k", vault::records::ConfirmPolicy::device_unlock(), SecretString(c.text)},
                                    nullptr, 1));
    ASSERT_FALSE(row) << c.label;
    EXPECT_EQ(row.error().code, c.code) << c.label << " " << row.error().key;
  }
  EXPECT_TRUE(run(keys->key_rows(false))->empty());
}

TEST_F(KeyringFixture, CertificatesAttachToTheirKey) {
  need_keygen();
  auto ca = keygen_file("ca", {"-t", "ed25519"});
  auto user = keygen_file("user", {"-t", "ed25519"});
  auto stranger = keygen_file("stranger", {"-t", "ecdsa"});
  auto row = run(keys->import_key(import_of(user), nullptr, 1));
  ASSERT_TRUE(row) << row.error().key;
  auto sign = [&](const std::filesystem::path& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{keygen->string(), "-q", "-s", ca.string(), "-I", "alice-id", "-n", "alice"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(key.string() + ".pub");
    EXPECT_EQ(kts::run(argv).status, 0);
    return kts::read_file(key.string() + "-cert.pub");
  };
  auto cert = sign(user);
  auto id = run(keys->import_certificate("alice cert", cert, 2));
  ASSERT_TRUE(id) << id.error().key;
  auto certs = run(keys->certificate_rows());
  ASSERT_TRUE(certs);
  ASSERT_EQ(certs->size(), 1u);
  EXPECT_EQ((*certs)[0].id, *id);
  EXPECT_EQ((*certs)[0].key_id, row->id);
  EXPECT_EQ((*certs)[0].certificate.principals, std::vector<std::string>{"alice"});
  auto ca_line = kts::read_file(ca.string() + ".pub");
  auto ca_fp = kts::run_stdout({keygen->string(), "-l", "-E", "sha256", "-f", ca.string() + ".pub"});
  EXPECT_NE(ca_fp.output.find((*certs)[0].signing_key_fingerprint), std::string::npos);

  // The same certificate with another comment is the same certificate.
  auto recommented = cert.substr(0, cert.rfind(' ')) + " other comment\n";
  auto again = run(keys->import_certificate("again", recommented, 3));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::already_exists);

  struct Bad {
    std::string label;
    std::string text;
  } bad[] = {
      {"key not in the vault", sign(stranger)},
      {"host certificate", sign(user, {"-h"})},
      {"plain key", kts::read_file(user.string() + ".pub")},
      {"tampered", [&] {
         auto t = cert;
         t[t.find(' ') + 60] ^= 1;
         return t;
       }()},
  };
  for (auto& b : bad) {
    auto r = run(keys->import_certificate("bad", b.text, 4));
    ASSERT_FALSE(r) << b.label;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input) << b.label;
  }
  EXPECT_EQ(run(keys->certificate_rows())->size(), 1u);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
