// curve25519-sha256 (RFC 8731), also under its libssh.org name.
#include "common/crypto/curve25519.h"
#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

class Curve25519 final : public EcdhShapedKex {
public:
  HashAlg hash() const override { return HashAlg::sha256; }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    auto kp = crypto::x25519_generate();
    if (!kp) return fail(ErrorKind::Other, "X25519 key generation failed");
    // Kept until the server's reply arrives, when derive needs it.
    priv_ = std::move(kp->private_key);
    q_c.assign(kp->public_key.begin(), kp->public_key.end());
    return {};
  }
  Expected<SecretBytes> derive(ByteView q_s) override {
    if (q_s.size() != 32) return fail(ErrorKind::Protocol, "bad curve25519 public key");
    auto k = crypto::x25519(priv_, q_s);
    // Cleared before the result is looked at, so the one-time private key goes on failure too.
    priv_.clear();
    if (!k) return fail(ErrorKind::Protocol, "curve25519 shared secret is zero");
    // The 32 result bytes are hashed as an mpint, so leading zero bytes are dropped and a set top
    // bit adds one; the hybrid method uses a string instead.
    return encode_mpint_secret(k->span());
  }

private:
  SecretBytes priv_;
};

}  // namespace

std::unique_ptr<KexMethod> make_curve25519() { return std::make_unique<Curve25519>(); }

}  // namespace korvane::ssh::proto
