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
