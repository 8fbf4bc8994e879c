#pragma once
// Signing with a FIDO security key: find a device (or wait for one), ask for
// the PIN, show the touch notice, try the devices in turn, check the result.
#include <cstddef>  // before asio

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/component_errors/security_key_error.h"
#include "common/secret.h"
#include "keys/public_key.h"
#include "ssh/auth/signer.h"
#include "ssh/error.h"
#include "ssh/hooks.h"

namespace korvane::ssh::auth {

struct SecurityKeyDevice {
  std::string id;       // only the driver reads it
  std::string product;  // shown to the user
  bool defer_pin = false;
  bool no_prompts = false;
  Bytes extra;
};

// What a driver reports; the sign-in turns it into an SshError (map_security_key_error).
using keys::SecurityKeyError;

struct AssertionRequest {
  std::string application;
  Bytes key_handle;
  Bytes data;
  std::optional<SecretString> pin;
  std::uint32_t timeout_ms = 30000;
  std::uint8_t algorithm = 1;  // 1 Ed25519, 0 ECDSA P-256
  bool presence_required = true;
  bool verification_required = false;
};

struct Assertion {
  Bytes signature;
  std::uint8_t flags = 0;  // 0x01: the device saw the user
  std::uint32_t counter = 0;
};

struct MakeCredentialRequest {
  std::string application;
  std::uint8_t algorithm = 1;
  std::optional<SecretString> pin;
  std::uint8_t key_flags = 0x01;
  // A resident key may replace the one the device keeps for the application.
  bool replace_existing = false;
};
struct MadeCredential {
  Bytes public_key;  // 32-byte Ed25519 key or 65-byte P-256 point
  Bytes key_handle;
  // Read back from the device's store (resident keys): its application and
  // OpenSSH flags.
  std::string application;
  std::uint8_t flags = 0;
};

// The device side; every call but cancel blocks and runs on the blocking pool.
class SecurityKeyDriver {
public:
  virtual ~SecurityKeyDriver() = default;
  virtual Expected<std::vector<SecurityKeyDevice>, SecurityKeyError> list_devices() = 0;
  virtual Expected<MadeCredential, SecurityKeyError> make_credential(const SecurityKeyDevice& d,
                                                                      const MakeCredentialRequest& r) = 0;
  virtual Expected<Assertion, SecurityKeyError> get_assertion(const SecurityKeyDevice& d,
                                                              const AssertionRequest& r) = 0;
  virtual Expected<std::vector<MadeCredential>, SecurityKeyError> list_resident(const SecurityKeyDevice& d,
                                                                               const SecretString& pin) = 0;
  virtual void cancel(const SecurityKeyDevice& d) = 0;
};

// The driver's devices, listed on the runtime's blocking pool (the listing
// talks to USB devices); a job that throws is Other "worker failed".
asio::awaitable<Expected<std::vector<SecurityKeyDevice>, SecurityKeyError>> list_devices_blocking(
    std::shared_ptr<SecurityKeyDriver> driver);
// The first device the driver lists; none without a driver or a device.
asio::awaitable<Expected<std::optional<SecurityKeyDevice>, SecurityKeyError>> first_device(
    std::shared_ptr<SecurityKeyDriver> driver);

struct SecurityKeyPromptContext {
  std::string device;  // product text; empty while no device is present
  std::string label;
  bool for_sign_in = false;
};

enum class NoticeKind : std::uint8_t { touch = 0, plug_in = 1 };
enum class BackendAnswer : std::uint8_t { dismissed, other_key };

// The user side over the core's backend (ssh/hooks.h): a PIN question, and a
// notice whose wait ends when the user dismisses it (dropping it withdraws it).
asio::awaitable<SshResult<SecretString>> ask_pin(SecurityKeyBackend& backend, const SecurityKeyPromptContext& ctx,
                                                 std::optional<std::uint32_t> retries, std::uint32_t attempt);
asio::awaitable<BackendAnswer> show_notice(SecurityKeyBackend& backend, const SecurityKeyPromptContext& ctx,
                                           NoticeKind kind);

struct SecurityKeyRecord {
  std::string application;
  Bytes key_handle;
  keys::PublicKey public_key;  // the sk-* public key
  std::uint8_t algorithm = 1;
  std::uint8_t key_flags = 0x01;  // 0x01 presence, 0x04 verification
  std::shared_ptr<SecurityKeyDriver> driver;
  asio::any_io_executor blocking;  // the blocking pool
};

struct SecurityKeySignRequest {
  std::optional<std::string> label;
  std::shared_ptr<SecurityKeyRecord> credential;
  ByteView data;
  std::shared_ptr<SecurityKeyBackend> backend;
  bool for_sign_in = false;
  SignerPhaseCell* phase = nullptr;  // marks PIN and touch waits
};

SshError map_security_key_error(const SecurityKeyError& e);
// For the key-management callers: the user's own refusals (a dismissed
// question or notice, another key chosen) become one cancellation without a
// text; every other kind, a device's cancellation included, stays as it is.
SecurityKeyError map_error(const SecurityKeyError& e);

// The SSH signature blob, or an SshError.
asio::awaitable<SshResult<Bytes>> security_key_sign(const SecurityKeySignRequest& req);

}  // namespace korvane::ssh::auth
