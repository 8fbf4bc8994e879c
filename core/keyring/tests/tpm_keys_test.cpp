// A TPM key made on swtpm and registered in the vault signs a real sshd
// sign-in: OpenSSH's ssh reaches it through the client's own agent socket,
// which offers the vault's keys as the program does.
#include <cstddef>  // before asio

#include <atomic>

#include "core/hostbook/agent/forwarding_keys.h"
#include "core/hostbook/tests/trusted_sshd.h"
#include "core/keyring/tests/endpoint_runner.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "core/keyring/tpm_keys.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "platform-desktop/tpm/signer.h"
#include "testsupport/sshd.h"
#include "testsupport/swtpm.h"

namespace korvane::core::keyring::testing {
namespace {

namespace fs = std::filesystem;
using vault::records::ConfirmPolicy;

struct TpmSignIn : KeyringFixture {
  std::unique_ptr<kts::Swtpm> tpm;
  kts::TempDir data{"korvane-tpm-data"};
  std::atomic<int> pins_asked{0};
  std::string asked_user;  // the sign-in the last PIN question named
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<TpmKeySigner> signer;

  void SetUp() override {
    KeyringFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Swtpm::available() && kts::Sshd::available(), "swtpm and sshd");
    tpm = std::make_unique<kts::Swtpm>();
    signer = std::make_shared<TpmKeySigner>(
        place(),
        [this](const RecordId&, const std::string& user) {
          asked_user = user;
          ++pins_asked;
          std::optional<SecretString> pin;
          pin.emplace("2468");
          return pin;
        },
        [this] { return now; });
  }
  TpmPlace place() const { return {tpm->tcti(), data.path()}; }
};

TEST_F(TpmSignIn, SshdAcceptsTheTpmKeyThroughTheAgentSocket) {
  std::optional<SecretString> pin;
  pin.emplace("2468");
  auto id = run(create_tpm_key(*book, place(), "tpm key", ConfirmPolicy::timed(60), std::move(pin), 1));
  ASSERT_TRUE(id) << id.error().key;
  auto line = run(keys->public_line(*id));
  ASSERT_TRUE(line) << line.error().key;
  ASSERT_EQ(line->rfind("ecdsa-sha2-nistp256 ", 0), 0u) << *line;

  // The vault's keys as the client's own agent offers them, signing through the TPM.
  auto store = std::make_shared<hostbook::AgentKeyStore>(signer);
  hostbook::agent::KeyBook keybook{book->cell(), store, std::make_shared<hostbook::agent::KeySourceConfig>()};
  auto source = std::make_shared<hostbook::agent::LocalAgentKeySource>(
      [keybook]() -> asio::awaitable<std::optional<hostbook::agent::KeyBook>> { co_return keybook; }, "Korvane",
      [](hostbook::agent::UseAsk) -> asio::awaitable<hostbook::agent::UseAnswer> {
        co_return hostbook::agent::UseAnswer::once;
      });
  kts::TempDir sockets;
  const auto sock = sockets / "s/agent.sock";
  Endpoint ep(source, {sock, {}});
  ASSERT_EQ(ep.report().kind, EndpointReport::Kind::bound);

  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  sshd.authorize("root", *line);
  const auto fingerprint = kts::run_stdout({"ssh-keygen", "-l", "-E", "sha256", "-f", "-"}, *line + "\n");
  const auto fp = fingerprint.output.substr(fingerprint.output.find("SHA256:"), 50);
  const std::vector<std::string> ssh = {"ssh", "-F", "/dev/null", "-o", "IdentityAgent=" + sock.string(),
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                        "-o", "BatchMode=yes", "-p", std::to_string(sshd.port()),
                                        "root@127.0.0.1", "echo", "in"};
  const auto log_from = sshd.log().size();
  auto in = kts::run_stdout(ssh);
  ASSERT_EQ(in.status, 0) << in.errors << sshd.log();
  EXPECT_EQ(in.output, "in\n");
  auto log = sshd.log_once(log_from, "Accepted publickey");
  EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
  EXPECT_NE(log.find(fp.substr(0, fp.find_first_of(" \n"))), std::string::npos) << fp << "\n" << log;
  EXPECT_EQ(pins_asked, 1);
  EXPECT_EQ(asked_user, "root") << "a server the vault does not know: only the user the request signs in as";

  // Within the key's 60 seconds the PIN is not asked again; after them, or once the vault locked, it is.
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 1);
  // Once the vault trusts the server's key, ssh's session binding names the host too.
  ASSERT_TRUE(hostbook::testing::trust_sshd_host_key(*book, sshd));
  now += std::chrono::seconds(61);
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 2);
  EXPECT_EQ(asked_user, "root@[127.0.0.1]:" + std::to_string(sshd.port()));
  signer->forget_pins();
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 3);
  ep.stop();
}

TEST_F(TpmSignIn, TheKeyFileMustHoldTheKeyTheVaultNames) {
  auto a = run(create_tpm_key(*book, place(), "a", ConfirmPolicy::device_unlock(), std::nullopt, 1));
  auto b = run(create_tpm_key(*book, place(), "b", ConfirmPolicy::device_unlock(), std::nullopt, 2));
  ASSERT_TRUE(a && b);
  auto line_b = run(keys->public_line(*b));
  ASSERT_TRUE(line_b);
  auto key_b = keys::parse_public_key_line(*line_b);
  ASSERT_TRUE(key_b);
  // Any other key's file under b's name: the point differs, so nothing is signed.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tpm::key_folder(data.path()))) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    const auto id = RecordId::parse(f.stem().string());
    ASSERT_TRUE(id);
    auto signed_ = signer->sign_hardware({"tpm2", *id}, key_b->key, as_bytes(std::string_view("data")), {});
    auto other = tpm::read_key(data.path(), *id);
    ASSERT_TRUE(other);
    auto point = tpm::public_point(*other);
    ASSERT_TRUE(point);
    auto pub = keys::p256_public_key(*point);
    ASSERT_TRUE(pub);
    const bool is_b = keys::encode_public_key(*pub) == keys::encode_public_key(key_b->key);
    EXPECT_EQ(bool(signed_), is_b) << f;
    if (!is_b) {
      EXPECT_EQ(signed_.error().code, ErrorCode::key_unavailable);
    }
  }
  EXPECT_EQ(pins_asked, 0) << "a key without PIN never asks";
  EXPECT_FALSE(signer->sign_hardware({"secure_enclave", RecordId::make()}, key_b->key, {}, {}));
}

}  // namespace
}  // namespace korvane::core::keyring::testing
