// curve25519-sha256 (RFC 8731), also under its libssh.org name.
#include <sodium.h>

#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

class Curve25519 final : public EcdhShapedKex {
public:
  HashAlg hash() const override { return HashAlg::Sha256; }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    if (sodium_init() < 0) return fail(ErrorKind::Other, "libsodium init failed");
    randombytes_buf(priv_, sizeof priv_);
    q_c.resize(32);
    crypto_scalarmult_base(q_c.data(), priv_);
    return {};
  }
  Expected<SecretBytes> derive(ByteView q_s) override {
    if (q_s.size() != 32) return fail(ErrorKind::Protocol, "bad curve25519 public key");
    std::uint8_t k[32];
    int bad = crypto_scalarmult(k, priv_, q_s.data());
    sodium_memzero(priv_, sizeof priv_);
    if (bad != 0) return fail(ErrorKind::Protocol, "curve25519 shared secret is zero");
    SecretBytes out = encode_mpint_secret(ByteView(k, 32));
    sodium_memzero(k, sizeof k);
    return out;
  }

private:
  std::uint8_t priv_[32];
};

}  // namespace

std::unique_ptr<KexMethod> make_curve25519() { return std::make_unique<Curve25519>(); }

}  // namespace korvane::ssh::proto
