// The keys this device offers when it signs in: which kinds the platform
// brings, in which order, and when the device's own key counts.
#include <atomic>
#include <stdexcept>

#include "core/keyring/tests/keyring_fixture.h"
#include "vault/inventory/hardware_keys.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"

namespace korvane::core::keyring::testing {
namespace {
using vault::records::ConfirmPolicy;
namespace vt = vault::test_access;

// Builds the SSH public key blob of a P-256 key: algorithm name, curve name, then the point. The
// order matters, because a reader takes the three strings one after another.
vault::Bytes p256_hardware_blob() {
  vault::Bytes b;
  vt::put_string(b, "ecdsa-sha2-nistp256");
  vt::put_string(b, "nistp256");
  vt::put_string(b, vt::p256_point());
  return b;
}

struct SigningKeys : KeyringFixture {
  RecordId older, newer, security, device;
  // Counts how often the store was asked. It is atomic so that the count holds whichever thread
  // runs the callback.
  std::atomic<int> asked{0};

  void SetUp() override {
    KeyringFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the steps below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    // Made newest first: the list orders software keys by age, not by creation call.
    newer = run(keys->create_key(NewKey{"newer", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 2000)).value().id;
    // Its time, 1000, lies before the other key's 2000, so it comes first in the list although it
    // is created second.
    older = run(keys->create_key(NewKey{"older", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1000)).value().id;
    auto sk = on_vault([](vault::storage::Storage& st) {
      return vault::security_keys::add_security_key(
          st, {"yubikey", vt::sk_ed25519_blob(), SecretBytes(vault::Bytes(40, 9)), std::nullopt, 0x01}, 5);
    });
    ASSERT_TRUE(sk);
    security = sk->id;
    auto hw = on_vault([](vault::storage::Storage& st) {
      return vault::inventory::add_hardware_key(st, "this laptop", p256_hardware_blob(),
                                                vault::records::HardwareBackend::tpm2, ConfirmPolicy::device_unlock(),
                                                "tpm2:device", 6);
    });
    ASSERT_TRUE(hw);
    device = *hw;
  }
  // The callback holds a bare pointer to the fixture, so it must not outlive the test. It counts
  // before it answers, so an answer of false is counted too.
  std::function<bool()> store_answers(bool usable) {
    return [this, usable] {
      ++asked;
      return usable;
    };
  }
};

TEST_F(SigningKeys, ThePlatformDecidesWhichKindsComeAndTheirOrderIsFixed) {
  struct Case {
    const char* what;
    bool security_keys;
    std::function<bool()> hardware;
    // Compared as a whole list, order included: the security key, the software keys by age, the
    // device key last.
    std::vector<RecordId> want;
  } cases[] = {
      {"neither", false, nullptr, {older, newer}},
      {"security keys", true, nullptr, {security, older, newer}},
      {"usable device key", false, store_answers(true), {older, newer, device}},
      {"device key not usable now", false, store_answers(false), {older, newer}},
      {"everything", true, store_answers(true), {security, older, newer, device}},
      {"a store that fails to answer", false, [this]() -> bool {
         // Counted before the throw: the store was asked, and its failure must drop just the
         // device key, not the whole list.
         ++asked;
         throw std::runtime_error("store gone");
       }, {older, newer}},
  };
  for (auto& c : cases) {
    asked = 0;
    // Read before c.hardware is moved into the platform below, after which it no longer tells
    // whether the case had a store.
    const bool has_store = static_cast<bool>(c.hardware);
    auto ids = run(keys->signing_key_ids(SigningPlatform{c.security_keys, std::move(c.hardware)}));
    ASSERT_TRUE(ids) << c.what << ": " << ids.error().key;
    EXPECT_EQ(*ids, c.want) << c.what;
    // One question per listing when a store is given, whatever it answers, and none without a
    // store.
    EXPECT_EQ(asked.load(), has_store ? 1 : 0) << c.what;
  }
}

// The store would answer that the key is usable, yet the count stays 0: the record's own state
// decides before the store comes into it.
TEST_F(SigningKeys, AnInvalidatedDeviceKeyIsNeverOfferedNorIsTheStoreAsked) {
  ASSERT_TRUE(on_vault([this](vault::storage::Storage& st) {
    return vault::inventory::invalidate_hardware_key(st, device, 7);
  }));
  auto ids = run(keys->signing_key_ids(SigningPlatform{false, store_answers(true)}));
  ASSERT_TRUE(ids) << ids.error().key;
  EXPECT_EQ(*ids, (std::vector<RecordId>{older, newer}));
  EXPECT_EQ(asked.load(), 0);
}

TEST_F(SigningKeys, ADeletedSoftwareKeyLeavesTheList) {
  ASSERT_TRUE(run(keys->remove_key(older, 8)));
  auto ids = run(keys->signing_key_ids(SigningPlatform{}));
  ASSERT_TRUE(ids) << ids.error().key;
  EXPECT_EQ(*ids, std::vector<RecordId>{newer});
}

}  // namespace
}  // namespace korvane::core::keyring::testing
