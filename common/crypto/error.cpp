#include "common/crypto/error.h"

#include "common/coded_error.h"

namespace korvane {

CodedError CodedError::from_crypto(const crypto::CryptoError& e) {
  using K = crypto::CryptoErrc;
  switch (e.code) {
    case K::invalid_key:
    case K::invalid_encoding: return core(ErrorCode::invalid_input);
    case K::verify_failed:
    case K::auth_failed: return core(ErrorCode::data_integrity);
    // Only a peer hands over a degenerate public value.
    case K::weak_shared_secret: return core(ErrorCode::protocol_error);
    // Wrong lengths are our own fault; the rest is the system's.
    case K::invalid_argument:
    case K::random_failed:
    case K::backend: break;
  }
  return internal();
}

}  // namespace korvane
