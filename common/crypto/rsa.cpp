/*
 * Builds RSA keys from generation or from raw big-endian numbers, and signs and verifies with them
 * through OpenSSL's EVP interface. Imported numbers are checked first, packed into a parameter
 * list and turned into an EVP_PKEY by from_params, whose result an RsaKey then owns. A private
 * import must also pass a trial signature, so from_private depends on rsa_sign and rsa_verify.
 * Temporary OpenSSL objects are held in Ptr, which frees them on early returns too.
 */
#include "common/crypto/rsa.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "common/crypto/ossl_util.h"

namespace korvane::crypto {
using detail::Ptr;

// The old key is freed before the new one is taken over, so self-assignment has to be skipped or
// it would free the key being kept. The source is left with a null pointer, which its destructor
// can pass to EVP_PKEY_free without effect.
RsaKey& RsaKey::operator=(RsaKey&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(pkey_);
    pkey_ = o.pkey_;
    has_private_ = o.has_private_;
    o.pkey_ = nullptr;
  }
  return *this;
}
RsaKey::~RsaKey() { EVP_PKEY_free(pkey_); }

// A moved-from key reports 0 bits, which also makes size() 0.
unsigned RsaKey::bits() const noexcept { return pkey_ ? unsigned(EVP_PKEY_get_bits(pkey_)) : 0; }

namespace {
// OpenSSL allocates the number and the caller owns it. Because b starts as null, a parameter the
// key lacks comes back as an empty Ptr.
Ptr<BIGNUM> get_bn(EVP_PKEY* k, const char* name) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(k, name, &b);
  return Ptr<BIGNUM>(b);
}

// The returned pointer is owned by the caller, who must hand it to an RsaKey at once. The flag
// priv decides whether OpenSSL imports the private values or just n and e.
CryptoResult<EVP_PKEY*> from_params(OSSL_PARAM_BLD* bld, bool priv) {
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return fail(CryptoErrc::invalid_key, "RSA key rejected");
  return key;
}
}  // namespace

CryptoResult<RsaKey> RsaKey::generate(unsigned bits, std::uint32_t e) {
  if (bits < 1024 || bits > 16384) return fail(CryptoErrc::invalid_argument, "RSA key size out of range");
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Ptr<BIGNUM> be(BN_new());
  EVP_PKEY* k = nullptr;
  // The order matters: the context must be initialised for key generation before size and exponent
  // can be set, and the short-circuit stops at the first failure. The set1 call leaves be with
  // this function, so its Ptr still frees it.
  if (!ctx || !be || !BN_set_word(be.get(), e) || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), be.get()) != 1 || EVP_PKEY_generate(ctx.get(), &k) != 1)
    return fail(CryptoErrc::backend, "RSA key generation failed");
  return RsaKey(k, true);
}

CryptoResult<RsaKey> RsaKey::from_public(ByteView n, ByteView e) {
  Ptr<BIGNUM> bn_n = detail::bn(n), bn_e = detail::bn(e);
  if (!bn_n || !bn_e) return fail(CryptoErrc::backend, "out of memory");
  // An even exponent, zero included, can never be inverted modulo the even p-1, and an exponent of
  // 1 would leave the message unchanged.
  if (BN_num_bits(bn_n.get()) < 512 || BN_num_bits(bn_n.get()) > 16384 || !BN_is_odd(bn_e.get()) ||
      BN_is_one(bn_e.get()))
    return fail(CryptoErrc::invalid_key, "RSA public key out of range");
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get());
  auto k = TRY(from_params(bld.get(), false));
  return RsaKey(k, false);
}

CryptoResult<RsaKey> RsaKey::from_private(ByteView n, ByteView e, ByteView d, ByteView p, ByteView q) {
  Ptr<BIGNUM> bn_n = detail::bn(n), bn_e = detail::bn(e), bn_d = detail::bn(d), bn_p = detail::bn(p),
              bn_q = detail::bn(q);
  Ptr<BN_CTX> bctx(BN_CTX_new());
  Ptr<BIGNUM> dp(BN_new()), dq(BN_new()), qi(BN_new()), t(BN_new()), pq(BN_new());
  if (!bn_n || !bn_e || !bn_d || !bn_p || !bn_q || !bctx || !dp || !dq || !qi || !t || !pq)
    return fail(CryptoErrc::backend, "out of memory");
  // The flag makes OpenSSL choose constant-time routines for arithmetic on these secrets, so it
  // has to be set before the division and inversion below.
  BN_set_flags(bn_d.get(), BN_FLG_CONSTTIME);
  BN_set_flags(bn_p.get(), BN_FLG_CONSTTIME);
  BN_set_flags(bn_q.get(), BN_FLG_CONSTTIME);
  // n must equal p*q; then dp = d mod (p-1), dq = d mod (q-1), qi = q^-1 mod p.
  if (!BN_mul(pq.get(), bn_p.get(), bn_q.get(), bctx.get()) || BN_cmp(pq.get(), bn_n.get()) != 0 ||
      BN_is_zero(bn_d.get()))
    return fail(CryptoErrc::invalid_key, "RSA private values are inconsistent");
  // For p = 11, q = 5, d = 27 this gives dp = 27 mod 10 = 7, dq = 27 mod 4 = 3 and qi = 9, because
  // 5 * 9 = 45 = 1 mod 11. The inversion fails when p and q share a factor, for example when they
  // are equal.
  if (!BN_sub(t.get(), bn_p.get(), BN_value_one()) || !BN_mod(dp.get(), bn_d.get(), t.get(), bctx.get()) ||
      !BN_sub(t.get(), bn_q.get(), BN_value_one()) || !BN_mod(dq.get(), bn_d.get(), t.get(), bctx.get()) ||
      !BN_mod_inverse(qi.get(), bn_q.get(), bn_p.get(), bctx.get()))
    return fail(CryptoErrc::invalid_key, "RSA private values are inconsistent");
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get());
  auto k = TRY(from_params(bld.get(), true));
  RsaKey key(k, true);
  // Check e*d = 1 modulo lcm(p-1, q-1) via a sign/verify round.
  static const std::uint8_t probe[] = {'k', 'o', 'r', 'v', 'a', 'n', 'e'};
  // The product check above says nothing about e and d belonging together, hence this round trip.
  // The key already owns the handle, so a refusal here frees it.
  auto sig = rsa_sign(key, HashAlg::sha256, probe);
  if (!sig || !rsa_verify(key, HashAlg::sha256, probe, *sig))
    return fail(CryptoErrc::invalid_key, "RSA private values are inconsistent");
  return key;
}

Bytes RsaKey::n() const { return detail::bn_bytes(get_bn(pkey_, OSSL_PKEY_PARAM_RSA_N).get()); }
Bytes RsaKey::e() const { return detail::bn_bytes(get_bn(pkey_, OSSL_PKEY_PARAM_RSA_E).get()); }

CryptoResult<RsaKey::PrivateParts> RsaKey::private_parts() const {
  if (!has_private_) return fail(CryptoErrc::invalid_key, "RSA key has no private part");
  // The CRT exponents are not returned, as they can be derived again from d, p and q. A value
  // OpenSSL cannot supply shows up as an empty Ptr and is caught below.
  auto d = get_bn(pkey_, OSSL_PKEY_PARAM_RSA_D), p = get_bn(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR1),
       q = get_bn(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR2), qi = get_bn(pkey_, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  if (!d || !p || !q || !qi) return fail(CryptoErrc::backend, "RSA private values unavailable");
  return PrivateParts{detail::bn_secret(d.get()), detail::bn_secret(p.get()), detail::bn_secret(q.get()),
                      detail::bn_secret(qi.get())};
}

namespace {
// md_of also knows SHA-384, so this check is what keeps it out of both signing and verifying.
bool hash_ok(HashAlg h) { return h == HashAlg::sha1 || h == HashAlg::sha256 || h == HashAlg::sha512; }
}  // namespace

CryptoResult<Bytes> rsa_sign(const RsaKey& key, HashAlg hash, ByteView msg) {
  if (!key.has_private()) return fail(CryptoErrc::invalid_key, "RSA key has no private part");
  if (!hash_ok(hash)) return fail(CryptoErrc::invalid_argument, "unsupported RSA hash");
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t len = key.size();
  Bytes sig(len);
  // The padding is set after the init call because that call supplies pctx, which belongs to ctx
  // and must not be freed separately. On input len is the room in sig, on output the number of
  // bytes written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, detail::md_of(int(hash)), nullptr, key.native()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1)
    return fail(CryptoErrc::backend, "RSA signing failed");
  sig.resize(len);
  return sig;
}

bool rsa_verify(const RsaKey& key, HashAlg hash, ByteView msg, ByteView sig) noexcept {
  if (!hash_ok(hash)) return false;
  std::size_t len = key.size();
  // This bound keeps len - sig.size() below from wrapping around. A moved-from key has len 0, so
  // it is refused here for any signature.
  if (sig.size() > len || sig.empty()) return false;
  // 2048 bytes hold a 16384-bit signature, the largest size that generate and from_public accept.
  std::uint8_t buf[2048] = {};
  if (len > sizeof buf) return false;
  // With a 2048-bit key len is 256, so a 255-byte signature is copied to buf + 1 and buf[0] stays
  // zero. The number is unchanged, but its length now equals the modulus length.
  std::copy(sig.begin(), sig.end(), buf + (len - sig.size()));
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, detail::md_of(int(hash)), nullptr, key.native()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value on errors, so only exactly 1
  // counts as valid.
  return EVP_DigestVerify(ctx.get(), buf, len, msg.data(), msg.size()) == 1;
}

}  // namespace korvane::crypto
