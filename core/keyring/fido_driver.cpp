/*
 * Bridges two security-key interfaces: calls made on an ssh::auth::SecurityKeyDriver become
 * requests to a shared fido::Fido2Library, and its answers are converted back. A caller lists the
 * devices first and hands one of those records to the later calls. The record carries the device's
 * path as its id, and that path leads a later call back to the device. The driver keeps no state
 * but the library pointer. Errors from making, signing and reading stored keys are passed on,
 * while a failed listing becomes a general error.
 */
#include "core/keyring/fido_driver.h"

#include <algorithm>

#include "common/crypto/random.h"

namespace korvane::core::keyring {
namespace {

using keys::SecurityKeyError;

class FidoDriver final : public ssh::auth::SecurityKeyDriver {
public:
  explicit FidoDriver(std::shared_ptr<fido::Fido2Library> lib) : lib_(std::move(lib)) {}

  Expected<std::vector<ssh::auth::SecurityKeyDevice>, SecurityKeyError> list_devices() override {
    auto listed = lib_->devices();
    if (!listed) return std::unexpected(SecurityKeyError::of(SecurityKeyError::other, "device listing"));
    std::vector<ssh::auth::SecurityKeyDevice> out;
    for (const auto& d : *listed) {
      ssh::auth::SecurityKeyDevice dev;
      dev.id = d.path;
      dev.product = d.label;
      // A device that verifies the user itself, or has no PIN, is not asked one up front.
      dev.defer_pin = d.user_verification || d.pin != fido::PinState::set;
      dev.no_prompts = d.windows_hello;  // the system shows its own dialogs
      // Whether the device lists its stored keys (an existing resident key is found before it is overwritten).
      dev.extra = Bytes{std::uint8_t(d.credential_management ? 1 : 0)};
      out.push_back(std::move(dev));
    }
    return out;
  }

  Expected<ssh::auth::MadeCredential, SecurityKeyError> make_credential(const ssh::auth::SecurityKeyDevice& d,
                                                                         const ssh::auth::MakeCredentialRequest& r) override {
    fido::RegistrationRequest request;
    request.application = r.application;
    if (r.pin) request.pin.emplace(r.pin->view());
    crypto::random_fill(request.challenge);  // the attestation is not kept: any challenge does
    request.ed25519 = r.algorithm == 1;
    // Single bits are tested, so other bits in key_flags are ignored here: 0x24 sets both resident
    // and verification_required, 0x20 only the first.
    request.resident = (r.key_flags & 0x20) != 0;
    request.verification_required = (r.key_flags & 0x04) != 0;
    request.replace_existing = r.replace_existing;
    auto made = TRY(lib_->make_credential(device_of(d), std::move(request)));
    return ssh::auth::MadeCredential{std::move(made.public_key), std::move(made.key_handle)};
  }

  Expected<ssh::auth::Assertion, SecurityKeyError> get_assertion(const ssh::auth::SecurityKeyDevice& d,
                                                                 const ssh::auth::AssertionRequest& r) override {
    // The PIN slot starts empty and is filled below only when the sign-in supplied one.
    fido::AssertionRequest request{r.application, r.key_handle, r.data, std::nullopt, r.presence_required,
                                   r.verification_required};
    if (r.pin) request.pin.emplace(r.pin->view());
    auto a = TRY(lib_->get_assertion(device_of(d), std::move(request)));
    return ssh::auth::Assertion{std::move(a.signature), a.flags, a.counter};
  }

  Expected<std::vector<ssh::auth::MadeCredential>, SecurityKeyError> list_resident(const ssh::auth::SecurityKeyDevice& d,
                                                                                  const SecretString& pin) override {
    // The listing asks the device what it can do: the sign-in's record does not say.
    auto listed = lib_->devices();
    if (!listed) return std::unexpected(SecurityKeyError::of(SecurityKeyError::other, "device listing"));
    // The device may have been unplugged since the caller listed it; its path then matches nothing
    // and the answer is no_device.
    auto it = std::ranges::find_if(*listed, [&](const fido::SecurityKeyDevice& x) { return x.path == d.id; });
    if (it == listed->end()) return std::unexpected(SecurityKeyError::of(SecurityKeyError::no_device));
    // An empty PIN goes to the library as no PIN at all.
    std::optional<SecretString> copy;
    if (!pin.empty()) copy.emplace(pin.view());
    auto found = TRY(lib_->resident_credentials(*it, std::move(copy)));
    std::vector<ssh::auth::MadeCredential> out;
    for (auto& c : found)
      out.push_back({std::move(c.public_key), std::move(c.key_handle), std::move(c.application), c.flags});
    return out;
  }

  void cancel(const ssh::auth::SecurityKeyDevice& d) override { (void)lib_->cancel(d.id); }

private:
  // Rebuilds only what the sign-in's record kept: path, label and the credential_management byte
  // written by list_devices. An empty `extra` reads as false. The other fields keep their
  // defaults, so code that needs them must list the devices again, as list_resident does.
  static fido::SecurityKeyDevice device_of(const ssh::auth::SecurityKeyDevice& d) {
    fido::SecurityKeyDevice out;
    out.path = d.id;
    out.label = d.product;
    out.credential_management = !d.extra.empty() && d.extra[0] != 0;
    return out;
  }
  std::shared_ptr<fido::Fido2Library> lib_;
};

}  // namespace

std::shared_ptr<ssh::auth::SecurityKeyDriver> fido_driver(std::shared_ptr<fido::Fido2Library> library) {
  // No library gives no driver, so a driver made here has a non-null lib_, which its methods use
  // unchecked.
  if (!library) return nullptr;
  return std::make_shared<FidoDriver>(std::move(library));
}

}  // namespace korvane::core::keyring
