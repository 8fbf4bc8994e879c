#pragma once
// Server host-key signature verification: the minimal host-key blob parsing
// for ssh-ed25519, ecdsa-sha2-nistp256/384/521 and RSA (rsa-sha2-256/512,
// ssh-rsa), behind an interface the keys library can replace.
#include <memory>
#include <string>
#include <string_view>

#include "ssh/proto/error.h"
#include "ssh/proto/wire.h"

namespace korvane::ssh::proto {

class SignatureVerifier {
public:
  virtual ~SignatureVerifier() = default;
  // Verifies `signature` (an SSH signature blob) over `data` with the public
  // key blob `key`, for the negotiated host-key algorithm `alg`.
  virtual Expected<void> verify(std::string_view alg, ByteView key, ByteView signature, ByteView data) = 0;
};

// The built-in verifier over OpenSSL and libsodium.
std::unique_ptr<SignatureVerifier> make_builtin_verifier();

// The key type named inside a public key blob ("ssh-ed25519", ...).
std::string key_blob_type(ByteView key);

// The plain key algorithm of a host-key algorithm name (rsa-sha2-256 -> ssh-rsa,
// the certificate forms -> their certificate key type).
std::string key_type_for_algorithm(std::string_view alg);

}  // namespace korvane::ssh::proto
