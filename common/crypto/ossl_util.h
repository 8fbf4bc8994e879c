/*
 * Ties each OpenSSL object to one owner that frees it at scope end, and converts between
 * big-endian byte strings and BIGNUMs.
 */
#pragma once
// Internal: owning handles for OpenSSL objects. Not part of the public API.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto::detail {

struct OsslFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
  // Unlike the other overloads this one also wipes the value, since key numbers pass through these
  // handles.
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, OsslFree>;

// Leading zero bytes do not change the value, and empty input gives zero. The result is null when
// allocation fails.
inline Ptr<BIGNUM> bn(ByteView b) { return Ptr<BIGNUM>(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
inline Bytes bn_bytes(const BIGNUM* b) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}
// BN_bn2binpad fills from the left with zeros: the value 0x0102 with pad_to 4 gives 00 00 01 02. A
// pad_to below the natural length has no effect, so nothing is cut off.
inline SecretBytes bn_secret(const BIGNUM* b, std::size_t pad_to = 0) {
  std::size_t n = static_cast<std::size_t>(BN_num_bytes(b));
  SecretBytes out(std::max(n, pad_to));
  BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
  return out;
}
// Removes leading zero bytes.
inline ByteView strip_zeros(ByteView b) {
  while (!b.empty() && b[0] == 0) b = b.subspan(1);
  return b;
}
const EVP_MD* md_of(int alg);  // HashAlg as int

}  // namespace korvane::crypto::detail
