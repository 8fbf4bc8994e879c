#pragma once
// OpenSSH certificates (the *-cert-v01@openssh.com key types).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "keys/private_key.h"

namespace korvane::keys {

enum class CertType : std::uint32_t { user = 1, host = 2 };

struct Certificate {
  PublicKey key;  // the certified key
  Bytes nonce;
  std::uint64_t serial = 0;
  CertType type = CertType::user;
  std::string key_id;
  std::vector<std::string> principals;
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = UINT64_MAX;
  // (name, data) in file order; data is the raw inner string (for most
  // options a string holding a string, empty for flags).
  std::vector<std::pair<std::string, Bytes>> critical_options;
  std::vector<std::pair<std::string, Bytes>> extensions;
  Bytes reserved;
  PublicKey signature_key;
  // The SSH signature blob. It covers the fields above as they are encoded
  // now, so a field changed after parsing no longer verifies.
  Bytes signature;

  // "ssh-ed25519-cert-v01@openssh.com", ...
  std::string_view algorithm() const noexcept;
  // The text value of a critical option such as "force-command" or "source-address".
  std::optional<std::string> critical_option_text(std::string_view name) const;
  // valid_after <= now < valid_before.
  bool valid_at(std::uint64_t now) const noexcept { return valid_after <= now && now < valid_before; }
};

// "ssh-ed25519-cert-v01@openssh.com" for ed25519, ...
std::string_view certificate_type_name(KeyType t) noexcept;
std::optional<KeyType> certificate_key_type(std::string_view cert_name) noexcept;

// The wire blob; decoding alone does not check the signature.
KeysResult<Certificate> decode_certificate(ByteView blob);
Bytes encode_certificate(const Certificate& cert);
// "alg-cert-v01@openssh.com base64 [comment]".
KeysResult<Certificate> parse_certificate(std::string_view text);
std::string format_certificate_line(const Certificate& cert, std::string_view comment = {});

// Checks the CA signature (the CA key must not itself be a certificate).
KeysStatus verify_certificate(const Certificate& cert);
// Signature, type and validity at `now` (seconds since the epoch).
KeysStatus check_certificate(const Certificate& cert, CertType type, std::uint64_t now);

// A user certificate text (at most 16384 bytes) that parses, verifies and
// certifies `key`.
KeysResult<Certificate> decode_certificate_for(std::string_view text, const PublicKey& key);

}  // namespace korvane::keys
