// ecdh-sha2-nistp256/384/521 (RFC 5656 §4) over OpenSSL 3.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {
namespace {

const char* curve_name(int bits) {
  return bits == 256 ? "P-256" : bits == 384 ? "P-384" : "P-521";
}

class Ecdh final : public EcdhShapedKex {
public:
  explicit Ecdh(int bits) : bits_(bits) {}
  ~Ecdh() override { EVP_PKEY_free(key_); }
  HashAlg hash() const override {
    return bits_ == 256 ? HashAlg::Sha256 : bits_ == 384 ? HashAlg::Sha384 : HashAlg::Sha512;
  }

protected:
  Expected<void> make_client_public(Bytes& q_c) override {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_name(bits_));
    if (!key_) return fail(ErrorKind::Other, "EC key generation failed");
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
    q_c.resize(len);
    if (!EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, q_c.data(), len, &len))
      return fail(ErrorKind::Other, "EC public key export failed");
    q_c.resize(len);
    return {};
  }

  Expected<SecretBytes> derive(ByteView q_s) override {
    EVP_PKEY* peer = peer_key(q_s);
    if (!peer) return fail(ErrorKind::Protocol, "bad ECDH public key");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
    std::size_t len = 0;
    SecretBytes k;
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer_ex(ctx, peer, 1) == 1 &&
              EVP_PKEY_derive(ctx, nullptr, &len) == 1;
    if (ok) {
      k = SecretBytes(len);
      ok = EVP_PKEY_derive(ctx, k.data(), &len) == 1;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!ok) return fail(ErrorKind::Protocol, "ECDH derivation failed");
    return encode_mpint_secret(ByteView(k.data(), len));
  }

private:
  EVP_PKEY* peer_key(ByteView q) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve_name(bits_), 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pk = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &pk, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    if (pk) {
      // fromdata does not check that the point is on the curve.
      EVP_PKEY_CTX* chk = EVP_PKEY_CTX_new_from_pkey(nullptr, pk, nullptr);
      bool valid = chk && EVP_PKEY_public_check(chk) == 1;
      EVP_PKEY_CTX_free(chk);
      if (!valid) {
        EVP_PKEY_free(pk);
        pk = nullptr;
      }
    }
    return pk;
  }
  int bits_;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace

std::unique_ptr<KexMethod> make_ecdh(int bits) { return std::make_unique<Ecdh>(bits); }

}  // namespace korvane::ssh::proto
