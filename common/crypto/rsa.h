#pragma once
// RSA with PKCS#1 v1.5 signatures over SHA-1/256/512 (OpenSSL).
#include "common/crypto/error.h"
#include "common/crypto/hash.h"
#include "common/secret.h"

struct evp_pkey_st;

namespace korvane::crypto {

class RsaKey {
public:
  static CryptoResult<RsaKey> generate(unsigned bits, std::uint32_t e = 65537);
  static CryptoResult<RsaKey> from_public(ByteView n, ByteView e);
  // From the values an SSH private key carries; the CRT exponents and
  // coefficient are computed. Inconsistent values are refused.
  static CryptoResult<RsaKey> from_private(ByteView n, ByteView e, ByteView d, ByteView p, ByteView q);

  RsaKey(RsaKey&& o) noexcept : pkey_(o.pkey_), has_private_(o.has_private_) { o.pkey_ = nullptr; }
  RsaKey& operator=(RsaKey&& o) noexcept;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  ~RsaKey();

  bool has_private() const noexcept { return has_private_; }
  unsigned bits() const noexcept;
  std::size_t size() const noexcept { return (bits() + 7) / 8; }  // signature length
  Bytes n() const;  // big-endian, no leading zeros
  Bytes e() const;
  struct PrivateParts {
    SecretBytes d, p, q, iqmp;  // iqmp = q^-1 mod p
  };
  CryptoResult<PrivateParts> private_parts() const;
  evp_pkey_st* native() const noexcept { return pkey_; }

private:
  RsaKey(evp_pkey_st* k, bool priv) : pkey_(k), has_private_(priv) {}
  evp_pkey_st* pkey_;
  bool has_private_;
};

// PKCS#1 v1.5; the signature is exactly size() bytes.
CryptoResult<Bytes> rsa_sign(const RsaKey& key, HashAlg hash, ByteView message);
// A signature shorter than the modulus is left-padded with zeros first (as
// SSH peers send them); a longer one fails. SHA-384 is refused.
bool rsa_verify(const RsaKey& key, HashAlg hash, ByteView message, ByteView signature) noexcept;

}  // namespace korvane::crypto
