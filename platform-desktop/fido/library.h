#pragma once
// libfido2, loaded at run time ("libfido2.so.1", every entry point through
// dlsym): a machine without it, or with a release that lacks one of the
// functions, simply has no security keys. The library stays loaded while a
// reference to it is held.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/component_errors/security_key_error.h"
#include "common/result.h"
#include "common/secret.h"

struct fido_cred;  // libfido2's, kept out of this header
struct fido_dev;

namespace korvane::fido {

struct Functions;

enum class PinState : std::uint8_t { none = 0, set = 1, not_applicable = 2 };

// One connected device as listed.
struct SecurityKeyDevice {
  std::string path;   // how it is opened and cancelled
  std::string label;  // "{manufacturer} {product}", else the path
  bool supports_ed25519 = false;
  bool fido2 = false;
  bool credential_management = false;
  bool direct_device = true;
  bool user_verification = false;
  bool windows_hello = false;
  PinState pin = PinState::not_applicable;
  std::uint8_t transport = 0;  // 3: "windows://hello"
  bool operator==(const SecurityKeyDevice&) const = default;
};

struct AssertionRequest {
  std::string application;
  Bytes key_handle;
  Bytes client_data;  // hashed by libfido2
  std::optional<SecretString> pin;
  bool presence_required = true;
  bool verification_required = false;
};

struct Assertion {
  Bytes signature;
  std::uint32_t counter = 0;
  std::uint8_t flags = 0;
  bool operator==(const Assertion&) const = default;
};

struct RegistrationRequest {
  std::string application;  // "ssh:" and an optional name
  std::optional<SecretString> pin;
  std::array<std::uint8_t, 32> challenge{};
  std::array<std::uint8_t, 32> user_id{};
  bool ed25519 = true;  // else ECDSA P-256
  bool resident = false;
  bool verification_required = false;
  bool replace_existing = false;
};

struct SecurityKeyCredential {
  Bytes public_key;  // 32 bytes (Ed25519) or 65 (0x04 || x || y)
  Bytes key_handle;
  std::string application;
  Bytes user_id;
  bool ed25519 = true;
  std::uint8_t flags = 0x01;  // OpenSSH's: 0x01 presence, 0x04 verification, 0x20 resident
  bool operator==(const SecurityKeyCredential&) const = default;
};

// A libfido2 result code as the security-key error (`pin_given`: the call
// had a PIN, which turns "operation denied" from a PIN request into a failure).
keys::SecurityKeyError map_fido_error(int code, bool pin_given);

class Fido2Library {
public:
  Fido2Library(std::unique_ptr<Functions> functions, void* handle);
  ~Fido2Library();
  Fido2Library(const Fido2Library&) = delete;
  Fido2Library& operator=(const Fido2Library&) = delete;

  const Functions& functions() const { return *functions_; }

  // The first 16 devices of the manifest with what each can do; one that
  // does not open, or speaks only U2F, is left out. None: the listing failed.
  std::optional<std::vector<SecurityKeyDevice>> devices() const;

  // The device signs the request's client data with the credential. The
  // PIN's copies are wiped; a wrong PIN reports the tries left when the
  // device tells them.
  Expected<Assertion, keys::SecurityKeyError> get_assertion(const SecurityKeyDevice& device,
                                                            AssertionRequest request);

  // A new credential on the device. A resident one that must not replace an
  // existing one is refused ("credential exists") when the device already
  // keeps one for the application and user id.
  Expected<SecurityKeyCredential, keys::SecurityKeyError> make_credential(const SecurityKeyDevice& device,
                                                                         RegistrationRequest request);

  // The resident credentials of every "ssh:" application on the device.
  Expected<std::vector<SecurityKeyCredential>, keys::SecurityKeyError> resident_credentials(
      const SecurityKeyDevice& device, std::optional<SecretString> pin);

  // The device an operation in progress holds open at `path`, so that a
  // cancel reaches it. An operation takes out only its own entry: a later
  // one on the same path keeps its own.
  void hold_open(const std::string& path, void* device);
  void release_open(const std::string& path, void* device);
  // Asks the device an operation waits on to stop waiting; false when none does.
  bool cancel(const std::string& path);

private:
  Expected<std::vector<SecurityKeyCredential>, keys::SecurityKeyError> resident_of(
      ::fido_dev* dev, const std::string& application, const char* pin, bool pin_given) const;
  std::optional<SecurityKeyCredential> read_credential(const ::fido_cred* c, const std::string& application,
                                                       bool resident) const;

  std::unique_ptr<Functions> functions_;
  void* handle_ = nullptr;
  mutable std::mutex m_;
  std::multimap<std::string, void*> open_;
};

// "libfido2.so.1" as the dynamic loader finds it; none when it is missing or
// lacks a function. fido_init runs once on success (FIDO2 only, no U2F).
std::shared_ptr<Fido2Library> load_library();
// The same from another file name or path.
std::shared_ptr<Fido2Library> load_library_from(const std::string& file);

}  // namespace korvane::fido
