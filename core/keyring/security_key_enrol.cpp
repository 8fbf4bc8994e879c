/*
 * Makes new key pairs on a security key, or fetches the resident ones it holds, and stores them in
 * the vault. Both paths find the first device, run the driver's calls on the blocking pool, ask
 * for a PIN through EnrolQuestions, rebuild an SSH key from the credential parts and pass it to
 * register_security_key inside a vault job. The device work comes before that job, so the vault is
 * not held while the user types or touches. A PIN is asked for at most kPinQuestions times.
 */
#include "core/keyring/security_key_enrol.h"

#include <algorithm>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/hop.h"
#include "common/async/strand.h"
#include "common/text.h"
#include "core/hostbook/host_book.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring {
namespace {

using keys::SecurityKeyError;

CodedError device_error(const SecurityKeyError& e) { return CodedError::from_keys(ssh::auth::map_error(e)); }

// A dismissed touch notice cancels what the device does.
asio::awaitable<void> dismissal_cancels(asio::awaitable<void> notice, std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                        ssh::auth::SecurityKeyDevice device) {
  // Reached past this point only when the notice ends by itself. The driver must then be told,
  // because the call on the blocking pool does not stop just because nobody awaits it.
  co_await std::move(notice);
  driver->cancel(device);
}

// The device's work on the blocking pool, with the touch notice shown while
// it runs when `touch`; none when the user dismissed the notice.
template <class R>
asio::awaitable<std::optional<R>> device_work(async::CoreRuntime& rt, std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                              const ssh::auth::SecurityKeyDevice& device, const EnrolQuestions& ask,
                                              bool touch, std::function<R()> work) {
  using namespace asio::experimental::awaitable_operators;
  auto working = async::run_blocking(rt, std::move(work));
  // Without a notice there is nothing to race, so the result always holds a value;
  // load_resident_keys relies on this when it dereferences it.
  if (!touch || !ask.touch) co_return co_await std::move(working);
  auto notice = ask.touch(device.product);
  auto watching = dismissal_cancels(std::move(notice), driver, device);
  // Whichever side ends first decides: index 0 is the device's result, index 1 the end of the
  // notice. Both sides run on one strand.
  auto race = std::move(working) || std::move(watching);
  auto r = co_await async::on_a_strand(std::move(race));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// The first device plugged in; none is an error of its own.
asio::awaitable<Result<ssh::auth::SecurityKeyDevice>> the_device(std::shared_ptr<ssh::auth::SecurityKeyDriver> driver) {
  auto finding = ssh::auth::first_device(driver);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(device_error(found.error()));
  // A search that worked but found nothing is turned into no_device, so callers get either a
  // device or an error.
  if (!*found) co_return fail(device_error(SecurityKeyError::of(SecurityKeyError::no_device)));
  co_return std::move(**found);
}

}  // namespace

// The lambdas are coroutines whose captures live in the closure, so the EnrolQuestions must
// outlive any question still open.
EnrolQuestions prompt_questions(std::shared_ptr<prompt::Prompt> prompt, prompt::DevicePurpose purpose) {
  EnrolQuestions q;
  // One number carries two meanings: a first question gives 1, and one after a wrong PIN with 5
  // tries left gives -5. An unanswered question, another kind of reply and a reply without a PIN
  // all come back as none.
  q.pin = [prompt, purpose](std::string device, std::uint32_t attempt,
                            std::optional<std::uint32_t> retries) -> asio::awaitable<std::optional<SecretString>> {
    // Negative: the tries left after a wrong PIN, as the sign-in asks it.
    const std::int32_t number = retries ? -std::int32_t(*retries) : std::int32_t(attempt);
    prompt::PinQuestion question{std::move(device), std::nullopt, number, false, purpose};
    auto asking = prompt->ask(std::move(question));
    auto answer = co_await std::move(asking);
    std::optional<SecretString> pin;
    if (!answer) co_return pin;
    if (auto* reply = std::get_if<prompt::PinReply>(&*answer); reply && reply->pin) pin = std::move(*reply->pin);
    co_return pin;
  };
  // The answer is ignored: however the question ends, device_work takes it as a dismissal.
  q.touch = [prompt, purpose](std::string device) -> asio::awaitable<void> {
    prompt::DeviceQuestion question{{0}, std::move(device), false, false, purpose};
    auto asking = prompt->ask(std::move(question));
    (void)co_await std::move(asking);
  };
  return q;
}

asio::awaitable<Result<RecordId>> enroll_security_key(hostbook::HostBook& book,
                                                      std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                                      std::string name, std::string application,
                                                      SecurityKeyOptions options, EnrolQuestions ask,
                                                      std::int64_t now_ms) {
  // The name as it will be stored: trimmed, then 1 to 128 characters.
  const auto trimmed = text::trim(name);
  if (trimmed.empty() || !text::is_valid_utf8(trimmed) || text::utf8_length(trimmed) > 128 ||
      !keys::valid_sk_application(application))
    co_return fail_core(ErrorCode::invalid_input);
  if (!driver) co_return fail_core(ErrorCode::unsupported);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // The store would refuse the key until the recovery words are checked:
  // refused before the user is asked to touch anything.
  auto checking = book.with_vault([](vault::storage::Storage& s) -> Result<bool> {
    return vault::software_keys::recovery_pending(s);
  });
  auto pending = co_await std::move(checking);
  if (CO_VALUE(pending))
    co_return fail(CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::recovery_unconfirmed)));

  auto finding = the_device(driver);
  auto found = co_await std::move(finding);
  // A copy of its own, as the device is used across many waits and captured by the work on the
  // pool.
  const ssh::auth::SecurityKeyDevice device = CO_VALUE(found);

  // These bits go to the device and into the stored key alike: 0x01 touch required, 0x04 PIN
  // required, 0x20 resident. A resident key with a PIN and normal touch has 0x25.
  const std::uint8_t flags = (options.no_touch_required ? 0 : 0x01) | (options.verify_required ? 0x04 : 0) |
                             (options.resident ? 0x20 : 0);
  std::optional<SecretString> pin;
  std::uint32_t asked = 0;
  // Puts the answer into `pin` and returns whether there is one. It is also false, without asking,
  // when there is no way to ask or the questions are used up.
  const auto ask_pin = [&](std::optional<std::uint32_t> retries) -> asio::awaitable<bool> {
    if (!ask.pin || asked >= kPinQuestions) co_return false;
    ++asked;
    auto question = ask.pin(device.product, asked, retries);
    pin = co_await std::move(question);
    co_return pin.has_value();
  };
  // A device with defer_pin is tried without a PIN first; if it answers pin_required, the loop
  // below asks then.
  if (options.verify_required && !device.defer_pin) {
    auto asking = ask_pin(std::nullopt);
    if (!co_await std::move(asking)) co_return fail_core(ErrorCode::user_cancelled);
  }

  ssh::auth::MadeCredential made;
  // Each pass is one attempt on the device. A first try without a PIN may bring pin_required, the
  // next pin_invalid with 7 tries left, and the question after that shows the 7.
  for (;;) {
    // Built anew on each pass, because the previous request was moved into the job. The PIN is
    // copied in, so `pin` still tells below whether one was sent.
    ssh::auth::MakeCredentialRequest request{application, std::uint8_t(options.ed25519 ? 1 : 0), std::nullopt, flags,
                                             options.replace_existing};
    if (pin) request.pin.emplace(pin->view());
    using Made = Expected<ssh::auth::MadeCredential, SecurityKeyError>;
    // std::function needs a copyable callable, so the request is held by a shared pointer and
    // copies of the job do not copy the PIN.
    std::function<Made()> making = [driver, device, request = std::make_shared<decltype(request)>(std::move(request))] {
      return driver->make_credential(device, *request);
    };
    auto working = device_work<Made>(**rt, driver, device, ask, !options.no_touch_required, std::move(making));
    auto worked = co_await std::move(working);
    if (!worked) co_return fail_core(ErrorCode::user_cancelled);
    Made r = std::move(*worked);
    if (r) {
      made = std::move(*r);
      break;
    }
    const auto kind = r.error().kind;
    // pin_required counts only while no PIN was sent; a device that repeats it despite one ends
    // the enrolment instead of looping.
    const bool again = kind == SecurityKeyError::pin_invalid || (kind == SecurityKeyError::pin_required && !pin);
    if (!again) co_return fail(device_error(r.error()));
    auto asking = ask_pin(kind == SecurityKeyError::pin_invalid ? r.error().retries : std::nullopt);
    if (!co_await std::move(asking)) {
      // Once the questions are used up the device's own error is the answer; before that, a
      // missing PIN means the user gave up.
      co_return fail(asked >= kPinQuestions ? device_error(r.error()) : CodedError::core(ErrorCode::user_cancelled));
    }
  }
  // No longer needed, so the PIN is dropped before the vault work.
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
  // The key already exists on the device at this point; an error from here on leaves it there
  // without a record in the vault.
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<ResidentLoad>> load_resident_keys(hostbook::HostBook& book,
                                                         std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                                         std::string name, EnrolQuestions ask, std::int64_t now_ms) {
  if (!driver) co_return fail_core(ErrorCode::unsupported);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  auto finding = the_device(driver);
  auto found = co_await std::move(finding);
  const ssh::auth::SecurityKeyDevice device = CO_VALUE(found);

  using Listed = Expected<std::vector<ssh::auth::MadeCredential>, SecurityKeyError>;
  std::optional<std::uint32_t> retries;
  // Only a starting value, as the type has no listing to begin with; the first pass of the loop
  // replaces it or returns.
  Listed listed = std::unexpected(SecurityKeyError::of(SecurityKeyError::pin_required));
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (!ask.pin) co_return fail_core(ErrorCode::user_cancelled);
    auto question = ask.pin(device.product, attempt, retries);
    // Shared with the job so that the reset after the call empties the one PIN both sides see,
    // even if a copy of the job lives on.
    auto pin = std::make_shared<std::optional<SecretString>>(co_await std::move(question));
    if (!*pin) co_return fail_core(ErrorCode::user_cancelled);
    std::function<Listed()> listing = [driver, device, pin] { return driver->list_resident(device, **pin); };
    auto working = device_work<Listed>(**rt, driver, device, ask, false, std::move(listing));
    auto worked = co_await std::move(working);
    pin->reset();
    listed = std::move(*worked);
    // Only a wrong PIN is worth another question. On the last attempt its error is kept and
    // returned below.
    if (listed || listed.error().kind != SecurityKeyError::pin_invalid || attempt >= kPinQuestions) break;
    retries = listed.error().retries;
  }
  if (!listed) co_return fail(device_error(listed.error()));

  std::vector<keys::PrivateKey> found_keys;
  for (const auto& c : *listed) {
    // The device's store may hold other applications' keys: only SSH's.
    if (!keys::valid_sk_application(c.application)) continue;
    // Told apart by length: a bare Ed25519 public key is 32 bytes, and an ECDSA point on P-256 is
    // longer.
    const auto type = c.public_key.size() == 32 ? keys::KeyType::sk_ed25519 : keys::KeyType::sk_ecdsa;
    keys::SecurityKeyCredential credential{type, c.public_key, c.application, c.key_handle};
    // The resident bit is set whatever the device reported, since the key was just read from its
    // resident store.
    auto key = keys::security_key_from_parts(credential, std::uint8_t(c.flags | 0x20));
    // A credential that does not make a valid key is passed over, so it does not keep the others
    // from loading.
    if (key) found_keys.push_back(std::move(*key));
  }
  auto op = [keys_found = std::make_shared<std::vector<keys::PrivateKey>>(std::move(found_keys)),
             name = std::move(name), label = device.product, now_ms](vault::storage::Storage& s) -> Result<ResidentLoad> {
    ResidentLoad out;
    for (const auto& key : *keys_found) {
      auto added = register_security_key(s, key, name, label, now_ms);
      if (!added) return fail(CodedError::from_vault(added.error()));
      // A key the vault already had is counted apart, so loading the same device twice reports it
      // as existing.
      ++(added->existed ? out.existing : out.added);
    }
    return out;
  };
  co_return co_await book.with_vault(std::move(op));
}

vault::VaultResult<vault::security_keys::AddedSecurityKey> register_security_key(vault::storage::Storage& s,
                                                                               const keys::PrivateKey& credential,
                                                                               std::string_view name,
                                                                               std::string_view label,
                                                                               std::int64_t now_ms) {
  const auto type = credential.type();
  // Other key types have no handle on a device, so they are refused before any field is filled in.
  if (type != keys::KeyType::sk_ed25519 && type != keys::KeyType::sk_ecdsa)
    return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::document_invalid));
  constexpr std::size_t kLabelMax = 128;
  vault::security_keys::SecurityKeyInput input;
  input.name = std::string(text::trim(name));
  input.public_key = keys::encode_public_key(credential.public_key);
  input.key_handle = SecretBytes(credential.sk_key_handle);
  input.flags = credential.sk_flags;
  // The label is optional: one that is blank, not valid UTF-8 or longer than 128 characters is
  // left out and the key is still stored.
  const auto kept = text::trim(label);
  if (!kept.empty() && text::is_valid_utf8(kept) && text::utf8_length(kept) <= kLabelMax)
    input.authenticator_label = std::string(kept);
  // A time before 1970 is stored as 0.
  return vault::security_keys::add_security_key(s, input, std::max<std::int64_t>(now_ms, 0));
}

}  // namespace korvane::core::keyring
