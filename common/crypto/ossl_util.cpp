/*
 * Maps a hash algorithm number to OpenSSL's shared digest object, which callers must not free; an
 * unlisted number gives null.
 */
#include "common/crypto/ossl_util.h"

#include "common/crypto/hash.h"

namespace korvane::crypto::detail {

const EVP_MD* md_of(int alg) {
  switch (static_cast<HashAlg>(alg)) {
    case HashAlg::sha1: return EVP_sha1();
    case HashAlg::sha256: return EVP_sha256();
    case HashAlg::sha384: return EVP_sha384();
    case HashAlg::sha512: return EVP_sha512();
  }
  return nullptr;
}

}  // namespace korvane::crypto::detail
