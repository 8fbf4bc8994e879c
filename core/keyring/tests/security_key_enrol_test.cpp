// Enrolling security keys on the software authenticator (real credentials)
// and on the test-only libfido2 stand-in (PIN answers scripted), into a real
// vault.
#include <atomic>
#include <filesystem>

#include "core/keyring/fido_driver.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "core/keyring/security_key_enrol.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "keys/public_key.h"
#include "ssh/auth/software_authenticator.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::core::keyring::testing {
namespace {

namespace fs = std::filesystem;

struct Enrol : KeyringFixture {
  std::atomic<int> pins{0}, touches{0};
  std::optional<std::string> answer = "2468";
  EnrolQuestions questions() {
    EnrolQuestions q;
    q.pin = [this](std::string, std::uint32_t attempt,
                   std::optional<std::uint32_t>) -> asio::awaitable<std::optional<SecretString>> {
      ++pins;
      EXPECT_EQ(attempt, std::uint32_t(pins.load()));
      std::optional<SecretString> pin;
      if (answer) pin.emplace(*answer);
      co_return pin;
    };
    q.touch = [this](std::string) { ++touches; };
    return q;
  }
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
    std::uint8_t flags;
    int touches;
  };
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
    auto row = std::ranges::find_if(rows, [&](const auto& r) { return r.id == *id; });
    ASSERT_NE(row, rows.end()) << c.name;
    EXPECT_EQ(row->flags, c.flags) << c.name;
    auto key = keys::decode_public_key(row->public_key);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(keys::format_public_key_line(*key).substr(0, std::string(c.type).size()), c.type) << c.name;
    EXPECT_EQ(touches, c.touches) << c.name;
    EXPECT_EQ(pins, c.options.verify_required ? 1 : 0) << c.name << ": the PIN is asked only when verification is";
  }
  // Refused before any device is asked.
  EXPECT_EQ(run(enroll_security_key(*book, soft, "x", "web:", {}, questions(), 1)).error().code,
            ErrorCode::invalid_input);
  EXPECT_EQ(run(enroll_security_key(*book, soft, "", "ssh:", {}, questions(), 1)).error().code,
            ErrorCode::invalid_input);
  auto none = std::make_shared<ssh::auth::SoftwareAuthenticator>();
  EXPECT_EQ(run(enroll_security_key(*book, none, "x", "ssh:", {}, questions(), 1)).error().key, "fido.no_device");
}

// The PIN the device refuses is asked again, three times in all.
TEST_F(Enrol, AWrongPinIsAskedAgainThreeTimesAtMost) {
  const fs::path lib = fido::testing::stub_library();
  auto library = fido::load_library_from(lib);
  ASSERT_TRUE(library);
  auto* devices = fido::testing::stub_value<fido::testing::StubDevice>(lib, "korvane_stub_devices");
  auto* count = fido::testing::stub_value<int>(lib, "korvane_stub_device_count");
  auto* cred = fido::testing::stub_value<fido::testing::StubCredential>(lib, "korvane_stub_cred");
  int* result = cred ? &cred->result : nullptr;
  ASSERT_TRUE(devices && count && result);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  *result = 0x31;  // FIDO_ERR_PIN_INVALID
  auto r = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", {true, false, true, false},
                                   questions(), 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::device_pin_rejected);
  EXPECT_EQ(pins, 3);
  EXPECT_TRUE(stored().empty());
  // The user who declines ends it at once.
  pins = 0;
  answer.reset();
  auto declined = run(enroll_security_key(*book, fido_driver(library), "key", "ssh:", {true, false, true, false},
                                          questions(), 1));
  EXPECT_EQ(declined.error().code, ErrorCode::user_cancelled);
  EXPECT_EQ(pins, 1);
  *result = 0;
}

}  // namespace
}  // namespace korvane::core::keyring::testing
