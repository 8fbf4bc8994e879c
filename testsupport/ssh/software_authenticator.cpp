/*
 * Emulates security keys in memory: devices are added with an optional PIN, credentials are
 * created on them, and get_assertion signs with one after the simulated work delay, PIN check and
 * touch. One mutex guards the devices and the assertion count. The waits in get_assertion release
 * it through a condition variable, so another thread can cancel or change a device meanwhile, and
 * the device is looked up again by id after each wait.
 */
#include "testsupport/ssh/software_authenticator.h"

#include <fmt/format.h>

#include "common/crypto/ec.h"
#include "common/crypto/random.h"
#include "keys/security_key.h"
#include "keys/signature.h"

namespace korvane::ssh::auth {
namespace {

using SK = SecurityKeyError;

std::unexpected<SecurityKeyError> err(std::uint32_t kind, std::optional<std::uint32_t> retries = std::nullopt) {
  return std::unexpected(SecurityKeyError{kind, {}, retries});
}

}  // namespace

std::size_t SoftwareAuthenticator::add_device(std::string product, std::optional<std::string> pin) {
  std::lock_guard l(m_);
  DeviceState d;
  // The id is the index at insertion, so the first device is "soft:0". Devices are marked absent
  // rather than erased, which keeps the numbers from repeating.
  d.info.id = fmt::format("soft:{}", devices_.size());
  d.info.product = std::move(product);
  d.pin = std::move(pin);
  devices_.push_back(std::move(d));
  return devices_.size() - 1;
}

// The caller must hold the mutex. An absent device gives null just as an unknown id does, and the
// pointer must not be kept across a wait, because add_device can move the elements.
SoftwareAuthenticator::DeviceState* SoftwareAuthenticator::find(const std::string& id) {
  for (auto& d : devices_)
    if (d.info.id == id && d.present) return &d;
  return nullptr;
}

Expected<std::vector<SecurityKeyDevice>, SecurityKeyError> SoftwareAuthenticator::list_devices() {
  std::lock_guard l(m_);
  std::vector<SecurityKeyDevice> out;
  for (const auto& d : devices_)
    if (d.present) out.push_back(d.info);
  return out;
}

Expected<MadeCredential, SecurityKeyError> SoftwareAuthenticator::make_credential(const SecurityKeyDevice& dev,
                                                                                  const MakeCredentialRequest& r) {
  // The key and handle are made before the lock is taken, so other calls need not wait for them.
  auto key = keys::generate_private_key(r.algorithm == 1 ? keys::KeyType::ed25519 : keys::KeyType::ecdsa_p256);
  if (!key) return err(SK::other);
  Bytes handle(32);
  if (!crypto::random_bytes(handle)) return err(SK::other);
  std::lock_guard l(m_);
  auto* d = find(dev.id);
  if (!d) return err(SK::no_device);
  MadeCredential made{r.algorithm == 1 ? key->public_key.ed25519 : key->public_key.ec_point, handle};
  d->credentials.emplace(handle, std::move(*key));
  return made;
}

Expected<SecurityKeyRecord, SecurityKeyError> SoftwareAuthenticator::enroll(std::size_t i, keys::KeyType type,
                                                                            std::uint8_t key_flags,
                                                                            std::string application) {
  // The info is copied out and the lock released here, because make_credential takes the same
  // non-recursive mutex. An index out of range throws from at().
  SecurityKeyDevice dev = with_device(i, [](DeviceState& d) { return d.info; });
  std::uint8_t alg = type == keys::KeyType::sk_ed25519 ? 1 : 0;
  auto made = TRY(make_credential(dev, MakeCredentialRequest{application, alg, std::nullopt, key_flags}));
  keys::SecurityKeyCredential cred{type, made.public_key, application, made.key_handle};
  auto pk = keys::security_key_from_parts(cred, key_flags);
  if (!pk) return err(SK::other);
  SecurityKeyRecord rec;
  rec.application = application;
  rec.key_handle = made.key_handle;
  rec.public_key = pk->public_key;
  rec.algorithm = alg;
  rec.key_flags = key_flags;
  return rec;
}

Expected<Assertion, SecurityKeyError> SoftwareAuthenticator::get_assertion(const SecurityKeyDevice& dev,
                                                                           const AssertionRequest& r) {
  std::unique_lock l(m_);
  auto* d = find(dev.id);
  if (!d) return err(SK::device_removed);
  // Clears a cancel left by an earlier call, so that only one arriving during the waits below ends
  // this one.
  d->cancelled = false;
  auto cred = d->credentials.find(r.key_handle);
  if (cred == d->credentials.end()) return err(SK::no_credentials);
  if (d->work_delay.count() > 0) {
    auto until = std::chrono::steady_clock::now() + d->work_delay;
    std::string id = dev.id;
    // A wait can end early, spuriously or through a cancel on some device, so only the deadline
    // lets the work go on.
    while (std::chrono::steady_clock::now() < until) {
      cv_.wait_until(l, until);
      d = find(id);
      if (!d) return err(SK::device_removed);
      if (d->cancelled) return err(SK::cancelled);
    }
  }
  std::uint8_t flags = 0;
  if (r.verification_required || r.pin) {
    if (!d->pin) return err(SK::device_error);  // the device has no PIN to verify
    // Tested before the comparison, so even the right PIN does not unlock a blocked device.
    if (d->pin_retries == 0) return err(SK::pin_blocked);
    if (!r.pin) return err(SK::pin_required);
    if (r.pin->view() != *d->pin) {
      // From 8 tries, the first wrong PIN reports 7 left; the eighth in a row reaches 0 and
      // reports blocked.
      --d->pin_retries;
      if (d->pin_retries == 0) return err(SK::pin_blocked);
      return err(SK::pin_invalid, d->pin_retries);
    }
    d->pin_retries = 8;
    flags |= 0x04;
  }
  if (r.presence_required) {
    // Both times start here, after the work delay and the PIN check. With a time-out of 1000 ms, a
    // touch delay of 200 ms succeeds after about 200 ms, while one of 2000 ms times out.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.timeout_ms);
    auto touched = std::chrono::steady_clock::now() + d->touch_delay;
    std::string id = dev.id;
    for (;;) {
      d = find(id);
      if (!d) return err(SK::device_removed);
      if (d->cancelled) return err(SK::cancelled);
      auto now = std::chrono::steady_clock::now();
      // Comes before the time-out test, so a touch that is due counts even when the deadline has
      // passed too.
      if (d->touch && now >= touched) break;
      if (now >= until) return err(SK::timeout);  // no touch in time
      cv_.wait_until(l, d->touch ? std::min(touched, until) : until);
    }
    flags |= 0x01;
  }
  // Raised before signing, because the signed data and the returned assertion must carry the same
  // counter.
  ++d->counter;
  ++assertions_;
  Bytes msg = keys::sk_signed_data(r.application, flags, d->counter, r.data);
  auto blob = cred->second.sign(msg);
  if (!blob) return err(SK::other);
  auto sig = keys::decode_signature(*blob, false);
  if (!sig) return err(SK::other);
  Assertion a;
  a.flags = flags;
  a.counter = d->counter;
  if (r.algorithm == 1) {
    a.signature = sig->signature;
  } else {
    // The device speaks DER; the SSH blob holds mpint r, s.
    auto der = crypto::ecdsa_ssh_to_der(sig->signature);
    if (!der) return err(SK::other);
    a.signature = std::move(*der);
  }
  return a;
}

Expected<std::vector<MadeCredential>, SecurityKeyError> SoftwareAuthenticator::list_resident(const SecurityKeyDevice&,
                                                                                            const SecretString&) {
  // Succeeds with an empty list whatever the device and PIN, so created credentials do not show up
  // here.
  return std::vector<MadeCredential>{};
}

void SoftwareAuthenticator::cancel(const SecurityKeyDevice& dev) {
  {
    // Setting the flag under the lock means a waiter either sees it before it sleeps or is woken
    // by the notify below.
    std::lock_guard l(m_);
    for (auto& d : devices_)
      if (d.info.id == dev.id) d.cancelled = true;
  }
  cv_.notify_all();
}

}  // namespace korvane::ssh::auth
