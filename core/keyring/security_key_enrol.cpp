#include "core/keyring/security_key_enrol.h"

#include <algorithm>

#include "common/async/hop.h"
#include "common/text.h"
#include "core/hostbook/host_book.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::core::keyring {
namespace {

using keys::SecurityKeyError;

CodedError device_error(const SecurityKeyError& e) {
  switch (e.kind) {
    case SecurityKeyError::no_device: return CodedError::core(ErrorCode::security_key_error).with_key("fido.no_device");
    case SecurityKeyError::pin_required:
    case SecurityKeyError::pin_invalid: return CodedError::core(ErrorCode::device_pin_rejected);
    case SecurityKeyError::pin_blocked: return CodedError::core(ErrorCode::device_pin_locked);
    case SecurityKeyError::cancelled:
    case SecurityKeyError::user_dismissed:
    case SecurityKeyError::user_cancelled: return CodedError::core(ErrorCode::user_cancelled);
    case SecurityKeyError::unsupported: return CodedError::core(ErrorCode::unsupported);
    default: return CodedError::core(ErrorCode::security_key_error);
  }
}

}  // namespace

asio::awaitable<Result<RecordId>> enroll_security_key(hostbook::HostBook& book,
                                                      std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                                      std::string name, std::string application,
                                                      SecurityKeyOptions options, EnrolQuestions ask,
                                                      std::int64_t now_ms) {
  if (name.empty() || name.size() > 128 || !keys::valid_sk_application(application))
    co_return fail_core(ErrorCode::invalid_input);
  if (!driver) co_return fail_core(ErrorCode::unsupported);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());

  auto finding = ssh::auth::first_device(driver);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(device_error(found.error()));
  if (!*found) co_return fail(device_error(SecurityKeyError::of(SecurityKeyError::no_device)));
  const ssh::auth::SecurityKeyDevice device = std::move(**found);

  const std::uint8_t flags = (options.no_touch_required ? 0 : 0x01) | (options.verify_required ? 0x04 : 0) |
                             (options.resident ? 0x20 : 0);
  std::optional<SecretString> pin;
  std::uint32_t asked = 0;
  const auto ask_pin = [&](std::optional<std::uint32_t> retries) -> asio::awaitable<bool> {
    if (!ask.pin || asked >= kPinQuestions) co_return false;
    ++asked;
    auto question = ask.pin(device.product, asked, retries);
    pin = co_await std::move(question);
    co_return pin.has_value();
  };
  if (options.verify_required && !device.defer_pin) {
    auto asking = ask_pin(std::nullopt);
    if (!co_await std::move(asking)) co_return fail_core(ErrorCode::user_cancelled);
  }

  ssh::auth::MadeCredential made;
  for (;;) {
    ssh::auth::MakeCredentialRequest request{application, std::uint8_t(options.ed25519 ? 1 : 0), std::nullopt, flags};
    if (pin) request.pin.emplace(pin->view());
    if (ask.touch && !options.no_touch_required) ask.touch(device.product);
    auto making = [driver, device, request = std::move(request)] { return driver->make_credential(device, request); };
    auto r = co_await async::run_blocking(**rt, std::move(making));
    if (r) {
      made = std::move(*r);
      break;
    }
    const auto kind = r.error().kind;
    const bool again = kind == SecurityKeyError::pin_invalid || (kind == SecurityKeyError::pin_required && !pin);
    if (!again) co_return fail(device_error(r.error()));
    auto asking = ask_pin(kind == SecurityKeyError::pin_invalid ? r.error().retries : std::nullopt);
    if (!co_await std::move(asking)) {
      co_return fail(asked >= kPinQuestions ? device_error(r.error()) : CodedError::core(ErrorCode::user_cancelled));
    }
  }
  pin.reset();

  keys::SecurityKeyCredential credential{options.ed25519 ? keys::KeyType::sk_ed25519 : keys::KeyType::sk_ecdsa,
                                         made.public_key, application, made.key_handle};
  auto key = keys::security_key_from_parts(credential, flags);
  if (!key) co_return fail(CodedError::from_keys(key.error()));
  // Only this job holds the host book.
  auto op = [key = std::make_shared<keys::PrivateKey>(std::move(*key)), name = std::move(name),
             label = device.product, now_ms](vault::storage::Storage& s) -> Result<RecordId> {
    auto added = register_security_key(s, *key, name, label, now_ms);
    if (!added) return fail(CodedError::from_vault(added.error()));
    return added->id;
  };
  co_return co_await book.with_vault(std::move(op));
}

vault::VaultResult<vault::security_keys::AddedSecurityKey> register_security_key(vault::storage::Storage& s,
                                                                               const keys::PrivateKey& credential,
                                                                               std::string_view name,
                                                                               std::string_view label,
                                                                               std::int64_t now_ms) {
  const auto type = credential.type();
  if (type != keys::KeyType::sk_ed25519 && type != keys::KeyType::sk_ecdsa)
    return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::document_invalid));
  constexpr std::size_t kLabelMax = 128;
  vault::security_keys::SecurityKeyInput input;
  input.name = std::string(text::trim(name));
  input.public_key = keys::encode_public_key(credential.public_key);
  input.key_handle = SecretBytes(credential.sk_key_handle);
  input.flags = credential.sk_flags;
  const auto kept = text::trim(label);
  if (!kept.empty() && text::is_valid_utf8(kept) && text::utf8_length(kept) <= kLabelMax)
    input.authenticator_label = std::string(kept);
  return vault::security_keys::add_security_key(s, input, std::max<std::int64_t>(now_ms, 0));
}

}  // namespace korvane::core::keyring
