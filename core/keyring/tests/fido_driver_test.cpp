// The sign-in's security-key driver over the test-only "libfido2.so.1".
#include <filesystem>

#include <gtest/gtest.h>

#include "core/keyring/fido_driver.h"
#include "platform-desktop/tests/fido_stub_layout.h"

namespace korvane::core::keyring {
namespace {

namespace fs = std::filesystem;


TEST(FidoDriver, TheSignInSeesTheDevicesAndTheirAssertions) {
  const fs::path lib = fido::testing::stub_library();
  auto library = fido::load_library_from(lib);
  ASSERT_TRUE(library) << lib;
  auto* devices = fido::testing::stub_value<fido::testing::StubDevice>(lib, "korvane_stub_devices");
  auto* count = fido::testing::stub_value<int>(lib, "korvane_stub_device_count");
  ASSERT_TRUE(devices && count);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  devices[1] = {"/dev/hidraw2", "Acme", "Bio", 1, 0, 1, 0, 1, 1, 0, {-7}, 1};
  *count = 2;

  auto driver = fido_driver(library);
  auto listed = driver->list_devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "/dev/hidraw1");
  EXPECT_EQ((*listed)[0].product, "Yubico YubiKey 5");
  EXPECT_FALSE((*listed)[0].defer_pin) << "a PIN device without its own verification is asked up front";
  EXPECT_TRUE((*listed)[1].defer_pin) << "a device that verifies the user itself is not";

  // The stand-in answers one statement with no signature: the driver hands it on as it came.
  ssh::auth::AssertionRequest r;
  r.application = "ssh:";
  r.key_handle = {1, 2};
  r.data = {3, 4};
  auto a = driver->get_assertion((*listed)[0], r);
  ASSERT_FALSE(a) << "no statement scripted";
  EXPECT_EQ(a.error().text, "unexpected assertion count");
  // No credential scripted either: the stand-in's empty key is no credential.
  EXPECT_EQ(driver->make_credential((*listed)[0], {}).error().text, "unexpected credential");
  auto resident = driver->list_resident((*listed)[0], SecretString("1234"));
  ASSERT_TRUE(resident) << resident.error().text;
  EXPECT_TRUE(resident->empty());
  EXPECT_EQ(driver->list_resident((*listed)[1], SecretString()).error().kind, keys::SecurityKeyError::unsupported)
      << "no credential management on the second device";
  driver->cancel((*listed)[0]);  // nothing waits: nothing happens
  EXPECT_EQ(fido_driver(nullptr), nullptr);
}

}  // namespace
}  // namespace korvane::core::keyring
