#pragma once
// NIST P-256/384/521: ECDSA (DER and the SSH r,s form) and ECDH (OpenSSL).
#include "common/crypto/error.h"
#include "common/crypto/hash.h"
#include "common/secret.h"

struct evp_pkey_st;

namespace korvane::crypto {

enum class EcCurve : std::uint8_t { p256, p384, p521 };

constexpr std::size_t ec_field_size(EcCurve c) noexcept {
  return c == EcCurve::p256 ? 32 : c == EcCurve::p384 ? 48 : 66;
}
// The hash SSH pairs with each curve.
constexpr HashAlg ec_hash(EcCurve c) noexcept {
  return c == EcCurve::p256 ? HashAlg::sha256 : c == EcCurve::p384 ? HashAlg::sha384 : HashAlg::sha512;
}

class EcKey {
public:
  static CryptoResult<EcKey> generate(EcCurve curve);
  // An uncompressed SEC1 point (0x04 || X || Y); off-curve points are refused.
  static CryptoResult<EcKey> from_public(EcCurve curve, ByteView point);
  // A big-endian private scalar; the public point is derived. When `point`
  // is given it must match.
  static CryptoResult<EcKey> from_private(EcCurve curve, ByteView scalar, ByteView point = {});

  EcKey(EcKey&& o) noexcept : curve_(o.curve_), pkey_(o.pkey_), has_private_(o.has_private_) { o.pkey_ = nullptr; }
  EcKey& operator=(EcKey&& o) noexcept;
  EcKey(const EcKey&) = delete;
  EcKey& operator=(const EcKey&) = delete;
  ~EcKey();

  EcCurve curve() const noexcept { return curve_; }
  bool has_private() const noexcept { return has_private_; }
  Bytes public_point() const;
  // Fixed-length big-endian scalar (ec_field_size bytes); empty without one.
  SecretBytes private_scalar() const;
  evp_pkey_st* native() const noexcept { return pkey_; }

private:
  EcKey(EcCurve c, evp_pkey_st* k, bool priv) : curve_(c), pkey_(k), has_private_(priv) {}
  EcCurve curve_;
  evp_pkey_st* pkey_;
  bool has_private_;
};

// Signatures over `message` hashed with `hash` (ec_hash(curve) in SSH).
CryptoResult<Bytes> ecdsa_sign_der(const EcKey& key, HashAlg hash, ByteView message);
bool ecdsa_verify_der(const EcKey& key, HashAlg hash, ByteView message, ByteView der) noexcept;
// The SSH signature blob: mpint r || mpint s.
CryptoResult<Bytes> ecdsa_sign_ssh(const EcKey& key, HashAlg hash, ByteView message);
bool ecdsa_verify_ssh(const EcKey& key, HashAlg hash, ByteView message, ByteView blob) noexcept;

// Conversions between strict DER (ECDSA-Sig-Value) and the SSH blob. The SSH
// side refuses negative or zero values, values longer than max_len bytes
// and trailing bytes.
CryptoResult<Bytes> ecdsa_der_to_ssh(ByteView der);
CryptoResult<Bytes> ecdsa_ssh_to_der(ByteView blob, std::size_t max_len = 66);

// ECDH: the X coordinate of the shared point, ec_field_size bytes.
CryptoResult<SecretBytes> ecdh(const EcKey& private_key, ByteView peer_point);

// Encodes a non-negative big-endian integer as an SSH mpint (with length).
void put_mpint(Bytes& out, ByteView unsigned_be);

}  // namespace korvane::crypto
