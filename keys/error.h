#pragma once
// The error value of the keys library. Messages never hold key material.
#include <cstdint>
#include "common/result.h"
#include <string>

#include "common/bytes.h"
#include "common/result.h"
#include "common/wire.h"

namespace korvane::keys {

enum class KeysErrc : std::uint8_t {
  invalid_encoding,     // bytes or text that do not parse
  trailing_bytes,       // something left over after a complete value
  too_long,             // a string over the size limit
  unsupported_type,     // a key, certificate or signature algorithm we do not handle
  invalid_key,          // key values that are not a valid key (off-curve point, short RSA modulus, ...)
  passphrase_required,  // an encrypted key and no passphrase
  wrong_passphrase,     // the check bytes or the tag do not match
  unsupported_cipher,
  unsupported_kdf,
  damaged,              // a private key file that is truncated or altered
  key_too_small,        // RSA below the minimum
  verify_failed,        // a signature that does not verify
  certificate_type,     // a user certificate where a host one is needed or the reverse
  certificate_key,      // the certificate certifies another key
  expired,              // valid_before <= now
  not_yet_valid,        // now < valid_after
  invalid_argument,     // a caller's value out of range
  no_private_key,       // an operation needs private material the key does not carry
  host_store,           // a known-host record that cannot be converted
  backend,              // the crypto layer failed
  cancelled,            // the caller's Cancel token stopped the work
};

struct KeysError {
  KeysErrc kind;
  std::string message;  // English, for logs and error details
  bool operator==(const KeysError& o) const { return kind == o.kind; }
};

template <class T>
using KeysResult = Expected<T, KeysError>;
using KeysStatus = Expected<void, KeysError>;

inline std::unexpected<KeysError> keys_fail(KeysErrc kind, std::string message) {
  return std::unexpected(KeysError{kind, std::move(message)});
}

// The shared byte types, reachable as keys::Bytes for the library's callers.
using korvane::as_bytes;
using korvane::as_text;
using korvane::Bytes;
using korvane::ByteView;

// A wire reader's failure as a keys error: a short read or a bad mpint is
// invalid_encoding, a string over the limit too_long.
KeysStatus check_read(const wire::Reader& r);
// check_read, and nothing may be left over (trailing_bytes).
KeysStatus check_done(const wire::Reader& r);

}  // namespace korvane::keys
