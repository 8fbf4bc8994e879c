// ecdh-sha2-nistp256/384/521 (RFC 5656 §4).
#include <optional>

#include "common/crypto/ec.h"
#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

crypto::EcCurve curve_of(int bits) {
  // Any value other than 256 or 384 means P-521; make_kex passes 256, 384 or 521.
  return bits == 256 ? crypto::EcCurve::p256 : bits == 384 ? crypto::EcCurve::p384 : crypto::EcCurve::p521;
}

class Ecdh final : public EcdhShapedKex {
public:
  explicit Ecdh(int bits) : curve_(curve_of(bits)) {}
  // RFC 5656 ties the hash to the curve size: SHA-256 for P-256, SHA-384 for P-384, SHA-512 for
  // P-521.
  HashAlg hash() const override { return crypto::ec_hash(curve_); }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    auto key = crypto::EcKey::generate(curve_);
    if (!key) return fail(ErrorKind::Other, "EC key generation failed");
    q_c = key->public_point();
    // The public point is copied out first because key is moved from here.
    key_.emplace(std::move(*key));
    return {};
  }

  Expected<SecretBytes> derive(ByteView q_s) override {
    if (!key_) return fail(ErrorKind::Other, "ECDH reply before our key");
    // The peer point is checked to lie on the curve before it is used.
    auto k = crypto::ecdh(*key_, q_s);
    // The key serves one exchange: it goes whether or not the derivation worked, and a second
    // reply stops at the check above.
    key_.reset();
    if (!k) return fail(ErrorKind::Protocol, "bad ECDH public key");
    return encode_mpint_secret(k->span());
  }

private:
  crypto::EcCurve curve_;
  std::optional<crypto::EcKey> key_;
};

}  // namespace

std::unique_ptr<KexMethod> make_ecdh(int bits) { return std::make_unique<Ecdh>(bits); }

}  // namespace korvane::ssh::proto
