// Enrolling security keys on the software authenticator (real credentials)
// and on the test-only libfido2 stand-in (PIN answers scripted), into a real
// vault.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <filesystem>
#include <variant>

#include "common/text.h"
#include "core/keyring/fido_driver.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "core/keyring/security_key_enrol.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "vault/doc/records_access.h"
#include "testsupport/ssh/software_authenticator.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::core::keyring::testing {
namespace {

namespace fs = std::filesystem;

// Runs security key enrolment, registration and resident key loading against a real vault,
// checking both the outcome returned and the records left behind. The fixture plays the user: the
// questions it builds answer PIN prompts, hold the touch notice open and count both, while the
// vault's rows are read back to see what was stored. Tests hand those questions to the enrolment
// or loading call together with a driver, which is a software authenticator, the scripted library,
// or a small class with one fixed reaction. The counters carry over between runs in one test, so
// the PIN count must be zeroed before a further run that asks for a PIN.
struct Enrol : KeyringFixture {
  std::atomic<int> pins{0}, touches{0};
  // The PIN given at each prompt. Resetting it makes the handler return an empty optional, which
  // enrolment and loading report as user_cancelled.
  std::optional<std::string> answer = "2468";
  // Both handlers capture the fixture by pointer, so the returned questions must not outlive the
  // test. Each call builds a new set, which lets a test replace one handler without touching the
  // others.
  EnrolQuestions questions() {
    EnrolQuestions q;
    q.pin = [this](std::string, std::uint32_t attempt,
                   std::optional<std::uint32_t>) -> asio::awaitable<std::optional<SecretString>> {
      ++pins;
      // Attempts count from 1 in each run. The counter is raised first, so the first question
      // compares 1 with 1 and the third 3 with 3; a count left from an earlier run fails here.
      EXPECT_EQ(attempt, std::uint32_t(pins.load()));
      std::optional<SecretString> pin;
      if (answer) pin.emplace(*answer);
      co_return pin;
    };
    // The notice stays until the device has answered (the wait is dropped then).
    q.touch = [this](std::string) -> asio::awaitable<void> {
      ++touches;
      // An hour stands for "never answered". If this coroutine returned early, the enrolment would
      // take it as the user dismissing the notice and cancel the device.
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      // as_tuple hands the wait's error back as a value, so dropping the notice does not throw
      // operation_aborted out of the coroutine.
      auto [e] = co_await forever.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      (void)e;
    };
    return q;
  }
  // A vault that cannot be read also yields an empty list, but it fails the expectation first, so
  // a check that nothing was stored cannot pass because of a read error.
  std::vector<vault::security_keys::SecurityKeyRow> stored() {
    auto rows = on_vault([](vault::storage::Storage& s) -> Result<std::vector<vault::security_keys::SecurityKeyRow>> {
      auto r = vault::security_keys::list_security_keys(s);
      if (!r) return fail(CodedError::from_vault(r.error()));
      return std::move(*r);
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<vault::security_keys::SecurityKeyRow>{};
  }
};

TEST_F(Enrol, ACredentialMadeOnTheKeyIsStoredWithItsFlags) {
  auto soft = std::make_shared<ssh::auth::SoftwareAuthenticator>();
  soft->add_device("Soft Key");
  struct Case {
    const char* name;
    SecurityKeyOptions options;
    const char* type;
    // The expected bits add up: 0x01 for touch, 0x04 for verification, 0x20 for resident. A
    // resident key with touch is 0x20 + 0x01 = 0x21, verification with touch 0x04 + 0x01 = 0x05,
    // and no touch alone leaves 0x00.
    std::uint8_t flags;
    int touches;
  };
  // The four booleans are, in order, Ed25519 rather than ECDSA, resident, verification required,
  // and no touch. They are positional, so a change in the order of the options' fields silently
  // changes what these cases ask for.
  const Case cases[] = {
      {"ed25519", {true, false, false, false}, "sk-ssh-ed25519@openssh.com", 0x01, 1},
      {"ecdsa, resident", {false, true, false, false}, "sk-ecdsa-sha2-nistp256@openssh.com", 0x21, 1},
      {"no touch", {true, false, false, true}, "sk-ssh-ed25519@openssh.com", 0x00, 0},
      {"verification", {true, false, true, false}, "sk-ssh-ed25519@openssh.com", 0x05, 1},
  };
  for (const auto& c : cases) {
    touches = 0;
    pins = 0;
    auto id = run(enroll_security_key(*book, soft, c.name, "ssh:", c.options, questions(), 1700000000000));
    ASSERT_TRUE(id) << c.name << ": " << id.error().key;
    auto rows = stored();
    // Looked up by the returned id, because all cases store into the same vault and the rows of
    // earlier ones are still there.
    auto row = std::ranges::find_if(rows, [&](const auto& r) { return r.id == *id; });
    ASSERT_NE(row, rows.end()) << c.name;
    EXPECT_EQ(row->flags, c.flags) << c.name;
    auto key = keys::decode_public_key(row->public_key);
    ASSERT_TRUE(key) << c.name;
    // The public line starts with the key type. It is cut to the expected type's length, since the
    // key data after it differs on each run.
    EXPECT_EQ(keys::format_public_key_line(*key).substr(0, std::string(c.type).size()), c.type) << c.name;
    EXPECT_EQ(touches, c.touches) << c.name;
    EXPECT_EQ(pins, c.options.verify_required ? 1 : 0) << c.name << ": the PIN is asked only when verification is";
  }
  // Refused before any device is asked.
  EXPECT_EQ(run(enroll_security_key(*book, soft, "x", "web:", {}, questions(), 1)).error().code,
            ErrorCode::invalid_input);
  EXPECT_EQ(run(enroll_security_key(*book, soft, "", "ssh:", {}, questions(), 1)).error().code,
            ErrorCode::invalid_input);
  // A name is judged as it is stored: trimmed, by characters, not bytes.
  struct Named {
    std::string name;
    bool made;
  };
  std::string umlauts;
  // Each of these letters takes two bytes in UTF-8, so 128 of them make 256 bytes. A limit counted
  // in bytes would refuse this name.
  for (int i = 0; i < 128; ++i) umlauts += "\xc3\xbc";
  // The limit is 128 characters after trimming. 128 letters with two spaces on either side are 132
  // bytes and pass, 129 letters are refused, and a name of blanks trims to nothing and is refused
  // too.
  const std::vector<Named> names = {
      {"   ", false},
      {umlauts, true},
      {"  " + std::string(128, 'k') + "  ", true},
      {umlauts + "\xc3\xbc", false},
      {std::string(129, 'k'), false},
  };
  for (const auto& n : names) {
    touches = 0;
    auto id = run(enroll_security_key(*book, soft, n.name, "ssh:", {true, false, false, false}, questions(), 1));
    ASSERT_EQ(bool(id), n.made) << n.name.size() << " bytes";
    if (!id) {
      EXPECT_EQ(id.error().code, ErrorCode::invalid_input);
      EXPECT_EQ(touches, 0) << "a refused name asks for no touch";
      continue;
    }
    auto rows = stored();
    auto row = std::ranges::find_if(rows, [&](const auto& r) { return r.id == *id; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->name, std::string(text::trim(n.name)));
  }
  // No device is added here. Name and application are valid, so the call gets as far as looking
  // for a device and fails there.
  auto none = std::make_shared<ssh::auth::SoftwareAuthenticator>();
  EXPECT_EQ(run(enroll_security_key(*book, none, "x", "ssh:", {}, questions(), 1)).error().key, "fido.no_device");
}

// The PIN the device refuses is asked again, three times in all.
TEST_F(Enrol, AWrongPinIsAskedAgainThreeTimesAtMost) {
  const fs::path lib = fido::testing::stub_library();
  auto library = fido::load_library_from(lib);
  ASSERT_TRUE(library);
  // These pointers lead to the scripted library's own variables: what a test writes through them
  // is what the driver gets as the device's answer. That is why the result is set back to 0 at the
  // end.
  auto* devices = fido::testing::stub_value<fido::testing::StubDevice>(lib, "korvane_stub_devices");
  auto* count = fido::testing::stub_value<int>(lib, "korvane_stub_device_count");
  auto* cred = fido::testing::stub_value<fido::testing::StubCredential>(lib, "korvane_stub_cred");
  // The member's address is taken only if the symbol was found, so a missing one ends in the
  // assertion below instead of a null access.
  int* result = cred ? &cred->result : nullptr;
  ASSERT_TRUE(devices && count && result);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  *result = 0x31;  // FIDO_ERR_PIN_INVALID
  // The scripted result stays the same for all attempts, so each PIN is refused and the third
  // refusal is returned. Verification, the third option, is what makes the enrolment ask for a PIN
  // at all.
  auto r = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", {true, false, true, false},
                                   questions(), 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::device_pin_rejected);
  EXPECT_EQ(pins, 3);
  EXPECT_TRUE(stored().empty());
  // The user who declines ends it at once.
  pins = 0;
  answer.reset();
  // The library would still refuse any PIN. One question and user_cancelled therefore show that a
  // declined prompt leaves the retry loop and is not counted as a wrong PIN.
  auto declined = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", {true, false, true, false},
                                          questions(), 1));
  EXPECT_EQ(declined.error().code, ErrorCode::user_cancelled);
  EXPECT_EQ(pins, 1);
  *result = 0;
}

// A credential handed to the store: names and labels trimmed, a label over
// 128 characters dropped (not refused), a blank name refused by the store,
// and a key that is no security key refused as a broken document.
TEST_F(Enrol, RegisteringTrimsAndJudgesNamesAndLabels) {
  // Makes a security key without a device: the public half comes from a freshly generated ordinary
  // key of the matching curve, and its private half is dropped. The handle is arbitrary, as
  // nothing here signs with it.
  auto credential = [](keys::KeyType type) {
    // The 32 zero bytes only fill the field; both branches below replace them with a real public
    // key.
    keys::SecurityKeyCredential c{type, Bytes(32, 0), "ssh:", Bytes{1, 2, 3}};
    if (type == keys::KeyType::sk_ecdsa) {
      auto p256 = keys::generate_private_key(keys::KeyType::ecdsa_p256);
      EXPECT_TRUE(p256);
      c.public_key = p256->public_key.ec_point;
    } else {
      auto ed = keys::generate_private_key(keys::KeyType::ed25519);
      EXPECT_TRUE(ed);
      c.public_key = ed->public_key.ed25519;
    }
    auto key = keys::security_key_from_parts(c, 0x21);
    EXPECT_TRUE(key);
    return std::move(*key);
  };
  // Counts copies, not bytes: 128 copies of a two-byte letter are 128 characters but 256 bytes,
  // which puts the label exactly on the limit.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    keys::KeyType type;
    std::string name, label;
    // The two are read differently. No stored name means the whole registration is refused; a
    // stored name without a stored label means the key is kept and its label left out.
    std::optional<std::string> stored_name, stored_label;  // none: refused
    std::string refusal;
  };
  const Case cases[] = {
      {"trimmed", keys::KeyType::sk_ed25519, "  yubi  ", "\t Soft Key ", "yubi", "Soft Key", ""},
      {"128-character label", keys::KeyType::sk_ecdsa, "a", repeat("\u00e4", 128), "a", repeat("\u00e4", 128), ""},
      {"129-character label dropped", keys::KeyType::sk_ed25519, "b", repeat("\u00e4", 129), "b", std::nullopt, ""},
      {"blank label", keys::KeyType::sk_ed25519, "c", "   ", "c", std::nullopt, ""},
      {"blank name", keys::KeyType::sk_ed25519, "   ", "label", std::nullopt, std::nullopt, "invalid name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = credential(c.type);
    // The record stored, or the store's refusal in its words.
    using Outcome = std::variant<vault::records::FidoRecord, std::string>;
    auto r = on_vault([&](vault::storage::Storage& s) -> Result<Outcome> {
      auto added = register_security_key(s, key, c.name, c.label, 1000);
      // The refusal is returned as a successful outcome carrying its text. Returned as a failure
      // it would end in the assertion on r, and the wording could not be compared.
      if (!added) return Outcome(added.error().display());
      // Reads the record back from the vault document, so the checks below judge what was written
      // and not what the registration returned.
      auto rec = vault::doc::get<vault::records::FidoRecord>(s.vdoc(), added->id);
      // Two things can go wrong: the read itself fails, or it succeeds and finds no record under
      // the id.
      if (!rec || !*rec) return fail(CodedError::internal());
      return Outcome(std::move(**rec));
    });
    ASSERT_TRUE(r) << r.error().key;
    if (!c.stored_name) {
      ASSERT_TRUE(std::holds_alternative<std::string>(*r));
      EXPECT_EQ(std::get<std::string>(*r), c.refusal);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<vault::records::FidoRecord>(*r)) << std::get<std::string>(*r);
    const auto& rec = std::get<vault::records::FidoRecord>(*r);
    EXPECT_EQ(rec.name, *c.stored_name);
    // Compares two optionals, so a dropped label has to be absent; an empty string in its place
    // would fail.
    EXPECT_EQ(rec.authenticator_label, c.stored_label);
    EXPECT_EQ(rec.flags, 0x21);
  }
  // An ordinary key is no security key.
  auto plain = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(plain);
  auto refused = on_vault([&](vault::storage::Storage& s) -> Result<std::string> {
    auto added = register_security_key(s, *plain, "plain", "", 1000);
    // Both results become text, so if the key were accepted the comparison below would fail
    // showing "stored".
    return added ? std::string("stored") : added.error().display();
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "the stored vault document is invalid");
}

}  // namespace
}  // namespace korvane::core::keyring::testing

namespace korvane::core::keyring::testing {
namespace {

// The scripted stand-in loaded, and the parts of its state these tests set.
struct ScriptedDevice {
  // Tests unpack this with structured bindings, which go by position. Adding, removing or moving a
  // member means changing those bindings in step; two int pointers swapped would still compile.
  struct Parts {
    std::shared_ptr<fido::Fido2Library> library;
    fido::testing::StubDevice* devices;
    int* count;
    fido::testing::StubResident* residents;
    int* resident_count;
    fido::testing::StubCredential* cred;
    int* rp_result;
  };
  Parts parts;
  // Looking up a symbol may leave a null pointer, so a test asserts ready() before using any part.
  // Nothing is restored on destruction: tests set the counts and results they changed back to 0
  // themselves.
  ScriptedDevice() {
    const fs::path lib = fido::testing::stub_library();
    parts.library = fido::load_library_from(lib);
    parts.devices = fido::testing::stub_value<fido::testing::StubDevice>(lib, "korvane_stub_devices");
    parts.count = fido::testing::stub_value<int>(lib, "korvane_stub_device_count");
    parts.residents = fido::testing::stub_value<fido::testing::StubResident>(lib, "korvane_stub_residents");
    parts.resident_count = fido::testing::stub_value<int>(lib, "korvane_stub_resident_count");
    parts.cred = fido::testing::stub_value<fido::testing::StubCredential>(lib, "korvane_stub_cred");
    parts.rp_result = fido::testing::stub_value<int>(lib, "korvane_stub_rp_result");
  }
  bool ready() const {
    return parts.library && parts.devices && parts.count && parts.residents && parts.resident_count && parts.cred &&
           parts.rp_result;
  }
};

// While the recovery words await their check the store would refuse the
// key: the device is never asked to make one.
TEST_F(Enrol, NoDeviceIsAskedWhileTheRecoveryKeyAwaitsItsCheck) {
  auto soft = std::make_shared<ssh::auth::SoftwareAuthenticator>();
  soft->add_device("Soft Key");
  // Puts the vault into the state of unconfirmed recovery words directly, through test access,
  // without going through the real setup steps.
  ASSERT_TRUE(on_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
    vault::test_access::inside(st).device_keys.recovery.emplace();
    return {};
  }));
  auto r = run(enroll_security_key(*book, soft, "key", "ssh:", {}, questions(), 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "vault.recovery_unconfirmed");
  EXPECT_EQ(r.error().code, ErrorCode::permission_denied);
  EXPECT_EQ(touches, 0);
  // The error alone would not show when the refusal came. A key made first and refused by the
  // vault afterwards would remain on the device with no record of it, so the device's own list is
  // checked.
  EXPECT_TRUE(soft->with_device(0, [](auto& d) { return d.credentials.empty(); }));
}

// The user who dismisses the touch notice while the device waits cancels the
// device's work: nothing is stored, and the enrolment says the user cancelled.
TEST_F(Enrol, ADismissedTouchCancelsTheDevice) {
  // A device that waits for a touch until it is cancelled.
  using SecurityKeyError = keys::SecurityKeyError;
  // Creation blocks its thread until cancel() is called from another one. If the enrolment did not
  // cancel the device after the notice is dismissed, this test would hang instead of failing.
  struct Waiting final : ssh::auth::SecurityKeyDriver {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    Expected<std::vector<ssh::auth::SecurityKeyDevice>, SecurityKeyError> list_devices() override {
      return std::vector<ssh::auth::SecurityKeyDevice>{{"/dev/waiting", "Waiting Key"}};
    }
    Expected<ssh::auth::MadeCredential, SecurityKeyError> make_credential(
        const ssh::auth::SecurityKeyDevice&, const ssh::auth::MakeCredentialRequest&) override {
      std::unique_lock l(m);
      // The wait tests the flag before sleeping, so a cancel that arrives before the wait begins
      // is not lost.
      cv.wait(l, [&] { return cancelled; });
      return std::unexpected(SecurityKeyError::of(SecurityKeyError::cancelled));
    }
    Expected<ssh::auth::Assertion, SecurityKeyError> get_assertion(const ssh::auth::SecurityKeyDevice&,
                                                                   const ssh::auth::AssertionRequest&) override {
      return std::unexpected(SecurityKeyError::of(SecurityKeyError::unsupported));
    }
    Expected<std::vector<ssh::auth::MadeCredential>, SecurityKeyError> list_resident(
        const ssh::auth::SecurityKeyDevice&, const SecretString&) override {
      return std::unexpected(SecurityKeyError::of(SecurityKeyError::unsupported));
    }
    void cancel(const ssh::auth::SecurityKeyDevice&) override {
      std::lock_guard l(m);
      // Set under the mutex the waiter holds while testing the flag; otherwise the notification
      // could fall between its test and its sleep.
      cancelled = true;
      cv.notify_all();
    }
  };
  auto soft = std::make_shared<Waiting>();
  EnrolQuestions q = questions();
  // Returning from the handler is what counts as dismissing the notice, so unlike the fixture's
  // handler this one finishes without waiting.
  q.touch = [this](std::string) -> asio::awaitable<void> {
    ++touches;
    co_return;  // dismissed at once
  };
  auto r = run(enroll_security_key(*book, soft, "key", "ssh:", {}, std::move(q), 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
  EXPECT_EQ(touches, 1);
  EXPECT_TRUE(soft->cancelled);
  EXPECT_TRUE(stored().empty());
}

// What the device answers to the creation, as the enrolment reports it.
TEST_F(Enrol, WhatTheDeviceAnswersIsReportedByItsKind) {
  using SecurityKeyError = keys::SecurityKeyError;
  // Fails each creation at once with whatever error the test has put in answer, so one device
  // serves all the cases below.
  struct Answering final : ssh::auth::SecurityKeyDriver {
    SecurityKeyError answer;
    Expected<std::vector<ssh::auth::SecurityKeyDevice>, SecurityKeyError> list_devices() override {
      return std::vector<ssh::auth::SecurityKeyDevice>{{"/dev/answering", "Answering Key"}};
    }
    Expected<ssh::auth::MadeCredential, SecurityKeyError> make_credential(
        const ssh::auth::SecurityKeyDevice&, const ssh::auth::MakeCredentialRequest&) override {
      return std::unexpected(answer);
    }
    Expected<ssh::auth::Assertion, SecurityKeyError> get_assertion(const ssh::auth::SecurityKeyDevice&,
                                                                   const ssh::auth::AssertionRequest&) override {
      return std::unexpected(SecurityKeyError::of(SecurityKeyError::unsupported));
    }
    Expected<std::vector<ssh::auth::MadeCredential>, SecurityKeyError> list_resident(
        const ssh::auth::SecurityKeyDevice&, const SecretString&) override {
      return std::unexpected(SecurityKeyError::of(SecurityKeyError::unsupported));
    }
    void cancel(const ssh::auth::SecurityKeyDevice&) override {}
  };
  struct Case {
    // A plain number, so that cases can also give kinds by value, as the last three do.
    std::uint32_t kind;
    ErrorCode code;
    const char* key;
  };
  // Several kinds share one code: both PIN blocks become device_pin_locked, and a cancel, a
  // dismissal or another key chosen all become user_cancelled. A removed device has no code of its
  // own and is reported as security_key_error.
  const Case cases[] = {
      {SecurityKeyError::device_removed, ErrorCode::security_key_error, "core.security_key_error"},
      {SecurityKeyError::pin_blocked, ErrorCode::device_pin_locked, "core.device_pin_locked"},
      {SecurityKeyError::pin_auth_blocked, ErrorCode::device_pin_locked, "core.device_pin_locked"},
      {SecurityKeyError::credential_exists, ErrorCode::already_exists, "core.already_exists"},
      {SecurityKeyError::timeout, ErrorCode::timeout, "core.timeout"},
      {SecurityKeyError::cancelled, ErrorCode::user_cancelled, "core.user_cancelled"},
      {SecurityKeyError::unsupported, ErrorCode::unsupported, "core.unsupported"},
      {SecurityKeyError::other, ErrorCode::security_key_error, "core.security_key_error"},
      {SecurityKeyError::user_dismissed, ErrorCode::user_cancelled, "core.user_cancelled"},
      {SecurityKeyError::other_key_chosen, ErrorCode::user_cancelled, "core.user_cancelled"},
      // Failures past the user's own refusals stay failures, never a quiet cancellation.
      {16, ErrorCode::security_key_error, "core.security_key_error"},
      {19, ErrorCode::security_key_error, "core.security_key_error"},
      {23, ErrorCode::security_key_error, "core.security_key_error"},
  };
  auto device = std::make_shared<Answering>();
  for (const auto& c : cases) {
    device->answer = SecurityKeyError::of(c.kind, "text");
    pins = 0;
    // The last option turns touch off, so no notice is open that could end the run; the reported
    // error can come only from the device's answer.
    auto r = run(enroll_security_key(*book, device, "key", "ssh:", {true, false, false, true}, questions(), 1));
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().code, c.code) << c.kind;
    EXPECT_EQ(r.error().key, c.key) << c.kind;
    EXPECT_EQ(pins, 0) << c.kind << ": no PIN asked for an answer that is not about the PIN";
  }
  // One look after the loop covers all cases, since they share a vault and any row stored on the
  // way would still be there.
  EXPECT_TRUE(stored().empty());
}

// A device that keeps a resident key for the account already answers
// "already exists"; asked to replace it, the new one is made.
TEST_F(Enrol, AKeptResidentKeyIsReplacedOnlyWhenAsked) {
  ScriptedDevice stub;
  ASSERT_TRUE(stub.ready());
  auto& [library, devices, count, residents, resident_count, cred, rp_result] = stub.parts;
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 0, 0, 1, {-8}, 1};
  *count = 1;
  // Two different keys: one the device already holds, the other the one it hands out when asked to
  // create.
  auto kept = keys::generate_private_key(keys::KeyType::ed25519);
  auto made = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(kept && made);
  residents[0] = {};
  // The application has to equal the one enrolled below; a key kept for another application would
  // not stand in the way.
  residents[0].rp = "ssh:";
  residents[0].cred.type = -8;
  std::memcpy(residents[0].cred.pubkey, kept->public_key.ed25519.data(), 32);
  residents[0].cred.pubkey_len = 32;
  residents[0].cred.id_len = 16;
  residents[0].cred.user_id_len = 32;  // OpenSSH's user: all zero
  *resident_count = 1;
  // Creation is scripted to succeed, so already_exists in the first run must come from finding the
  // kept key and not from the creation's own result.
  cred->result = 0;
  std::memcpy(cred->pubkey, made->public_key.ed25519.data(), 32);
  cred->pubkey_len = 32;
  cred->id_len = 16;
  const SecurityKeyOptions resident{true, true, false, false};
  auto refused = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", resident, questions(), 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::already_exists);
  EXPECT_TRUE(stored().empty());
  SecurityKeyOptions replacing = resident;
  replacing.replace_existing = true;
  auto replaced = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", replacing, questions(), 1));
  ASSERT_TRUE(replaced) << replaced.error().key;
  // Exactly one row: the refused run left nothing behind, and the replacing run added its key
  // once.
  EXPECT_EQ(stored().size(), 1u);
  *resident_count = 0;
  *count = 0;
}

// The keys a security key keeps: SSH's are added (one already in the vault
// counted, not added twice), another application's skipped; the PIN the
// device refuses is asked three times at most.
TEST_F(Enrol, ResidentKeysAreLoadedOnceEach) {
  ScriptedDevice stub;
  ASSERT_TRUE(stub.ready());
  auto& [library, devices, count, residents, resident_count, cred, rp_result] = stub.parts;
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8, -7}, 2};
  *count = 1;
  // The first two belong to SSH, as they begin with "ssh:"; the third stands for another
  // application and must be passed over without being counted.
  const char* rps[] = {"ssh:", "ssh:work", "example.com"};
  std::vector<keys::PrivateKey> made;
  for (int i = 0; i < 3; ++i) {
    auto ed = keys::generate_private_key(keys::KeyType::ed25519);
    ASSERT_TRUE(ed);
    auto& r = residents[i];
    r = {};
    r.rp = rps[i];
    r.cred.type = -8;  // EdDSA
    std::memcpy(r.cred.pubkey, ed->public_key.ed25519.data(), 32);
    r.cred.pubkey_len = 32;
    // The first byte tells the handles apart: 1, 2 and 3, each followed by fifteen zero bytes up
    // to the length of 16.
    r.cred.id[0] = std::uint8_t(i + 1);
    r.cred.id_len = 16;
    made.push_back(std::move(*ed));
  }
  *resident_count = 3;
  // The first is in the vault already.
  keys::SecurityKeyCredential first{keys::KeyType::sk_ed25519, made[0].public_key.ed25519, "ssh:", Bytes(16, 0)};
  first.key_handle[0] = 1;
  auto known = keys::security_key_from_parts(first, 0x21);
  ASSERT_TRUE(known);
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) -> Result<bool> {
    auto added = register_security_key(s, *known, "known", "", 1000);
    if (!added) return fail(CodedError::from_vault(added.error()));
    return true;
  }));

  auto loaded = run(load_resident_keys(*book, fido_driver(library), "Security key", questions(), 2000));
  ASSERT_TRUE(loaded) << loaded.error().key;
  // Of the three keys on the device, "ssh:work" is new and added, "ssh:" is already in the vault
  // and counted as existing, and "example.com" appears in neither number.
  EXPECT_EQ(loaded->added, 1u);
  EXPECT_EQ(loaded->existing, 1u);
  EXPECT_EQ(pins, 1);
  auto rows = stored();
  EXPECT_EQ(rows.size(), 2u);
  // Keys read from a device are resident by nature, so the loaded row must carry 0x20 as well as
  // the one registered with 0x21 (0x21 & 0x20 = 0x20).
  for (const auto& row : rows) EXPECT_EQ(row.flags & 0x20, 0x20) << row.name;
  // Loaded again: nothing new.
  pins = 0;
  auto again = run(load_resident_keys(*book, fido_driver(library), "Security key", questions(), 3000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, 0u);
  // Both SSH keys are now known, the one registered by hand and the one added by the first load.
  EXPECT_EQ(again->existing, 2u);

  pins = 0;
  *rp_result = 0x31;  // FIDO_ERR_PIN_INVALID
  // The refusal is scripted in rp_result here and not in the credential's result, because loading
  // reads keys and creates none.
  auto refused = run(load_resident_keys(*book, fido_driver(library), "Security key", questions(), 4000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::device_pin_rejected);
  EXPECT_EQ(pins, 3);
  pins = 0;
  answer.reset();
  // The device would still refuse a PIN, so user_cancelled shows that declining takes precedence
  // over the scripted refusal.
  auto declined = run(load_resident_keys(*book, fido_driver(library), "Security key", questions(), 4000));
  EXPECT_EQ(declined.error().code, ErrorCode::user_cancelled);
  *rp_result = 0;
  *resident_count = 0;
  *count = 0;
}

}  // namespace
}  // namespace korvane::core::keyring::testing
