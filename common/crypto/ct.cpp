/*
 * Compares two byte strings; two empty ones are equal without a call to OpenSSL.
 */
#include "common/crypto/ct.h"

#include <openssl/crypto.h>

namespace korvane::crypto {

bool ct_eq(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::crypto
