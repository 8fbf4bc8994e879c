// The keys a saved host's plan signs in with, dialled against sshd: vault
// keys with their certificates and confirm policies, keys of a software TPM
// (swtpm, driven with tpm2-tools), and security keys on a software
// authenticator (no FIDO device can exist here).
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/connect/prepare.h"
#include "core/connect/tests/refusing_ui.h"
#include "core/connect/tests/vault_key_file.h"
#include "common/crypto/ec.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/tests/trusted_sshd.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/keyring/tpm_keys.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_changes.h"
#include "core/session/transport.h"
#include "keys/private_key.h"
#include "keys/signature.h"
#include "platform-desktop/tpm/key_file.h"
#include "testsupport/ssh/software_authenticator.h"
#include "testsupport/sshd.h"
#include "testsupport/swtpm.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::connect {
namespace {

using hostbook::testing::run;
namespace kts = korvane::testsupport;

// This computer's key store over a TPM: one P-256 signing key made under the
// owner hierarchy. No resource manager sits in front of swtpm, so every
// command's transient objects are flushed after it.
class TpmKeyStore : public hostbook::Signer {
public:
  // Each step reads files left by the one before, so the order is fixed: the primary wraps the key
  // pair, the load turns the wrapped pair into key.ctx, and only then can the public half be
  // exported. ssh-keygen turns that PEM into an OpenSSH line. Failures are only recorded here, so
  // a caller must look at public_line before relying on the key.
  TpmKeyStore(const testsupport::Swtpm& tpm, std::filesystem::path dir) : env_(tpm.env()), dir_(std::move(dir)) {
    tool({"tpm2_createprimary", "-C", "o", "-g", "sha256", "-G", "ecc", "-c", path("primary.ctx")});
    tool({"tpm2_create", "-C", path("primary.ctx"), "-G", "ecc256:ecdsa-sha256", "-u", path("key.pub"), "-r",
          path("key.priv")});
    tool({"tpm2_load", "-C", path("primary.ctx"), "-u", path("key.pub"), "-r", path("key.priv"), "-c",
          path("key.ctx")});
    tool({"tpm2_readpublic", "-c", path("key.ctx"), "-f", "pem", "-o", path("key.pem")});
    auto line = kts::run_stdout({"ssh-keygen", "-i", "-m", "PKCS8", "-f", path("key.pem")});
    EXPECT_EQ(line.status, 0) << line.output;
    // The trailing newline is dropped, so the text can stand as one authorized_keys line. With no
    // newline, find gives npos and the whole output is kept.
    public_line = line.output.substr(0, line.output.find('\n'));
  }
  std::string public_line;
  // Counts finished signatures only. A failed tool run or an unreadable signature returns before
  // the increment, so a test can tell a refused use from a signed one.
  std::atomic<int> signed_{0};

  // The reference and the public key are ignored because this store holds a single key. Data and
  // signature pass through files in dir_, overwritten at each call, so two signatures at the same
  // time would mix their contents.
  Result<keys::Bytes> sign_hardware(const keys::HardwareRef&, const keys::PublicKey&, keys::ByteView data,
                                    const hostbook::HardwareUse&) override {
    testsupport::write_file(path("data"), std::string(data.begin(), data.end()));
    // tpm2_sign is given the message itself and hashes it with SHA-256, the digest that
    // ecdsa-sha2-nistp256 calls for. Hashing the data before this call would make the server
    // reject the signature.
    if (!tool({"tpm2_sign", "-c", path("key.ctx"), "-g", "sha256", "-s", "ecdsa", "-f", "plain", "-o", path("sig"),
               path("data")}))
      return fail(CodedError::internal());
    auto der = testsupport::read_file(path("sig"));
    // The tool writes the ECDSA signature as DER, while SSH carries r and s as two mpints, hence
    // the conversion before it is wrapped with the algorithm name. The view points into der, which
    // must stay alive until the call returns.
    auto inner = crypto::ecdsa_der_to_ssh(keys::ByteView(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()));
    if (!inner) return fail(CodedError::internal());
    ++signed_;
    return keys::encode_signature(keys::SignatureBlob{"ecdsa-sha2-nistp256", std::move(*inner)}, false);
  }
  // This store stands for a TPM alone. A security key that reached it would fail the dial here
  // instead of being signed for by the wrong key.
  Result<keys::Bytes> sign_security_key(const keys::PrivateKey&, keys::ByteView) override {
    return fail(CodedError::internal());
  }

private:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The flush runs even when the command failed, since a failed command may have left objects
  // loaded. Later commands still work because they load the key again from its saved context file.
  // The result tells only of the command itself; a failed flush marks the test as failed but does
  // not change what the caller sees.
  bool tool(std::vector<std::string> argv) {
    auto r = kts::run(argv, std::nullopt, env_);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    auto flushed = kts::run({"tpm2_flushcontext", "-t"}, std::nullopt, env_);
    EXPECT_EQ(flushed.status, 0) << flushed.output;
    return r.status == 0;
  }
  std::vector<std::string> env_;
  std::filesystem::path dir_;
};

// A person who answers only the question about using a key.
class KeyUseUi : public testing::RefusingUi {
public:
  // The answer is fixed for the object's life: in the cases below 1 allows the use and 0 refuses
  // it.
  explicit KeyUseUi(std::uint8_t answer) : answer_(answer) {}
  std::atomic<int> asked{0};
  void confirm(prompt::ConfirmPrompt, prompt::Reply<std::uint8_t> reply) override {
    ++asked;
    reply.send(answer_);
  }

private:
  std::uint8_t answer_;
};

// A person at a security key: types its PIN when asked, and leaves the touch
// notice open until the device is done with it.
class SecurityKeyUi : public testing::RefusingUi {
public:
  // Left empty, the PIN question is refused rather than answered with an empty PIN.
  std::optional<std::string> pin;
  std::atomic<int> pins{0}, notices{0};
  void enter_pin(prompt::PinPrompt, prompt::Reply<prompt::PinReply> reply) override {
    ++pins;
    if (pin) reply.send(prompt::PinReply{SecretString(*pin)});
    else refuse(reply);
  }
  void device_request(prompt::DevicePrompt, prompt::Reply<std::uint8_t> reply) override {
    ++notices;
    // The reply is kept and not answered, and it lives as long as this object. The lock guards the
    // list against notices that arrive on different threads.
    std::lock_guard l(m_);
    open_.push_back(std::move(reply));
  }

private:
  std::mutex m_;
  std::vector<prompt::Reply<std::uint8_t>> open_;
};

// Holds a vault behind a HostBook and the steps the tests share: store a key, save a host that
// names it, plan that host, dial the plan. The order matters, because a plan is read from the
// vault as it stands at that moment; a key or host stored later needs a new plan.
struct PlanKeysTest : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  kts::TempDir keydir{"korvane-plan-keys"};

  void SetUp() override {
    VaultFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // code below would go on with a vault that was not opened.
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
    // Recovery is confirmed while the fixture still holds the storage. The next statement moves it
    // into the book, and from then on tests reach the vault through with_vault and not through s.
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
  }
  // The key's public line as the vault lists it.
  Result<std::string> public_line(const RecordId& id) {
    // Goes through the whole deployment list for the id. A key that is not listed comes back as
    // not_found, so callers never authorize an empty line by mistake.
    return run(book->with_vault([&](const vault::storage::Storage& st) -> Result<std::string> {
      auto rows = vault::inventory::list_deployments(st);
      if (!rows) return fail(CodedError::from_vault(rows.error()));
      for (const auto& r : *rows)
        if (r.id == id) return r.public_line;
      return fail_core(ErrorCode::not_found);
    }));
  }

  RecordId store_key(const std::filesystem::path& private_file,
                     vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock()) {
    return testing::store_key_file(*book, private_file, policy);
  }

  // The certificate is a record of its own that points at the key by id, so the key has to be
  // stored first to have an id to give.
  void store_certificate(const RecordId& key, const std::filesystem::path& cert_file) {
    auto cert = vault::test_access::cert_record(key, "cert", testsupport::read_file(cert_file));
    auto r = run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
      vault::test_access::put_record(st, cert);
      return {};
    }));
    EXPECT_TRUE(r);
  }

  // A host that signs in with these vault keys, its host key already trusted.
  RecordId save_host(const testsupport::Sshd& sshd, std::vector<RecordId> key_ids) {
    // Each call makes a new host with a fresh id, even for the same server, so the cases of one
    // test do not share saved state by host. Failures use EXPECT because gtest's ASSERT macros can
    // only be used in functions that return void.
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = "box";
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(sshd.port());
    h.params.user = "root";
    h.params.key_ids = std::move(key_ids);
    // Public key is the only method allowed, so a dial whose keys all fail ends in an error and
    // cannot get in some other way.
    h.params.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
    auto saved = run(book->save_host(h, std::nullopt, {}, 1700000000000));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().key);

    // The host key is trusted before any dial. Most dials here have nobody at the screen, so a
    // question about an unknown host key could not be answered.
    auto trusted = hostbook::testing::trust_sshd_host_key(*book, sshd);
    EXPECT_TRUE(trusted) << (trusted ? "" : trusted.error().key);
    return h.id;
  }

  // Only reads the vault. The plan does not follow later changes, which is why the test of
  // invalidated keys plans the same host a second time.
  Result<DialPlan> plan(const RecordId& host) {
    return run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
  }

  // Stores what enrolment returned: public key, handle and flags. On failure the test is marked
  // failed and an empty id is returned, so the caller's plan check then stops the case.
  RecordId store_security_key(const ssh::auth::SecurityKeyRecord& rec) {
    vault::security_keys::SecurityKeyInput in;
    in.name = "fido";
    in.public_key = keys::encode_public_key(rec.public_key);
    in.key_handle = SecretBytes(rec.key_handle);
    in.flags = rec.key_flags;
    auto r = run(book->with_vault([&](vault::storage::Storage& st) -> Result<RecordId> {
      auto added = vault::security_keys::add_security_key(st, in, 1700000000000);
      if (!added) return fail(CodedError::from_vault(added.error()));
      return added->id;
    }));
    EXPECT_TRUE(r) << (r ? "" : r.error().key);
    return r ? *r : RecordId{};
  }

  // Dials the plan (without a person at the screen unless `ui` is given) as
  // often as asked: the error kind of each dial, or "" once signed in.
  std::vector<std::string> dial_times(const DialPlan& p, int times, std::shared_ptr<prompt::PromptUi> ui) {
    return dial_with(p, ConnectContext{book, std::move(ui)}, times);
  }
  // One dialer makes all the dials in turn, as a host's reconnects would, so an answer or a PIN
  // that should outlast a single dial can be tested by asking for two.
  std::vector<std::string> dial_with(const DialPlan& p, const ConnectContext& ctx, int times = 1) {
    auto dialer = plan_dialer(p, ctx);
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
      // The coroutine uses the captures of a temporary closure, which lives only to the end of
      // this statement. That is enough because run hands back the finished string within it;
      // starting the awaitable here and finishing it later would leave dangling references.
      out.push_back(run([&]() -> asio::awaitable<std::string> {
        auto d = dialer(Cancel{});
        auto t = co_await std::move(d);
        if (!t) co_return std::string(ssh::kind_name(t.error().kind));
        (*t)->close();
        co_return std::string();
      }()));
    }
    return out;
  }
  // A single dial with no person, no TPM and no security keys in its context, so only keys whose
  // private part is in the vault can sign.
  std::string dial(const DialPlan& p) { return dial_times(p, 1, nullptr).front(); }
  // A key made in the TPM at `place`, in the server's authorized_keys, and
  // the saved host that signs in with it: the host's plan.
  Result<DialPlan> tpm_key_host(const keyring::TpmPlace& place, const std::string& name,
                                vault::records::ConfirmPolicy policy, std::optional<SecretString> pin,
                                testsupport::Sshd& sshd, RecordId* made = nullptr) {
    // The key must exist before its public line can be read, and the line must be on the server
    // before the caller dials. The id is written to `made` before the planning, so it is set even
    // when the plan itself fails.
    auto id = run(keyring::create_tpm_key(*book, place, name, policy, std::move(pin), 1700000000000));
    if (!id) return fail(id.error());
    auto line = public_line(*id);
    if (!line) return fail(line.error());
    sshd.authorize("root", *line);
    if (made) *made = *id;
    return plan(save_host(sshd, {*id}));
  }
};

// In the first three cases the bare key is not in authorized_keys, so only the certificate can
// open the session. The last case turns this round: the key is authorized and the certificate is
// out of date, so a sign-in proves that the plain key was used.
TEST_F(PlanKeysTest, AVaultKeyWithACertificateSignsInWithTheCertificate) {
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  struct Case {
    // Passed on in ssh-keygen's form, start and end parted by a colon: "-5m:+1h" runs from five
    // minutes ago to an hour from now, and "20200101:20200201" ended long ago.
    std::string type, validity;
    bool key_authorized;
    std::string cert_name;  // "" when the certificate must not be offered
  };
  const Case cases[] = {
      {"ed25519", "-5m:+1h", false, "ED25519-CERT"},
      {"ecdsa", "-5m:+1h", false, "ECDSA-CERT"},
      {"rsa", "-5m:+1h", false, "RSA-CERT"},
      // Past its time the certificate stays back; the plain key still signs in.
      {"ed25519", "20200101:20200201", true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.validity);
    // The counter keeps the file names apart, user0 to user3. The type alone would not do, since
    // ed25519 appears twice.
    auto pair = testsupport::generate_key(keydir.path(), "user" + std::to_string(n++), c.type);
    if (c.key_authorized) sshd.authorize("root", pair.public_line);
    auto cert = testsupport::sign_user_certificate(sshd.ca().private_key, pair.public_key, {"root"}, c.validity);
    auto key = store_key(pair.private_key);
    store_certificate(key, cert);
    auto host = save_host(sshd, {key});

    auto p = plan(host);
    ASSERT_TRUE(p) << p.error().key;
    const auto& creds = p->hops.back().credentials;
    // A valid certificate gives two credentials, the certificate first and the bare key after it.
    // An expired one leaves just the bare key; front and back are then the same element, and both
    // checks below expect it to have no certificate.
    ASSERT_EQ(creds.size(), c.cert_name.empty() ? 1u : 2u);
    EXPECT_EQ(creds.front().certificate.has_value(), !c.cert_name.empty());
    EXPECT_FALSE(creds.back().certificate.has_value());

    // All cases share one sshd and its growing log. Remembering the length keeps an earlier case's
    // accepted line from passing for this one.
    const auto log_before = sshd.log().size();
    EXPECT_EQ(dial(*p), "") << sshd.log().substr(log_before);
    const std::string log = sshd.log_once(log_before, "Accepted publickey for root");
    const auto accepted = log.find("Accepted publickey for root");
    ASSERT_NE(accepted, std::string::npos) << log;
    // Cuts out just the accepted line. If the newline is not there yet, the length comes out far
    // too large and substr stops at the end of the text.
    const std::string line = log.substr(accepted, log.find('\n', accepted) - accepted);
    if (c.cert_name.empty()) {
      // The whole of this case's log is searched, not only the accepted line, because an expired
      // certificate must not even be offered and turned down.
      EXPECT_EQ(log.find("CERT"), std::string::npos) << log;
    } else {
      EXPECT_NE(line.find(c.cert_name), std::string::npos) << line;
    }
  }
}

// A key the user allows per use, or for a while, is asked for before it signs;
// the answer for a while holds for the host's reconnects.
TEST_F(PlanKeysTest, KeysFollowTheirConfirmPolicy) {
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  using P = vault::records::ConfirmPolicy;
  struct Case {
    std::string name;
    P policy;
    std::optional<std::uint8_t> answer;  // none: nobody at the screen
    std::vector<std::string> outcomes;   // of two dials
    int asked;
  };
  // Every use asks at both dials, so two questions, and a refusal is not remembered either: it is
  // asked again. With timed(600) the first answer covers the second dial moments later, so one
  // question. With nobody at the screen the dial ends as NeedsUser and nothing is counted.
  const Case cases[] = {
      {"once unlocked", P::device_unlock(), std::nullopt, {"", ""}, 0},
      {"every use, nobody there", P::every_use(), std::nullopt, {"NeedsUser", "NeedsUser"}, 0},
      {"every use, allowed", P::every_use(), 1, {"", ""}, 2},
      {"every use, refused", P::every_use(), 0, {"SignCancelled", "SignCancelled"}, 2},
      {"for ten minutes, allowed", P::timed(600), 1, {"", ""}, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = testsupport::generate_key(keydir.path(), "policy" + std::to_string(n++));
    sshd.authorize("root", pair.public_line);
    const auto key = store_key(pair.private_key, c.policy);
    auto host = save_host(sshd, {key});
    auto p = plan(host);
    ASSERT_TRUE(p) << p.error().key;
    auto ui = c.answer ? std::make_shared<KeyUseUi>(*c.answer) : nullptr;
    EXPECT_EQ(dial_times(*p, 2, ui), c.outcomes);
    EXPECT_EQ(ui ? ui->asked.load() : 0, c.asked);
    // Gone before the next case: this device's other keys would sign in there too.
    ASSERT_TRUE(run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
      if (auto r = vault::inventory::remove_key(st, key, 1700000000001); !r) return fail(CodedError::from_vault(r.error()));
      return {};
    })));
  }
}

// A key of this computer's TPM signs in through the key store the dial is
// given; its confirm policy holds as a vault key's does.
TEST_F(PlanKeysTest, HardwareKeysSignInThroughThisComputersKeyStore) {
  KORVANE_REQUIRE_PEER(testsupport::Swtpm::available() && kts::find_program("tpm2_sign").has_value(),
                       "swtpm, tpm2-tools");
  testsupport::Swtpm tpm;
  TpmKeyStore store(tpm, keydir.path());
  // The constructor only records its failures, so the test is stopped here when no key came out of
  // the TPM.
  ASSERT_FALSE(store.public_line.empty());
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  sshd.authorize("root", store.public_line);
  auto parsed = keys::parse_public_key_line(store.public_line);
  ASSERT_TRUE(parsed);
  // The vault record gets the same public key that the TPM holds and sshd accepts. A different one
  // would make the signature fail on the server.
  const auto blob = keys::encode_public_key(parsed->key);

  struct Case {
    std::string name;
    vault::records::ConfirmPolicy policy;
    bool store;
    std::optional<std::uint8_t> answer;
    std::string outcome;
    // Signatures expected from the store. Both failing cases expect 0: the dial must stop before
    // the TPM is used, not after.
    int signed_;
  };
  const Case cases[] = {
      {"signs", vault::records::ConfirmPolicy::device_unlock(), true, std::nullopt, "", 1},
      {"asked first", vault::records::ConfirmPolicy::every_use(), true, 1, "", 1},
      {"nobody to ask", vault::records::ConfirmPolicy::every_use(), true, std::nullopt, "NeedsUser", 0},
      {"no key store", vault::records::ConfirmPolicy::device_unlock(), false, std::nullopt, "AuthFailed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = vault::test_access::hardware_record(blob, "tpm", RecordId{});
    auto refs = run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
      // The record was made with an empty device id. It has to carry this vault's own id, because
      // a hardware key that belongs to another device is left out of the plan, as
      // KeysThatCannotSignHereAreLeftOut shows.
      rec.device_id = st.header().device_id;
      rec.confirm_policy = c.policy;
      vault::test_access::put_record(st, rec);
      // The reference is local data kept beside the record and filed under its id. TpmKeyStore
      // does not look at its text.
      vault::test_access::write_local(st, {{"hardware_key_refs", {{rec.id.to_string(), {"tpm2:" + rec.id.to_string()}}}}});
      return {};
    }));
    ASSERT_TRUE(refs);
    auto host = save_host(sshd, {rec.id});
    auto p = plan(host);
    ASSERT_TRUE(p) << p.error().key;
    ASSERT_EQ(p->hops.back().credentials.size(), 1u);

    ConnectContext ctx{book, c.answer ? std::make_shared<KeyUseUi>(*c.answer) : nullptr};
    // Sharing an empty owner gives a pointer that is not null but deletes nothing. The store is
    // declared outside the loop and so outlives every context that points at it.
    std::shared_ptr<TpmKeyStore> shared(std::shared_ptr<TpmKeyStore>{}, &store);  // the test owns it
    if (c.store) ctx.hardware = shared;
    // The counter runs on through all the cases, so only the difference is compared.
    const int before = store.signed_;
    const auto log_before = sshd.log().size();
    EXPECT_EQ(dial_with(*p, ctx).front(), c.outcome) << sshd.log().substr(log_before);
    EXPECT_EQ(store.signed_ - before, c.signed_);
    if (c.outcome.empty()) {
      EXPECT_NE(sshd.log_once(log_before, "Accepted publickey for root").find("Accepted publickey"), std::string::npos);
    }
  }
}

// The program's own TPM signer: a key made in swtpm and registered in the
// vault signs the dial's sign-in, its PIN asked once.
TEST_F(PlanKeysTest, ATpmKeyMadeHereSignsInThroughTheTpmSigner) {
  KORVANE_REQUIRE_PEER(testsupport::Swtpm::available(), "swtpm");
  testsupport::Swtpm tpm;
  // The same place is used to make the key and later to sign with it: the signer needs both the
  // same TPM and the folder where the key was put.
  const keyring::TpmPlace place{tpm.tcti(), keydir.path()};
  std::optional<SecretString> pin;
  pin.emplace("8642");
  auto id = run(keyring::create_tpm_key(*book, place, "tpm", vault::records::ConfirmPolicy::device_unlock(),
                                        std::move(pin), 1700000000000));
  ASSERT_TRUE(id) << id.error().key;
  auto line = public_line(*id);
  ASSERT_TRUE(line) << line.error().key;
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  sshd.authorize("root", *line);
  auto host = save_host(sshd, {*id});
  auto p = plan(host);
  ASSERT_TRUE(p) << p.error().key;
  int asked = 0;
  std::string target;
  // No person is given to the dial itself. A device-unlock key raises no question there, so the
  // PIN can only be asked through the signer's own prompter.
  ConnectContext ctx{book, nullptr};
  // Refers to the test's two locals instead of copying them, so they are declared before the
  // context that keeps this object. new_pin refuses, since signing with an existing key has no
  // cause to set a PIN. In confirm_use, a result that holds no PIN still allows the use.
  struct Answer final : keyring::TpmPrompter {
    int& asked;
    std::string& target;
    Answer(int& a, std::string& t) : asked(a), target(t) {}
    Result<std::optional<SecretString>> new_pin() override { return fail_core(ErrorCode::user_cancelled); }
    Result<std::optional<SecretString>> confirm_use(const keyring::TpmSignRequest& r, bool needs_pin) override {
      ++asked;
      target = r.target;
      std::optional<SecretString> answer;
      if (needs_pin) answer.emplace("8642");
      return answer;
    }
  };
  ctx.hardware = std::make_shared<keyring::TpmKeySigner>(place, std::make_shared<Answer>(asked, target));
  const auto log_before = sshd.log().size();
  // Both dials go through the same signer. The first asks for the PIN and the second must sign
  // without a question, so two sign-ins leave asked at 1.
  EXPECT_EQ(dial_with(*p, ctx, 2), (std::vector<std::string>{"", ""})) << sshd.log().substr(log_before);
  EXPECT_EQ(asked, 1) << "the PIN of a device-unlock key is kept until the vault locks";
  EXPECT_EQ(target, "root@127.0.0.1:" + std::to_string(sshd.port())) << "the PIN question names the host it signs in to";
  EXPECT_NE(sshd.log_once(log_before, "Accepted publickey for root").find("Accepted publickey"), std::string::npos);
}

// A key whose policy asks for each use is asked once, at the dial: the TPM
// then asks only the PIN of a key that has one, never a second confirmation.
TEST_F(PlanKeysTest, AUseAskedAtTheDialIsNotAskedAgainByTheTpm) {
  KORVANE_REQUIRE_PEER(testsupport::Swtpm::available(), "swtpm");
  testsupport::Swtpm tpm;
  const keyring::TpmPlace place{tpm.tcti(), keydir.path()};
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  struct Counting final : keyring::TpmPrompter {
    int pins = 0, confirmations = 0;
    Result<std::optional<SecretString>> new_pin() override { return fail_core(ErrorCode::user_cancelled); }
    Result<std::optional<SecretString>> confirm_use(const keyring::TpmSignRequest&, bool needs_pin) override {
      // Adds to exactly one of the two counters: a question that needs a PIN counts as a PIN, any
      // other as a confirmation.
      ++(needs_pin ? pins : confirmations);
      std::optional<SecretString> answer;
      if (needs_pin) answer.emplace("8642");
      return answer;
    }
  };
  struct Case {
    const char* what;
    bool pin;
    int pins;
  };
  // Without a PIN the person answers once at the dial and the TPM prompter is not called, so 0 and
  // 0. With one, the dial still asks once, and the prompter is called once more for the PIN: 1
  // PIN, 0 confirmations.
  const Case cases[] = {{"no PIN: the dial's question is all", false, 0}, {"a PIN: asked once more, for it", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SecretString> pin;
    if (c.pin) pin.emplace("8642");
    auto p = tpm_key_host(place, c.what, vault::records::ConfirmPolicy::every_use(), std::move(pin), sshd);
    ASSERT_TRUE(p) << p.error().key;
    auto ui = std::make_shared<KeyUseUi>(1);
    ConnectContext ctx{book, ui};
    auto answers = std::make_shared<Counting>();
    ctx.hardware = std::make_shared<keyring::TpmKeySigner>(place, answers);
    const auto log_before = sshd.log().size();
    EXPECT_EQ(dial_with(*p, ctx).front(), "") << sshd.log().substr(log_before);
    EXPECT_EQ(ui->asked, 1) << "the dial asks for the use";
    EXPECT_EQ(answers->confirmations, 0);
    EXPECT_EQ(answers->pins, c.pins);
    EXPECT_NE(sshd.log_once(log_before, "Accepted publickey for root").find("Accepted publickey"), std::string::npos);
  }
}

// A TPM key that can never sign again (the TPM was cleared, or its key file
// is gone) fails its sign-in and is marked invalidated in the vault: the next
// plan no longer offers it.
TEST_F(PlanKeysTest, ATpmKeyThatCanNeverSignAgainIsMarkedInvalidated) {
  KORVANE_REQUIRE_PEER(testsupport::Swtpm::available() && kts::find_program("tpm2_clear").has_value(),
                       "swtpm, tpm2-tools");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  struct Case {
    const char* what;
    // Returns void so that ASSERT can be used in the lambdas. Such a failure leaves only the
    // lambda, and the test goes on after the call.
    std::function<void(const testsupport::Swtpm&, const std::filesystem::path&)> lose;
  };
  const Case cases[] = {
      {"the TPM was cleared",
       [](const testsupport::Swtpm& tpm, const std::filesystem::path&) {
         // Clearing a TPM replaces the seed behind its owner hierarchy, so a key wrapped under the
         // old seed can no longer be loaded although its file is still there.
         auto r = kts::run({"tpm2_clear", "-c", "p"}, std::nullopt, tpm.env());
         ASSERT_EQ(r.status, 0) << r.output;
       }},
      {"its key file is gone",
       [](const testsupport::Swtpm&, const std::filesystem::path& dir) {
         for (const auto& f : std::filesystem::directory_iterator(tpm::key_folder(dir))) std::filesystem::remove(f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case destroys its TPM state or its key files, so both are made anew; only the sshd is
    // shared.
    testsupport::Swtpm tpm;
    kts::TempDir dir{"korvane-plan-keys"};
    const keyring::TpmPlace place{tpm.tcti(), dir.path()};
    RecordId key;
    auto p = tpm_key_host(place, c.what, vault::records::ConfirmPolicy::device_unlock(), std::nullopt, sshd, &key);
    ASSERT_TRUE(p) << p.error().key;
    ConnectContext ctx{book, nullptr};
    // No prompter is needed: the key has no PIN and its policy asks nothing for each use.
    ctx.hardware = std::make_shared<keyring::TpmKeySigner>(place, nullptr);
    // Without this first sign-in, the AuthFailed below could come from a faulty setup and would
    // say nothing about the lost key.
    ASSERT_EQ(dial_with(*p, ctx).front(), "") << "signs in while the key is there";

    c.lose(tpm, dir.path());
    EXPECT_EQ(dial_with(*p, ctx).front(), "AuthFailed");
    // Reads the record afresh at each call. A failed read and a missing record both come back as
    // not_found.
    auto state = [&] {
      return run(book->with_vault([&](const vault::storage::Storage& st) -> Result<vault::records::KeyState> {
        auto rec = vault::doc::get<vault::records::HardwareKey>(st.vdoc(), key);
        if (!rec || !*rec) return fail_core(ErrorCode::not_found);
        return (*rec)->state;
      }));
    };
    // The record is written beside the dial, not before it ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends when the state changes, when the record cannot be read, or after ten seconds. On a
    // timeout the key is still active, and the check below reports it.
    while (state() && *state() == vault::records::KeyState::active && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = state();
    ASSERT_TRUE(now) << now.error().key;
    EXPECT_EQ(*now, vault::records::KeyState::invalidated);
    // The host's id is taken from the first plan, since tpm_key_host does not hand it out.
    // Planning must still succeed when no key is left: the result is an empty list, not an error.
    auto again = plan(p->hops.back().host_id);
    ASSERT_TRUE(again) << again.error().key;
    EXPECT_TRUE(again->hops.back().credentials.empty()) << "an invalidated key is not offered";
  }
}

// Keys that cannot sign here are passed over; the plan keeps the host's order for the rest.
TEST_F(PlanKeysTest, KeysThatCannotSignHereAreLeftOut) {
  namespace vt = vault::test_access;
  auto first = testsupport::generate_key(keydir.path(), "first");
  auto second = testsupport::generate_key(keydir.path(), "second", "ecdsa");
  auto public_only = vt::software_record(vt::make_key(keydir, "pub"), "pub", true);
  // The random device id makes this a key of some other computer, so it cannot be used here.
  auto hardware = vt::hardware_record(vt::make_key(keydir, "hw", "ecdsa").blob, "hw", RecordId::make());
  auto sk_pub = keys::security_key_public(keys::KeyType::sk_ed25519, vault::Bytes(32, 3), "ssh:");
  ASSERT_TRUE(sk_pub);
  auto fido = vault::security_keys::new_security_key("fido", "sk-ssh-ed25519@openssh.com",
                                                     keys::encode_public_key(*sk_pub), "ssh:", 1, {}, 1000);
  // Changed to the kind that holds only the public part, so there is nothing to sign with through
  // a device.
  fido.kind = vault::records::SecurityKeyKind::security_key_public;
  auto put = run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
    vt::put_record(st, public_only);
    vt::put_record(st, hardware);
    vt::put_record(st, fido);
    return {};
  }));
  ASSERT_TRUE(put);
  // The key stored first, a, is listed last in the host below. The plan must give b and then a,
  // which shows that the order comes from the host and not from the order of storing.
  auto a = store_key(second.private_key), b = store_key(first.private_key);
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  // An id that was never stored, as when a host still names a deleted key. It must be reported as
  // unavailable and not make the plan fail.
  const auto gone = RecordId::make();
  auto host = save_host(sshd, {public_only.id, b, hardware.id, fido.id, gone, a});
  auto p = plan(host);
  ASSERT_TRUE(p) << p.error().key;
  const auto& creds = p->hops.back().credentials;
  ASSERT_EQ(creds.size(), 2u);
  EXPECT_EQ(creds[0].key_id, b.bytes());
  EXPECT_EQ(creds[1].key_id, a.bytes());
  // The ones left out are known by id, in the host's order: the sign-in names the first when nothing else was offered.
  EXPECT_EQ(p->hops.back().unavailable_keys, (std::vector<RecordId>{public_only.id, hardware.id, fido.id, gone}));
}

// Each case joins three things that must agree: the flags the key was enrolled with, the options
// sshd has for it, and what the dial's context can offer. Where one is lacking, the dial must fail
// before the device signs.
TEST_F(PlanKeysTest, SecurityKeysSignInThroughTheContextsDevices) {
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  struct Case {
    std::string name;
    keys::KeyType type;
    std::uint8_t flags;
    // Put straight in front of the key line, so a value that is not empty ends in a space. sshd
    // refuses a security key signature made without a touch unless no-touch-required is set, so
    // the cases with flags 0x00 need it.
    std::string options;  // before the key in authorized_keys
    bool devices;
    bool person;               // someone at the screen
    std::optional<std::string> pin;  // the device's PIN, and what the person types
    std::string outcome;       // "" signed in, else the error kind
    std::string log_name;
    int pins, notices;         // questions the person saw
  };
  // Flag 0x01 asks for a touch and 0x04 for the user to be verified, so 0x05 asks for both: one
  // PIN question and one touch notice.
  const Case cases[] = {
      {"ed25519", keys::KeyType::sk_ed25519, 0x00, "no-touch-required ", true, false, {}, "", "ED25519-SK", 0, 0},
      {"ecdsa", keys::KeyType::sk_ecdsa, 0x00, "no-touch-required ", true, false, {}, "", "ECDSA-SK", 0, 0},
      // A touch needs the notice shown to a person; a dial without one cannot ask.
      {"touch without a person", keys::KeyType::sk_ed25519, 0x01, "", true, false, {}, "NeedsUser", "", 0, 0},
      {"touched", keys::KeyType::sk_ed25519, 0x01, "", true, true, {}, "", "ED25519-SK", 0, 1},
      {"verified with the PIN", keys::KeyType::sk_ecdsa, 0x05, "verify-required ", true, true, "1234", "", "ECDSA-SK",
       1, 1},
      {"no devices", keys::KeyType::sk_ed25519, 0x00, "no-touch-required ", false, false, {}, "AuthFailed", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new authenticator for each case starts its count of assertions at zero and holds a single
    // device, the one enrolled on as number 0.
    auto authenticator = std::make_shared<ssh::auth::SoftwareAuthenticator>();
    authenticator->add_device("Soft key", c.pin);
    auto enrolled = authenticator->enroll(0, c.type, c.flags);
    ASSERT_TRUE(enrolled);
    sshd.authorize("root", c.options + keys::format_public_key_line(enrolled->public_key, "sk"));
    auto host = save_host(sshd, {store_security_key(*enrolled)});
    auto p = plan(host);
    ASSERT_TRUE(p) << p.error().key;
    ASSERT_EQ(p->hops.back().credentials.size(), 1u);

    const auto log_before = sshd.log().size();
    auto ui = c.person ? std::make_shared<SecurityKeyUi>() : nullptr;
    // The person types the PIN the device was set up with, so it always matches. In the touched
    // case both are empty, and no PIN question may come.
    if (ui) ui->pin = c.pin;
    ConnectContext ctx{book, ui};
    if (c.devices) ctx.security_keys = authenticator;
    EXPECT_EQ(dial_with(*p, ctx).front(), c.outcome);
    EXPECT_EQ(ui ? ui->pins.load() : 0, c.pins);
    EXPECT_EQ(ui ? ui->notices.load() : 0, c.notices);
    const std::string log = c.outcome.empty() ? sshd.log_once(log_before, "Accepted publickey for root")
                                              : sshd.log().substr(log_before);
    const auto accepted = log.find("Accepted publickey for root");
    if (c.outcome.empty()) {
      ASSERT_NE(accepted, std::string::npos) << log;
      // The search starts at the accepted line, so a key name logged earlier, when the key was
      // merely offered, does not count.
      EXPECT_NE(log.find(c.log_name, accepted), std::string::npos) << log;
    } else {
      EXPECT_EQ(accepted, std::string::npos) << log;
    }
    // A successful dial signs exactly once. A failed one must not sign at all, even where a device
    // is present but no person is there to touch it.
    EXPECT_EQ(authenticator->assertions(), c.outcome.empty() ? 1u : 0u);
  }
}

}  // namespace
}  // namespace korvane::core::connect
