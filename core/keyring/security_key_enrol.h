#pragma once
// A new SSH credential on a security key, stored as a security-key record:
// the first device the driver lists, the PIN asked at most three times, the
// touch notice while the device waits, the device's work on the blocking
// pool. The host book is taken only for the store, never while the user is
// asked or the device waits.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "core/prompt.h"
#include "keys/private_key.h"
#include "ssh/auth/security_key.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::keyring {

struct SecurityKeyOptions {
  bool ed25519 = true;  // else ECDSA P-256
  bool resident = false;
  bool verify_required = false;
  bool no_touch_required = false;
  // A resident key replaces the one the device keeps for the application;
  // otherwise such a device answers "already exists".
  bool replace_existing = false;
};

struct EnrolQuestions {
  // The PIN for the device (attempt 1 to 3, the tries the device has left
  // after a wrong one); none: the user declined.
  std::function<asio::awaitable<std::optional<SecretString>>(std::string device, std::uint32_t attempt,
                                                             std::optional<std::uint32_t> retries)>
      pin;
  // The device waits for a touch now: the notice's wait ends when the user
  // dismisses it (the device's work is then cancelled); it is dropped, and
  // the notice withdrawn, once the device has answered.
  std::function<asio::awaitable<void>(std::string device)> touch;
};

inline constexpr std::uint32_t kPinQuestions = 3;

// The questions asked through the prompt broker: the PIN dialog (with the
// tries left after a wrong PIN) and the touch notice, both saying what they
// are for.
EnrolQuestions prompt_questions(std::shared_ptr<prompt::Prompt> prompt, prompt::DevicePurpose purpose);

// A credential made on a security key (or taken over from one) as a
// security-key record, inside a host-book job: the name trimmed (its length
// judged by the store), the authenticator's label trimmed and kept only at 1
// to 128 characters (a longer one is dropped, not refused). Any key that is
// not a security key is "the stored vault document is invalid".
vault::VaultResult<vault::security_keys::AddedSecurityKey> register_security_key(vault::storage::Storage& s,
                                                                               const keys::PrivateKey& credential,
                                                                               std::string_view name,
                                                                               std::string_view label,
                                                                               std::int64_t now_ms);

// The stored record's id.
asio::awaitable<Result<RecordId>> enroll_security_key(hostbook::HostBook& book,
                                                      std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                                      std::string name, std::string application,
                                                      SecurityKeyOptions options, EnrolQuestions ask,
                                                      std::int64_t now_ms);

// The keys a security key keeps for SSH, added to the vault as security-key
// records; the PIN is asked (at most three times) since the device's store
// is read only with it. Keys already in the vault are counted, not added;
// new ones take `name` (the device keeps none).
struct ResidentLoad {
  std::uint32_t added = 0;
  std::uint32_t existing = 0;
};
asio::awaitable<Result<ResidentLoad>> load_resident_keys(hostbook::HostBook& book,
                                                         std::shared_ptr<ssh::auth::SecurityKeyDriver> driver,
                                                         std::string name, EnrolQuestions ask, std::int64_t now_ms);

}  // namespace korvane::core::keyring
