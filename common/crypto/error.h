#pragma once
// Error values of the crypto layer. Messages are static strings: no secret
// material ever ends up in an error.
#include <cstddef>
#include <cstdint>
#include "common/result.h"
#include <span>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace korvane::crypto {

enum class CryptoErrc : std::uint8_t {
  invalid_argument,   // wrong key/nonce length, out-of-range parameter
  invalid_key,        // key bytes that do not describe a valid key
  invalid_encoding,   // malformed base64, DER, mpint, phrase
  verify_failed,      // signature does not verify
  auth_failed,        // AEAD tag or MAC mismatch
  weak_shared_secret, // all-zero or otherwise degenerate key agreement result
  random_failed,      // the OS random source gave nothing
  backend,            // the underlying library failed
};

struct CryptoError {
  CryptoErrc code;
  const char* message;  // static, English
  std::string_view what() const noexcept { return message; }
  bool operator==(const CryptoError& o) const noexcept { return code == o.code; }
};

template <class T>
using CryptoResult = Expected<T, CryptoError>;
using Status = Expected<void, CryptoError>;

inline std::unexpected<CryptoError> fail(CryptoErrc c, const char* msg) noexcept {
  return std::unexpected(CryptoError{c, msg});
}

// The shared byte types (common/bytes.h), reachable as crypto::Bytes.
using korvane::as_bytes;
using korvane::Bytes;
using korvane::ByteView;

}  // namespace korvane::crypto
