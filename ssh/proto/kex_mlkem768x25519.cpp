// mlkem768x25519-sha256 (OpenSSH's hybrid): Q_C = ML-KEM-768 public key ‖
// X25519 public key, Q_S = ML-KEM ciphertext ‖ X25519 public key,
// K = SHA-256(ML-KEM secret ‖ X25519 secret) hashed and derived as a string.
#include <sodium.h>

#include <cstring>

#include "common/crypto/mlkem768.h"
#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

namespace mlkem = korvane::crypto::mlkem768;

class MlKem768X25519 final : public EcdhShapedKex {
public:
  ~MlKem768X25519() override { sodium_memzero(x_priv_, sizeof x_priv_); }
  HashAlg hash() const override { return HashAlg::Sha256; }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    if (sodium_init() < 0) return fail(ErrorKind::Other, "libsodium init failed");
    auto kp = mlkem::generate();
    if (!kp) return fail(ErrorKind::Other, "ML-KEM key generation failed");
    secret_ = std::move(kp->secret_key);
    randombytes_buf(x_priv_, sizeof x_priv_);
    q_c.assign(kp->public_key.begin(), kp->public_key.end());
    q_c.resize(mlkem::public_key_size + 32);
    crypto_scalarmult_base(q_c.data() + mlkem::public_key_size, x_priv_);
    return {};
  }

  Expected<SecretBytes> derive(ByteView q_s) override {
    if (q_s.size() != mlkem::ciphertext_size + 32) return fail(ErrorKind::Protocol, "bad hybrid key exchange reply");
    auto kem = mlkem::decapsulate(ByteView(secret_.data(), secret_.size()), q_s.first(mlkem::ciphertext_size));
    if (!kem || kem->size() != 32) return fail(ErrorKind::Protocol, "ML-KEM decapsulation failed");
    std::uint8_t x[32];
    int bad = crypto_scalarmult(x, x_priv_, q_s.data() + mlkem::ciphertext_size);
    sodium_memzero(x_priv_, sizeof x_priv_);
    if (bad != 0) return fail(ErrorKind::Protocol, "X25519 shared secret is zero");
    std::uint8_t both[64];
    std::memcpy(both, kem->data(), 32);
    std::memcpy(both + 32, x, 32);
    std::uint8_t k[32];
    crypto_hash_sha256(k, both, sizeof both);
    sodium_memzero(both, sizeof both);
    sodium_memzero(x, sizeof x);
    SecretBytes out = encode_string_secret(ByteView(k, 32));
    sodium_memzero(k, sizeof k);
    return out;
  }

private:
  SecretBytes secret_;
  std::uint8_t x_priv_[32];
};

}  // namespace

std::unique_ptr<KexMethod> make_mlkem768x25519() { return std::make_unique<MlKem768X25519>(); }

}  // namespace korvane::ssh::proto
