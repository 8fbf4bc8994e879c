// Enrolling security keys on the software authenticator (real credentials)
// and on the test-only libfido2 stand-in (PIN answers scripted), into a real
// vault.
#include <atomic>
#include <filesystem>
#include <variant>

#include "core/keyring/fido_driver.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "core/keyring/security_key_enrol.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "vault/doc/records_access.h"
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

// A credential handed to the store: names and labels trimmed, a label over
// 128 characters dropped (not refused), a blank name refused by the store,
// and a key that is no security key refused as a broken document.
TEST_F(Enrol, RegisteringTrimsAndJudgesNamesAndLabels) {
  auto credential = [](keys::KeyType type) {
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
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    keys::KeyType type;
    std::string name, label;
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
      if (!added) return Outcome(added.error().display());
      auto rec = vault::doc::get<vault::records::FidoRecord>(s.vdoc(), added->id);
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
    EXPECT_EQ(rec.authenticator_label, c.stored_label);
    EXPECT_EQ(rec.flags, 0x21);
  }
  // An ordinary key is no security key.
  auto plain = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(plain);
  auto refused = on_vault([&](vault::storage::Storage& s) -> Result<std::string> {
    auto added = register_security_key(s, *plain, "plain", "", 1000);
    return added ? std::string("stored") : added.error().display();
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "the stored vault document is invalid");
}

}  // namespace
}  // namespace korvane::core::keyring::testing
