#pragma once
// A FIDO authenticator in software behind the driver interface: real
// Ed25519 / P-256 credentials, a PIN with retries and lock-out, and a touch
// that a test can give, withhold or delay. Tests sign in with it where no
// device can exist (this machine has no uhid or hidraw).
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "keys/private_key.h"
#include "ssh/auth/security_key.h"

namespace korvane::ssh::auth {

class SoftwareAuthenticator : public SecurityKeyDriver {
public:
  struct DeviceState {
    SecurityKeyDevice info;
    std::optional<std::string> pin;  // set: verification needs it
    std::uint32_t pin_retries = 8;
    bool present = true;
    bool touch = true;  // false: waits for a touch until cancel or time-out
    std::chrono::milliseconds touch_delay{0};
    std::chrono::milliseconds work_delay{0};  // a slow device, person or not
    std::uint32_t counter = 0;
    std::map<Bytes, keys::PrivateKey> credentials;  // by key handle
    bool cancelled = false;
  };

  // Adds a device and returns its index.
  std::size_t add_device(std::string product, std::optional<std::string> pin = std::nullopt);
  // Runs f with the device's state under the lock.
  template <class F>
  auto with_device(std::size_t i, F f) {
    std::lock_guard l(m_);
    return f(devices_.at(i));
  }
  // A credential on device i, returned as the record the signer uses.
  Expected<SecurityKeyRecord, SecurityKeyError> enroll(std::size_t i, keys::KeyType type, std::uint8_t key_flags,
                                                       std::string application = "ssh:");
  std::uint32_t assertions() const {
    std::lock_guard l(m_);
    return assertions_;
  }

  Expected<std::vector<SecurityKeyDevice>, SecurityKeyError> list_devices() override;
  Expected<MadeCredential, SecurityKeyError> make_credential(const SecurityKeyDevice& d,
                                                             const MakeCredentialRequest& r) override;
  Expected<Assertion, SecurityKeyError> get_assertion(const SecurityKeyDevice& d, const AssertionRequest& r) override;
  Expected<std::vector<MadeCredential>, SecurityKeyError> list_resident(const SecurityKeyDevice& d,
                                                                       const SecretString& pin) override;
  void cancel(const SecurityKeyDevice& d) override;

private:
  DeviceState* find(const std::string& id);
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<DeviceState> devices_;
  std::uint32_t assertions_ = 0;
};

}  // namespace korvane::ssh::auth
