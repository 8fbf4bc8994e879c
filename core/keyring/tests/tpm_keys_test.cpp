// A TPM key made on swtpm and registered in the vault signs a real sshd
// sign-in: OpenSSH's ssh reaches it through the client's own agent socket,
// which offers the vault's keys as the program does.
#include <cstddef>  // before asio

#include <atomic>
#include <functional>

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

// Answers each question as told, counting PIN questions and confirmations apart.
struct Answering final : TpmPrompter {
  // Atomic because create_tpm_key asks on the blocking pool and the signer on whatever thread
  // signs, while the test reads the counts from its own.
  std::atomic<int> pins{0}, confirmations{0};
  std::string target;  // the sign-in the last question named
  // When false, confirm_use still counts the question and then refuses it as the user would.
  bool allow = true;
  // Left empty, new_pin succeeds without a PIN and the key is made without one.
  std::optional<std::string> given;  // the new key's PIN
  std::atomic<int> new_pins{0};
  Result<std::optional<SecretString>> new_pin() override {
    ++new_pins;
    std::optional<SecretString> pin;
    if (given) pin.emplace(*given);
    return pin;
  }
  // Hands back a PIN exactly when one is needed. TpmKeySigner::sign compares the two and takes a
  // mismatch for a cancelled question, so a PIN returned for a key without one would fail the
  // signature.
  Result<std::optional<SecretString>> confirm_use(const TpmSignRequest& r, bool needs_pin) override {
    target = r.target;
    ++(needs_pin ? pins : confirmations);
    if (!allow) return fail_core(ErrorCode::user_cancelled);
    std::optional<SecretString> pin;
    if (needs_pin) pin.emplace("2468");
    return pin;
  }
};

// A software TPM, a key folder of its own and a signer on a clock the test moves. The tests share
// the vault and key list of KeyringFixture.
struct TpmSignIn : KeyringFixture {
  std::unique_ptr<kts::Swtpm> tpm;
  kts::TempDir data{"korvane-tpm-data"};
  std::shared_ptr<Answering> answers = std::make_shared<Answering>();
  // Bound to the object answers points to, so answers has to stay declared above these two and
  // must not be pointed at another object later.
  std::atomic<int>& pins_asked = answers->pins;
  std::string& asked_user = answers->target;
  // The signer's clock. Moving it changes what the check at each use sees; the timer set by
  // schedule_expiry still runs on real time, so the tests rely on the check.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<TpmKeySigner> signer;

  void SetUp() override {
    KeyringFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Swtpm::available() && kts::Sshd::available(), "swtpm and sshd");
    tpm = std::make_unique<kts::Swtpm>();
    // The lambda reads now at each call, so a later change of the field reaches the signer already
    // made.
    signer = std::make_shared<TpmKeySigner>(place(), answers, [this] { return now; });
  }
  // Reads tpm, so it can be called once SetUp has started the software TPM and not before.
  TpmPlace place() const { return {tpm->tcti(), data.path()}; }
};

// Runs the whole path: key creation, vault record, agent socket, ssh, sshd. The same ssh command
// then runs again to see when the PIN is asked anew.
TEST_F(TpmSignIn, SshdAcceptsTheTpmKeyThroughTheAgentSocket) {
  std::optional<SecretString> pin;
  pin.emplace("2468");
  // This overload takes the PIN itself, so creating the key asks answers nothing and pins_asked
  // starts at 0 for the sign-ins.
  auto id = run(create_tpm_key(*book, place(), "tpm key", ConfirmPolicy::timed(60), std::move(pin), 1));
  ASSERT_TRUE(id) << id.error().key;
  auto line = run(keys->public_line(*id));
  ASSERT_TRUE(line) << line.error().key;
  // rfind with position 0 finds a match at the start alone, which makes it a prefix test.
  ASSERT_EQ(line->rfind("ecdsa-sha2-nistp256 ", 0), 0u) << *line;

  // The vault's keys as the client's own agent offers them, signing through the TPM.
  auto store = std::make_shared<hostbook::AgentKeyStore>(signer);
  hostbook::agent::KeyBook keybook{book->cell(), store, std::make_shared<hostbook::agent::KeySourceConfig>()};
  auto source = std::make_shared<hostbook::agent::LocalAgentKeySource>(
      [keybook]() -> asio::awaitable<std::optional<hostbook::agent::KeyBook>> { co_return keybook; }, "Korvane",
      [](hostbook::agent::UseAsk) -> asio::awaitable<hostbook::agent::UseAnswer> {
        // The agent's own question is answered here without the user, so pins_asked counts nothing
        // but the signer's PIN questions.
        co_return hostbook::agent::UseAnswer::once;
      });
  kts::TempDir sockets;
  const auto sock = sockets / "s/agent.sock";
  Endpoint ep(source, {sock, {}});
  ASSERT_EQ(ep.report().kind, EndpointReport::Kind::bound);

  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  sshd.authorize("root", *line);
  const auto fingerprint = kts::run_stdout({"ssh-keygen", "-l", "-E", "sha256", "-f", "-"}, *line + "\n");
  // A SHA-256 hash is 43 base64 characters without padding, and with the 7 of "SHA256:" that makes
  // 50.
  const auto fp = fingerprint.output.substr(fingerprint.output.find("SHA256:"), 50);
  // /dev/null as config keeps the user's own ssh settings out, and BatchMode stops ssh from asking
  // anything itself, so a failed key ends in an error and not in a hanging prompt.
  const std::vector<std::string> ssh = {"ssh", "-F", "/dev/null", "-o", "IdentityAgent=" + sock.string(),
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                        "-o", "BatchMode=yes", "-p", std::to_string(sshd.port()),
                                        "root@127.0.0.1", "echo", "in"};
  // The log's length before the sign-in, so that the search below starts behind whatever sshd
  // wrote while starting.
  const auto log_from = sshd.log().size();
  auto in = kts::run_stdout(ssh);
  ASSERT_EQ(in.status, 0) << in.errors << sshd.log();
  EXPECT_EQ(in.output, "in\n");
  auto log = sshd.log_once(log_from, "Accepted publickey");
  EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
  // An accepted key is not enough: the log must name the fingerprint of the TPM key and not of
  // some other key ssh may have tried.
  EXPECT_NE(log.find(fp.substr(0, fp.find_first_of(" \n"))), std::string::npos) << fp << "\n" << log;
  EXPECT_EQ(pins_asked, 1);
  // A server the vault does not know: the one ssh dialled, as its socket says.
  EXPECT_EQ(asked_user, "root@[127.0.0.1]:" + std::to_string(sshd.port()));

  // Within the key's 60 seconds the PIN is not asked again; after them, or once the vault locked, it is.
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 1);
  // Trusted by the vault now: the same server named.
  ASSERT_TRUE(hostbook::testing::trust_sshd_host_key(*book, sshd));
  // The confirmation runs to 60 seconds after the first signature, so 61 is past it and the next
  // sign-in asks again.
  now += std::chrono::seconds(61);
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 2);
  EXPECT_EQ(asked_user, "root@[127.0.0.1]:" + std::to_string(sshd.port()));
  // What program_tpm_signer hooks to the vault lock. The clock stands still here, so the third
  // question comes from the lock and not from the time.
  signer->forget_pins();
  ASSERT_EQ(kts::run_stdout(ssh).status, 0);
  EXPECT_EQ(pins_asked, 3);
  ep.stop();
}

// What one signature asks of the user, for each policy with and without a
// PIN: "sign" a plain signature, "fresh" one asking a fresh confirmation,
// "asked" one the caller has asked the user for, "later" the clock past a
// timed key's seconds, "lock" the vault locking.
TEST_F(TpmSignIn, EachPolicyConfirmsAsItSays) {
  struct Case {
    const char* what;
    ConfirmPolicy policy;
    bool pin;
    std::vector<std::string> steps;
    // Totals over all steps of the case, not per step.
    int pins, confirmations;
  };
  const std::vector<std::string> twice{"sign", "sign"};
  // Traced for the timed key without PIN: the first "sign" asks (1), the second is covered,
  // "later" moves the clock 61 seconds so the next "sign" asks (2), and "fresh" asks although one
  // is remembered (3). A device unlock key without PIN asks nothing even for "fresh", because sign
  // returns before it looks at confirmations.
  const Case cases[] = {
      {"every use, PIN: each time", ConfirmPolicy::every_use(), true, twice, 2, 0},
      {"every use, no PIN: each time, without PIN", ConfirmPolicy::every_use(), false, twice, 0, 2},
      {"device unlock, no PIN: never", ConfirmPolicy::device_unlock(), false, {"sign", "fresh", "lock", "sign"}, 0, 0},
      {"device unlock, PIN: once until the lock", ConfirmPolicy::device_unlock(), true,
       {"sign", "sign", "lock", "sign", "sign"}, 2, 0},
      {"a fresh one asks and takes the remembered one's place", ConfirmPolicy::device_unlock(), true,
       {"sign", "fresh", "sign"}, 2, 0},
      {"every use, no PIN, asked by the caller: nothing more", ConfirmPolicy::every_use(), false,
       {"asked", "asked"}, 0, 0},
      {"every use, PIN, asked by the caller: the PIN each time", ConfirmPolicy::every_use(), true,
       {"asked", "asked"}, 2, 0},
      {"timed, PIN: again after its seconds", ConfirmPolicy::timed(60), true, {"sign", "sign", "later", "sign"}, 2, 0},
      {"timed, no PIN: again after its seconds", ConfirmPolicy::timed(60), false,
       {"sign", "sign", "later", "sign", "fresh"}, 0, 3},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the one file found in it must be the key just made.
    kts::TempDir dir{"korvane-tpm-policy"};
    const TpmPlace where{tpm->tcti(), dir.path()};
    // Decides whether the new key has a PIN: answers is used for making the key, and another
    // prompter below for signing.
    answers->given = c.pin ? std::optional<std::string>("2468") : std::nullopt;
    auto made = run(create_tpm_key(*book, where, c.what, c.policy, answers, 1));
    ASSERT_TRUE(made) << c.what << ": " << made.error().key;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(tpm::key_folder(dir.path()))) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << c.what;
    // The key file is named after the TPM key's id. That is not the id in made, which names the
    // vault record, and the signer needs the file's.
    const auto tpm_id = RecordId::parse(files[0].stem().string());
    ASSERT_TRUE(tpm_id) << c.what;
    auto line = run(keys->public_line(*made));
    ASSERT_TRUE(line) << c.what;
    auto key = keys::parse_public_key_line(*line);
    ASSERT_TRUE(key) << c.what;

    // A prompter and signer of the case's own: the counts begin at 0 and no confirmation is
    // carried over from the case before.
    auto one = std::make_shared<Answering>();
    TpmKeySigner signs(where, one, [this] { return now; });
    for (const auto& step : c.steps) {
      if (step == "later") {
        // The clock is shared by all cases and stays moved. That changes nothing for later ones,
        // since they start with nothing remembered.
        now += std::chrono::seconds(61);
        continue;
      }
      if (step == "lock") {
        signs.forget_pins();
        continue;
      }
      TpmSignRequest r;
      // Has to equal the policy written in the key file, or the signer refuses with
      // key_unavailable before any question.
      r.policy = tpm_policy(c.policy);
      r.expected_fingerprint = keys::fingerprint(key->key);
      r.fresh_confirmation = step == "fresh";
      r.confirmed = step == "asked";
      r.key = *tpm_id;
      r.target = "root@example:22";
      auto signature = signs.sign(as_bytes(std::string_view("data")), std::move(r));
      ASSERT_TRUE(signature) << c.what << ", " << step << ": " << signature.error().key;
    }
    EXPECT_EQ(one->pins, c.pins) << c.what;
    EXPECT_EQ(one->confirmations, c.confirmations) << c.what;
    // target is written when a question is put, so a case that asks nothing leaves it empty.
    if (one->pins + one->confirmations > 0) {
      EXPECT_EQ(one->target, "root@example:22") << c.what;
    }
  }
}

// What refuses a signature before or instead of the question, and that a
// refusal leaves nothing remembered.
TEST_F(TpmSignIn, ARefusedSignatureRemembersNothing) {
  answers->given = "2468";
  auto made = run(create_tpm_key(*book, place(), "timed", ConfirmPolicy::timed(60), answers, 1));
  ASSERT_TRUE(made) << made.error().key;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tpm::key_folder(data.path()))) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const auto tpm_id = RecordId::parse(files[0].stem().string());
  ASSERT_TRUE(tpm_id);
  auto line = run(keys->public_line(*made));
  ASSERT_TRUE(line);
  auto key = keys::parse_public_key_line(*line);
  ASSERT_TRUE(key);
  // A request that matches the key file in every checked point, so that each case below fails for
  // the one thing it changes.
  const auto request = [&] {
    TpmSignRequest r;
    r.policy = tpm_policy(ConfirmPolicy::timed(60));
    r.expected_fingerprint = keys::fingerprint(key->key);
    r.key = *tpm_id;
    return r;
  };
  const auto sign = [&](TpmSignRequest r) { return signer->sign(as_bytes(std::string_view("data")), std::move(r)); };
  struct Case {
    const char* what;
    std::function<void(TpmSignRequest&)> change;
    ErrorCode code;
    int pins;  // asked by then
  };
  const Case cases[] = {
      {"another policy than the key file's", [](TpmSignRequest& r) { r.policy = tpm_policy(ConfirmPolicy::timed(61)); },
       ErrorCode::key_unavailable, 0},
      {"another key's fingerprint", [](TpmSignRequest& r) { r.expected_fingerprint = "SHA256:other"; },
       ErrorCode::key_unavailable, 0},
      {"already cancelled", [](TpmSignRequest& r) { r.cancel.cancel(); }, ErrorCode::user_cancelled, 0},
      {"no question allowed", [](TpmSignRequest& r) { r.may_prompt = false; }, ErrorCode::key_unavailable, 0},
      {"the user declines", [&](TpmSignRequest&) { answers->allow = false; }, ErrorCode::user_cancelled, 1},
  };
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    auto refused = sign(std::move(r));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().code, c.code) << c.what;
    // The count runs on through the cases. The first four are refused before the question and
    // leave it at 0; the declined one is the first to reach it.
    EXPECT_EQ(pins_asked, c.pins) << c.what;
  }
  // Nothing was remembered: the next use asks, and then it is remembered.
  answers->allow = true;
  ASSERT_TRUE(sign(request()));
  ASSERT_TRUE(sign(request()));
  // One question was the declined one and one belongs to the first signature here; the second
  // signature uses the PIN just remembered.
  EXPECT_EQ(pins_asked, 2);
  auto quiet = request();
  // Forbidding questions refuses a signature when one would be needed, and at this point none is.
  quiet.may_prompt = false;
  EXPECT_TRUE(sign(std::move(quiet))) << "a remembered confirmation needs no question";
  // A file's signature through the agent's path is confirmed afresh; a sign-in is not.
  Bytes sshsig{'S', 'S', 'H', 'S', 'I', 'G', 0, 0, 0, 1};
  // No target and not confirmed by the caller, so sign_hardware has to work out from the data
  // alone whether to ask afresh.
  const hostbook::HardwareUse use{ConfirmPolicy::timed(60), {}, "timed", false};
  ASSERT_TRUE(signer->sign_hardware({"tpm2", *tpm_id}, key->key, sshsig, use));
  EXPECT_EQ(pins_asked, 3);
  ASSERT_TRUE(signer->sign_hardware({"tpm2", *tpm_id}, key->key, as_bytes(std::string_view("data")), use));
  // The fresh confirmation was itself remembered, so data that is no file signature goes through
  // without a fourth question.
  EXPECT_EQ(pins_asked, 3);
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
    // Each file's id is paired with b's public key. The signer compares the fingerprint of the
    // point in the file with that of b, so one of the two must fail.
    auto signed_ = signer->sign_hardware({"tpm2", *id}, key_b->key, as_bytes(std::string_view("data")),
                                         {ConfirmPolicy::device_unlock(), {}, {}, false});
    auto other = tpm::read_key(data.path(), *id);
    ASSERT_TRUE(other);
    auto point = tpm::public_point(*other);
    ASSERT_TRUE(point);
    auto pub = keys::p256_public_key(*point);
    ASSERT_TRUE(pub);
    // The folder gives its files in no set order, so which one is b's is worked out from the point
    // each file holds.
    const bool is_b = keys::encode_public_key(*pub) == keys::encode_public_key(key_b->key);
    EXPECT_EQ(bool(signed_), is_b) << f;
    if (!is_b) {
      EXPECT_EQ(signed_.error().code, ErrorCode::key_unavailable);
    }
  }
  EXPECT_EQ(pins_asked, 0) << "a key without PIN never asks";
  // Another backend is refused before the key or the id is looked at, so a made-up id is enough
  // here.
  EXPECT_FALSE(signer->sign_hardware({"secure_enclave", RecordId::make()}, key_b->key, {}, {}));
}

// A name or policy the vault refuses is refused before the PIN question and
// before the TPM makes anything; a good one then asks and is made.
TEST_F(TpmSignIn, ARefusedNameOrPolicyAsksNoPinAndMakesNoKey) {
  struct Case {
    const char* what;
    std::string name;
    ConfirmPolicy policy;
  };
  // 29 seconds is refused and 30 is accepted at the end of the test, which pins the lower bound
  // from both sides.
  const std::vector<Case> cases = {
      {"empty name", "", ConfirmPolicy::device_unlock()},
      {"blank name", "   ", ConfirmPolicy::device_unlock()},
      {"name of 129 characters", std::string(129, 'n'), ConfirmPolicy::device_unlock()},
      {"timed 29 s", "office", ConfirmPolicy::timed(29)},
      {"timed 3601 s", "office", ConfirmPolicy::timed(3601)},
  };
  answers->given = "2468";
  for (const auto& c : cases) {
    auto made = run(create_tpm_key(*book, place(), c.name, c.policy, answers, 1));
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error().code, ErrorCode::invalid_input) << c.what;
    EXPECT_EQ(answers->new_pins, 0) << c.what << ": a PIN asked for a key that is refused";
  }
  // Nothing was made, so the folder may not exist at all; either state counts as no key.
  const auto folder = tpm::key_folder(data.path());
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "the TPM made a key for a refused request";
  auto made = run(create_tpm_key(*book, place(), "office", ConfirmPolicy::timed(30), answers, 1));
  ASSERT_TRUE(made) << made.error().key;
  EXPECT_EQ(answers->new_pins, 1);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
