#pragma once
// Security-key (FIDO) credentials as the keys library stores them, and
// references to keys held in hardware.
#include <optional>
#include <span>
#include <string>

#include "common/record_id.h"
#include "keys/private_key.h"

namespace korvane::keys {

// A credential as a security key creates it.
struct SecurityKeyCredential {
  KeyType type = KeyType::sk_ed25519;  // sk_ed25519 or sk_ecdsa
  Bytes public_key;                    // 32-byte Ed25519 key or 65-byte P-256 point
  std::string application;             // "ssh:..."
  Bytes key_handle;
};

// The security-key private key (public blob with the application, flags and
// key handle). The application must begin with "ssh:".
KeysResult<PrivateKey> security_key_from_parts(const SecurityKeyCredential& credential, std::uint8_t flags);

// A credential an authenticator keeps for itself (a resident key), as listed
// from the device.
struct ResidentCredential {
  std::optional<KeyType> type;  // sk_ed25519 or sk_ecdsa; none: an algorithm SSH has no key for
  Bytes public_key;
  std::string application;
  Bytes key_handle;
  bool user_verification = false;  // the credential asks for the PIN or a fingerprint
};

// The next credential of `rest` that is an SSH key (an "ssh:" application and
// a type SSH uses), as a security key that asks for presence, is resident and,
// where the credential wants it, verifies the user; `rest` moves past what was
// read. None at the end, and also when a credential cannot be made into a key:
// the walk stops there and `error` holds why.
std::optional<PrivateKey> next_ssh_security_key(std::span<const ResidentCredential>& rest,
                                                std::optional<KeysError>& error);

// A FIDO application for new credentials: "ssh:" then at most 32 letters,
// digits, "-", "." or "_" (36 bytes in all).
bool valid_sk_application(std::string_view application) noexcept;

// "<back end>:<id>", e.g. "tpm2:0190...": at most 64 bytes, a back end of
// ASCII letters, digits, "-" and "_", and a canonical record id.
struct HardwareRef {
  std::string backend;
  RecordId id;
};
KeysResult<HardwareRef> parse_hardware_ref(std::string_view text);

// The "ecdsa-sha2-nistp256" public key of a 65-byte P-256 point (as a TPM reports it).
KeysResult<PublicKey> p256_public_key(ByteView point);

}  // namespace korvane::keys
