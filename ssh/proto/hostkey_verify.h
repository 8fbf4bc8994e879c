#pragma once
// Server host-key signature verification through the keys library, behind an
// interface tests can replace.
#include <memory>
#include <string>
#include <string_view>

#include "common/wire.h"
#include "ssh/proto/error.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

class SignatureVerifier {
public:
  virtual ~SignatureVerifier() = default;
  // Verifies `signature` (an SSH signature blob) over `data` with the public
  // key blob `key`, for the negotiated host-key algorithm `alg`.
  virtual Expected<void> verify(std::string_view alg, ByteView key, ByteView signature, ByteView data) = 0;
};

// The verifier of the keys library (plain keys and OpenSSH certificates).
std::unique_ptr<SignatureVerifier> make_builtin_verifier();

// The key type named inside a public key blob ("ssh-ed25519", ...).
std::string key_blob_type(ByteView key);

// The plain key algorithm of a host-key algorithm name (rsa-sha2-256 -> ssh-rsa,
// the certificate forms -> their certificate key type).
std::string key_type_for_algorithm(std::string_view alg);

}  // namespace korvane::ssh::proto
