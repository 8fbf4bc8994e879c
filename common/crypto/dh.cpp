/*
 * Runs finite-field Diffie-Hellman through OpenSSL, with a named group or with an explicit p and
 * g. Both generate overloads produce an OpenSSL key and let finish copy p, g and the public value
 * out as bytes. derive rebuilds a peer key from those stored bytes and the received value, then
 * computes the shared secret with the private key held in pkey_. dh_check_group is a separate step
 * that the explicit overload does not run itself.
 */
#include "common/crypto/dh.h"

#include <openssl/core_names.h>
#include <openssl/dh.h>

#include "common/crypto/ossl_util.h"

namespace korvane::crypto {
using detail::Ptr;

namespace {
// Group values other than group14 and group16 select the 8192-bit group.
const char* group_name(DhGroup g) {
  return g == DhGroup::group14 ? "modp_2048" : g == DhGroup::group16 ? "modp_4096" : "modp_8192";
}

Ptr<BIGNUM> get_bn(EVP_PKEY* k, const char* name) {
  // Starting from null makes OpenSSL allocate the number; it stays null when the lookup fails,
  // which finish tests for.
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(k, name, &b);
  return Ptr<BIGNUM>(b);
}

// Makes a key with domain parameters only when pub is null, otherwise a public key. The caller
// owns the returned raw pointer and should wrap it at once, as both uses here do.
CryptoResult<EVP_PKEY*> from_params(const BIGNUM* p, const BIGNUM* g, const BIGNUM* pub) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld) return fail(CryptoErrc::backend, "out of memory");
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g);
  if (pub) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub);
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, pub ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params.get()) <= 0)
    return fail(CryptoErrc::invalid_key, "DH parameters rejected");
  return key;
}
}  // namespace

namespace {
// Whether n has a prime factor below 2000.
bool has_small_factor(const BIGNUM* n) {
  // Composite divisors are skipped because their prime factors were tried earlier, such as 9 after
  // 3. The factor 2 is not tried; dh_check_group refuses even numbers first.
  for (BN_ULONG d = 3; d < 2000; d += 2) {
    bool prime = true;
    for (BN_ULONG q = 3; q * q <= d; q += 2)
      if (d % q == 0) {
        prime = false;
        break;
      }
    if (prime && BN_mod_word(n, d) == 0) return true;
  }
  return false;
}
}  // namespace

Status dh_check_group(ByteView p, ByteView g, unsigned min_bits, unsigned max_bits) {
  Ptr<BIGNUM> bp = detail::bn(p), bg = detail::bn(g), pm1(BN_new());
  if (!bp || !bg || !pm1) return fail(CryptoErrc::backend, "out of memory");
  unsigned bits = unsigned(BN_num_bits(bp.get()));
  if (bits < min_bits || bits > max_bits) return fail(CryptoErrc::invalid_key, "DH group size out of range");
  if (!BN_is_odd(bp.get())) return fail(CryptoErrc::invalid_key, "DH modulus is even");
  // The generator must lie strictly between 1 and p - 1, as those two only generate groups of one
  // and two elements. For p = 23 that allows 2 to 21.
  BN_sub(pm1.get(), bp.get(), BN_value_one());
  if (BN_cmp(bg.get(), BN_value_one()) <= 0 || BN_cmp(bg.get(), pm1.get()) >= 0)
    return fail(CryptoErrc::invalid_key, "DH generator out of range");
  if (has_small_factor(bp.get())) return fail(CryptoErrc::invalid_key, "DH modulus is not prime");
  return {};
}

// The source pointer is nulled so that the key is freed by one owner only.
Dh::Dh(Dh&& o) noexcept : pkey_(o.pkey_), p_(std::move(o.p_)), g_(std::move(o.g_)), pub_(std::move(o.pub_)) {
  o.pkey_ = nullptr;
}
Dh& Dh::operator=(Dh&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(pkey_);
    pkey_ = o.pkey_;
    o.pkey_ = nullptr;
    p_ = std::move(o.p_);
    g_ = std::move(o.g_);
    pub_ = std::move(o.pub_);
  }
  return *this;
}
Dh::~Dh() { EVP_PKEY_free(pkey_); }

namespace {
// For a named group this is where p and g first become known, since the caller gave only the
// group. Nothing is copied unless all three values are present.
Status finish(EVP_PKEY* k, Bytes& p, Bytes& g, Bytes& pub) {
  auto bp = get_bn(k, OSSL_PKEY_PARAM_FFC_P), bg = get_bn(k, OSSL_PKEY_PARAM_FFC_G),
       bpub = get_bn(k, OSSL_PKEY_PARAM_PUB_KEY);
  if (!bp || !bg || !bpub) return fail(CryptoErrc::backend, "DH key incomplete");
  p = detail::bn_bytes(bp.get());
  g = detail::bn_bytes(bg.get());
  pub = detail::bn_bytes(bpub.get());
  return {};
}
}  // namespace

CryptoResult<Dh> Dh::generate(DhGroup group, unsigned private_bits) {
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  // Zero bits puts the end marker in the length's slot, so OpenSSL chooses the private key length.
  // priv_len must outlive the set_params call, because the array holds its address.
  int priv_len = int(private_bits);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group_name(group)), 0),
      private_bits ? OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &priv_len) : OSSL_PARAM_construct_end(),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* k = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_PKEY_generate(ctx.get(), &k) != 1)
    return fail(CryptoErrc::backend, "DH key generation failed");
  Dh dh;
  // dh takes ownership before finish runs, so an early return there still frees the key.
  dh.pkey_ = k;
  TRY(finish(k, dh.p_, dh.g_, dh.pub_));
  return dh;
}

CryptoResult<Dh> Dh::generate(ByteView p, ByteView g, unsigned private_bits) {
  Ptr<BIGNUM> bp = detail::bn(p), bg = detail::bn(g);
  if (!bp || !bg) return fail(CryptoErrc::backend, "out of memory");
  // The parameter-only key serves as the template from which the key pair is generated.
  auto params = TRY(from_params(bp.get(), bg.get(), nullptr));
  Ptr<EVP_PKEY> pk(params);
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr));
  int priv_len = int(private_bits);
  OSSL_PARAM gen_params[] = {
      private_bits ? OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &priv_len) : OSSL_PARAM_construct_end(),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* k = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), gen_params) != 1 ||
      EVP_PKEY_generate(ctx.get(), &k) != 1)
    return fail(CryptoErrc::backend, "DH key generation failed");
  Dh dh;
  dh.pkey_ = k;
  TRY(finish(k, dh.p_, dh.g_, dh.pub_));
  return dh;
}

CryptoResult<SecretBytes> Dh::derive(ByteView peer) const {
  Ptr<BIGNUM> bp = detail::bn(p_), bg = detail::bn(g_), bf = detail::bn(peer), pm1(BN_new());
  if (!bp || !bg || !bf || !pm1) return fail(CryptoErrc::backend, "out of memory");
  // Peer values 0, 1 and p - 1 would confine the secret to a few known results, so they are
  // refused before any derivation.
  BN_sub(pm1.get(), bp.get(), BN_value_one());
  if (BN_cmp(bf.get(), BN_value_one()) <= 0 || BN_cmp(bf.get(), pm1.get()) >= 0)
    return fail(CryptoErrc::invalid_key, "DH peer value out of range");
  auto pk = TRY(from_params(bp.get(), bg.get(), bf.get()));
  Ptr<EVP_PKEY> peer_key(pk);
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  std::size_t len = 0;
  // Padding keeps leading zeros, so a 2048-bit group gives 256 bytes each time. Without it, about
  // one secret in 256 would be shorter. The null output buffer only asks for the size.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 || EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return fail(CryptoErrc::backend, "DH derivation failed");
  SecretBytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return fail(CryptoErrc::backend, "DH derivation failed");
  out.resize(len);
  return out;
}

}  // namespace korvane::crypto
