// mlkem768x25519-sha256 (OpenSSH's hybrid): Q_C = ML-KEM-768 public key ‖
// X25519 public key, Q_S = ML-KEM ciphertext ‖ X25519 public key,
// K = SHA-256(ML-KEM secret ‖ X25519 secret) hashed and derived as a string.
#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/mlkem768.h"
#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

namespace mlkem = korvane::crypto::mlkem768;

class MlKem768X25519 final : public EcdhShapedKex {
public:
  HashAlg hash() const override { return HashAlg::sha256; }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    auto kp = mlkem::generate();
    if (!kp) return fail(ErrorKind::Other, "ML-KEM key generation failed");
    auto x = crypto::x25519_generate();
    if (!x) return fail(ErrorKind::Other, "X25519 key generation failed");
    // Both key pairs exist before either member is set, so a failure leaves the object unchanged.
    secret_ = std::move(kp->secret_key);
    x_priv_ = std::move(x->private_key);
    // The server splits Q_C by position, so the ML-KEM key must come first: 1184 bytes, then 32,
    // 1216 in all.
    q_c.assign(kp->public_key.begin(), kp->public_key.end());
    q_c.insert(q_c.end(), x->public_key.begin(), x->public_key.end());
    return {};
  }

  Expected<SecretBytes> derive(ByteView q_s) override {
    // The exact length is checked before slicing: 1088 ciphertext bytes plus 32 make 1120, and
    // first and subspan below depend on it.
    if (q_s.size() != mlkem::ciphertext_size + 32) return fail(ErrorKind::Protocol, "bad hybrid key exchange reply");
    auto kem = mlkem::decapsulate(secret_.span(), q_s.first(mlkem::ciphertext_size));
    if (!kem || kem->size() != 32) return fail(ErrorKind::Protocol, "ML-KEM decapsulation failed");
    auto x = crypto::x25519(x_priv_, q_s.subspan(mlkem::ciphertext_size));
    x_priv_.clear();
    if (!x) return fail(ErrorKind::Protocol, "X25519 shared secret is zero");
    SecretBytes both(64);
    // Both sides must join the secrets in this order, or their digests differ.
    std::memcpy(both.data(), kem->data(), 32);
    std::memcpy(both.data() + 32, x->data(), 32);
    auto k = crypto::sha256(both.span());
    // Encoded as a string, so K takes 36 bytes: the length and the whole digest, without the sign
    // byte or zero stripping of an mpint.
    SecretBytes out = encode_string_secret(k);
    // The digest is the shared secret itself; out holds its own copy.
    secure_zero(k.data(), k.size());
    return out;
  }

private:
  SecretBytes secret_, x_priv_;
};

}  // namespace

std::unique_ptr<KexMethod> make_mlkem768x25519() { return std::make_unique<MlKem768X25519>(); }

}  // namespace korvane::ssh::proto
