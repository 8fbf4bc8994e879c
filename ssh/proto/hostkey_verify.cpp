#include "ssh/proto/hostkey_verify.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <optional>

namespace korvane::ssh::proto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey pkey_from(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pk = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &pk, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(pk);
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, ByteView sig, ByteView data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Expected<void> bad(std::string m) { return fail(ErrorKind::HostKeyRejected, std::move(m)); }

Expected<void> verify_ed25519(Reader& key, ByteView sig, ByteView data) {
  ByteView pk = key.string();
  if (!key.done() || pk.size() != crypto_sign_PUBLICKEYBYTES) return bad("malformed ed25519 key");
  if (sig.size() != crypto_sign_BYTES) return bad("malformed ed25519 signature");
  if (sodium_init() < 0) return bad("libsodium init failed");
  if (crypto_sign_verify_detached(sig.data(), data.data(), data.size(), pk.data()) != 0)
    return bad("host key signature does not verify");
  return {};
}

Expected<void> verify_ecdsa(std::string_view type, Reader& key, ByteView sig, ByteView data) {
  std::string_view curve = key.text();
  ByteView q = key.string();
  if (!key.done()) return bad("malformed ECDSA key");
  const char* group = nullptr;
  const EVP_MD* md = nullptr;
  if (type == "ecdsa-sha2-nistp256" && curve == "nistp256") group = "P-256", md = EVP_sha256();
  if (type == "ecdsa-sha2-nistp384" && curve == "nistp384") group = "P-384", md = EVP_sha384();
  if (type == "ecdsa-sha2-nistp521" && curve == "nistp521") group = "P-521", md = EVP_sha512();
  if (!group) return bad("ECDSA curve does not match key type");
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size());
  Pkey pk = pkey_from("EC", bld);
  if (!pk) return bad("bad ECDSA public key");
  Reader s(sig);
  ByteView r_b = s.mpint();
  ByteView s_b = s.mpint();
  if (!s.done()) return bad("malformed ECDSA signature");
  ECDSA_SIG* es = ECDSA_SIG_new();
  ECDSA_SIG_set0(es, BN_bin2bn(r_b.data(), int(r_b.size()), nullptr), BN_bin2bn(s_b.data(), int(s_b.size()), nullptr));
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  if (der_len <= 0) return bad("malformed ECDSA signature");
  bool ok = digest_verify(pk.get(), md, ByteView(der, std::size_t(der_len)), data);
  OPENSSL_free(der);
  if (!ok) return bad("host key signature does not verify");
  return {};
}

Expected<void> verify_rsa(std::string_view sig_alg, Reader& key, ByteView sig, ByteView data) {
  ByteView e = key.mpint();
  ByteView n = key.mpint();
  if (!key.done()) return bad("malformed RSA key");
  BIGNUM* bn_n = BN_bin2bn(n.data(), int(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(e.data(), int(e.size()), nullptr);
  int bits = BN_num_bits(bn_n);
  std::size_t mod_len = std::size_t(BN_num_bytes(bn_n));
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
  Pkey pk = pkey_from("RSA", bld);
  BN_free(bn_n);
  BN_free(bn_e);
  if (!pk) return bad("bad RSA public key");
  if (bits < 1024) return bad("RSA host key too small");
  const EVP_MD* md = sig_alg == "rsa-sha2-512" ? EVP_sha512() : sig_alg == "rsa-sha2-256" ? EVP_sha256() : EVP_sha1();
  if (sig.size() > mod_len) return bad("malformed RSA signature");
  Bytes padded(mod_len - sig.size(), 0);  // some signers drop leading zeros
  padded.insert(padded.end(), sig.begin(), sig.end());
  if (!digest_verify(pk.get(), md, padded, data)) return bad("host key signature does not verify");
  return {};
}

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

// The plain key blob inside a certificate (PROTOCOL.certkeys): the
// exchange signature is made by that key. Whether the certificate itself is
// trusted is the host-key check's decision.
std::optional<Bytes> certified_key(std::string_view cert_type, Reader& k) {
  std::string plain(cert_type.substr(0, cert_type.size() - kCertSuffix.size()));
  k.string();  // nonce
  Bytes out;
  Writer w(out);
  w.string(plain);
  if (plain == "ssh-ed25519") {
    w.string(k.string());
  } else if (plain.starts_with("ecdsa-sha2-")) {
    w.string(k.string());
    w.string(k.string());
  } else if (plain == "ssh-rsa") {
    ByteView e = k.mpint();
    ByteView n = k.mpint();
    w.string(e).string(n);  // an mpint's wire form is a string of its bytes
  } else {
    return std::nullopt;
  }
  if (!k.ok()) return std::nullopt;
  return out;
}

class BuiltinVerifier final : public SignatureVerifier {
public:
  Expected<void> verify(std::string_view alg, ByteView key, ByteView signature, ByteView data) override {
    Reader k(key);
    std::string_view key_type = k.text();
    if (!k.ok()) return bad("malformed host key");
    if (key_type != key_type_for_algorithm(alg)) return bad("host key type does not match the algorithm");
    if (key_type.ends_with(kCertSuffix) && alg.ends_with(kCertSuffix)) {
      auto plain = certified_key(key_type, k);
      if (!plain) return bad("malformed host certificate");
      return verify(alg.substr(0, alg.size() - kCertSuffix.size()), *plain, signature, data);
    }
    Reader s(signature);
    std::string_view sig_type = s.text();
    ByteView sig = s.string();
    if (!s.done()) return bad("malformed signature blob");
    if (sig_type != alg) return bad("signature algorithm does not match the negotiated one");
    if (key_type == "ssh-ed25519") return verify_ed25519(k, sig, data);
    if (key_type.starts_with("ecdsa-sha2-")) return verify_ecdsa(key_type, k, sig, data);
    if (key_type == "ssh-rsa") return verify_rsa(alg, k, sig, data);
    return bad("unsupported host key type");
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> make_builtin_verifier() { return std::make_unique<BuiltinVerifier>(); }

std::string key_blob_type(ByteView key) {
  Reader r(key);
  std::string_view t = r.text();
  return r.ok() ? std::string(t) : std::string();
}

std::string key_type_for_algorithm(std::string_view alg) {
  if (alg == "rsa-sha2-256" || alg == "rsa-sha2-512") return "ssh-rsa";
  if (alg == "rsa-sha2-256-cert-v01@openssh.com" || alg == "rsa-sha2-512-cert-v01@openssh.com")
    return "ssh-rsa-cert-v01@openssh.com";
  return std::string(alg);
}

}  // namespace korvane::ssh::proto
