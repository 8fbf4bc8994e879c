// Import of PEM and PKCS#8 private keys through OpenSSL.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/ec.h"
#include "common/crypto/rsa.h"
#include "keys/private_key.h"

namespace korvane::keys {

namespace {

struct PassInfo {
  std::string_view pass;
  bool asked = false;
};

int pass_cb(char* buf, int size, int, void* u) {
  auto* p = static_cast<PassInfo*>(u);
  p->asked = true;
  if (p->pass.empty() || p->pass.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, p->pass.data(), p->pass.size());
  return static_cast<int>(p->pass.size());
}

SecretBytes bn_param(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, name, &bn) != 1 || !bn) return {};
  SecretBytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_clear_free(bn);
  return out;
}

KeysResult<PrivateKey> from_evp(EVP_PKEY* k) {
  PrivateKey key;
  int id = EVP_PKEY_get_base_id(k);
  if (id == EVP_PKEY_ED25519) {
    std::uint8_t seed[32];
    std::size_t len = sizeof seed;
    if (EVP_PKEY_get_raw_private_key(k, seed, &len) != 1 || len != 32)
      return keys_fail(KeysErrc::invalid_key, "Ed25519 key without its private half");
    key.ed25519_seed = SecretBytes(seed, 32);
    secure_zero(seed, sizeof seed);
    auto pub = crypto::ed25519_public_key(key.ed25519_seed);
    if (!pub) return keys_fail(KeysErrc::invalid_key, "Ed25519 key refused");
    key.public_key.type = KeyType::ed25519;
    key.public_key.ed25519.assign(pub->begin(), pub->end());
    return key;
  }
  if (id == EVP_PKEY_RSA) {
    SecretBytes n = bn_param(k, OSSL_PKEY_PARAM_RSA_N), e = bn_param(k, OSSL_PKEY_PARAM_RSA_E),
                d = bn_param(k, OSSL_PKEY_PARAM_RSA_D), p = bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR1),
                q = bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (n.empty() || e.empty() || d.empty() || p.empty() || q.empty())
      return keys_fail(KeysErrc::invalid_key, "RSA key without its private values");
    auto rsa = crypto::RsaKey::from_private(n, e, d, p, q);
    if (!rsa) return keys_fail(KeysErrc::invalid_key, "RSA private values are inconsistent");
    auto parts = rsa->private_parts();
    if (!parts) return keys_fail(KeysErrc::backend, "RSA key refused");
    key.public_key.type = KeyType::rsa;
    key.public_key.rsa_n.assign(n.span().begin(), n.span().end());
    key.public_key.rsa_e.assign(e.span().begin(), e.span().end());
    if (key.public_key.bits() < 1024) return keys_fail(KeysErrc::key_too_small, "RSA modulus below 1024 bits");
    key.rsa_d = std::move(d);
    key.rsa_p = std::move(p);
    key.rsa_q = std::move(q);
    key.rsa_iqmp = std::move(parts->iqmp);
    return key;
  }
  if (id == EVP_PKEY_EC) {
    char group[64] = {};
    std::size_t glen = 0;
    if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1)
      return keys_fail(KeysErrc::invalid_key, "EC key without a named curve");
    std::string_view g(group, glen);
    crypto::EcCurve curve;
    if (g == "prime256v1" || g == "P-256") {
      curve = crypto::EcCurve::p256;
      key.public_key.type = KeyType::ecdsa_p256;
    } else if (g == "secp384r1" || g == "P-384") {
      curve = crypto::EcCurve::p384;
      key.public_key.type = KeyType::ecdsa_p384;
    } else if (g == "secp521r1" || g == "P-521") {
      curve = crypto::EcCurve::p521;
      key.public_key.type = KeyType::ecdsa_p521;
    } else {
      return keys_fail(KeysErrc::unsupported_type, "unsupported elliptic curve");
    }
    SecretBytes d = bn_param(k, OSSL_PKEY_PARAM_PRIV_KEY);
    if (d.empty()) return keys_fail(KeysErrc::invalid_key, "EC key without its private scalar");
    auto ec = crypto::EcKey::from_private(curve, d);
    if (!ec) return keys_fail(KeysErrc::invalid_key, "EC private key refused");
    key.public_key.ec_point = ec->public_point();
    key.ec_scalar = ec->private_scalar();
    return key;
  }
  return keys_fail(KeysErrc::unsupported_type, "unsupported private key type");
}

}  // namespace

KeysResult<PrivateKey> import_private_key(std::string_view text, std::string_view passphrase, const Cancel& cancel) {
  if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos)
    return parse_openssh_private(text, passphrase, cancel);
  if (text.find("-----BEGIN ") == std::string_view::npos)
    return keys_fail(KeysErrc::invalid_encoding, "not a private key file");
  if (text.size() > (1u << 20)) return keys_fail(KeysErrc::too_long, "private key file too large");
  bool encrypted = private_key_is_encrypted(text);
  if (encrypted && passphrase.empty()) return keys_fail(KeysErrc::passphrase_required, "the private key is encrypted");
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return keys_fail(KeysErrc::backend, "out of memory");
  PassInfo pi{passphrase};
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, pass_cb, &pi);
  BIO_free(bio);
  ERR_clear_error();
  if (!k) {
    if (encrypted) return keys_fail(KeysErrc::wrong_passphrase, "incorrect passphrase (or the key is damaged)");
    return keys_fail(KeysErrc::invalid_encoding, "the PEM private key does not parse");
  }
  auto out = from_evp(k);
  EVP_PKEY_free(k);
  return out;
}

}  // namespace korvane::keys
