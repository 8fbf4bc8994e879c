/*
 * Wraps OpenSSL's EC keys for three NIST curves and converts ECDSA signatures between DER and the
 * SSH r,s form. Outside points and scalars are checked with the low-level EC_GROUP and EC_POINT
 * calls before build() turns them into an EVP_PKEY, which EcKey then owns. Signing and verifying
 * work on DER inside; the SSH variants add a conversion after signing or before verifying. ecdh()
 * passes the peer's point through EcKey::from_public, so a derivation starts only from a checked
 * point.
 */
#include "common/crypto/ec.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "common/crypto/ossl_util.h"

namespace korvane::crypto {
using detail::Ptr;

namespace {

// Must stay in step with group_nid(): keys are built by this name but checked by that NID, so a
// mismatch would check a point against a different curve from the key's. Both treat whatever is
// not p256 or p384 as P-521.
const char* group_name(EcCurve c) {
  return c == EcCurve::p256 ? "prime256v1" : c == EcCurve::p384 ? "secp384r1" : "secp521r1";
}
int group_nid(EcCurve c) {
  return c == EcCurve::p256 ? NID_X9_62_prime256v1 : c == EcCurve::p384 ? NID_secp384r1 : NID_secp521r1;
}

// One deleter with three overloads, so unique_ptr can hold an EC_GROUP, an EC_POINT or an
// ECDSA_SIG.
struct GroupFree {
  void operator()(EC_GROUP* g) const noexcept { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
  void operator()(ECDSA_SIG* s) const noexcept { ECDSA_SIG_free(s); }
};

// Imports a public key, or a key pair when priv is set. The caller owns the returned raw pointer
// and hands it to an EcKey at once.
CryptoResult<EVP_PKEY*> build(EcCurve c, ByteView point, const BIGNUM* priv) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld) return fail(CryptoErrc::backend, "out of memory");
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name(c), 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  if (priv) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv);
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return fail(CryptoErrc::invalid_key, "EC key rejected");
  return key;
}

// Checks the point lies on the curve and is not the point at infinity.
bool point_valid(EcCurve c, ByteView point) {
  // Only the uncompressed form passes. For P-256 that is 1 + 2 * 32 = 65 bytes, for P-521 1 + 2 *
  // 66 = 133. The size test comes first, so point[0] is never read from an empty view.
  if (point.size() != 1 + 2 * ec_field_size(c) || point[0] != 0x04) return false;
  std::unique_ptr<EC_GROUP, GroupFree> g(EC_GROUP_new_by_curve_name(group_nid(c)));
  std::unique_ptr<EC_POINT, GroupFree> p(EC_POINT_new(g.get()));
  if (!g || !p) return false;
  if (EC_POINT_oct2point(g.get(), p.get(), point.data(), point.size(), nullptr) != 1) return false;
  if (EC_POINT_is_at_infinity(g.get(), p.get())) return false;
  return EC_POINT_is_on_curve(g.get(), p.get(), nullptr) == 1;
}

}  // namespace

EcKey& EcKey::operator=(EcKey&& o) noexcept {
  // Without this test a self-assignment would free the key and then keep the dangling pointer.
  if (this != &o) {
    EVP_PKEY_free(pkey_);
    curve_ = o.curve_;
    pkey_ = o.pkey_;
    has_private_ = o.has_private_;
    // Ownership has moved; if o kept the pointer, both destructors would free the same key.
    o.pkey_ = nullptr;
  }
  return *this;
}

EcKey::~EcKey() { EVP_PKEY_free(pkey_); }

CryptoResult<EcKey> EcKey::generate(EcCurve c) {
  EVP_PKEY* k = EVP_EC_gen(group_name(c));
  if (!k) return fail(CryptoErrc::backend, "EC key generation failed");
  return EcKey(c, k, true);
}

CryptoResult<EcKey> EcKey::from_public(EcCurve c, ByteView point) {
  if (!point_valid(c, point)) return fail(CryptoErrc::invalid_key, "EC point is not on the curve");
  auto k = TRY(build(c, point, nullptr));
  return EcKey(c, k, false);
}

// Derives the public point as scalar * generator and builds the key from that result, so the
// stored halves belong together even when the caller passes a point of its own.
CryptoResult<EcKey> EcKey::from_private(EcCurve c, ByteView scalar, ByteView point) {
  std::unique_ptr<EC_GROUP, GroupFree> g(EC_GROUP_new_by_curve_name(group_nid(c)));
  Ptr<BIGNUM> d = detail::bn(scalar);
  if (!g || !d) return fail(CryptoErrc::backend, "out of memory");
  // A valid scalar lies in 1..order-1. Zero would give the point at infinity, which has no X and Y
  // to encode.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(g.get())) >= 0)
    return fail(CryptoErrc::invalid_key, "EC private scalar out of range");
  std::unique_ptr<EC_POINT, GroupFree> p(EC_POINT_new(g.get()));
  if (!p || EC_POINT_mul(g.get(), p.get(), d.get(), nullptr, nullptr, nullptr) != 1)
    return fail(CryptoErrc::backend, "EC point multiplication failed");
  Bytes pub(1 + 2 * ec_field_size(c));
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), nullptr) !=
      pub.size())
    return fail(CryptoErrc::backend, "EC point encoding failed");
  // The comparison is bytewise against the uncompressed encoding, so a compressed form of the
  // right point is refused as well. An empty point skips the check.
  if (!point.empty() && (point.size() != pub.size() || std::memcmp(point.data(), pub.data(), pub.size()) != 0))
    return fail(CryptoErrc::invalid_key, "EC public point does not match the private scalar");
  auto k = TRY(build(c, pub, d.get()));
  return EcKey(c, k, true);
}

Bytes EcKey::public_point() const {
  Bytes out(1 + 2 * ec_field_size(curve_));
  std::size_t len = 0;
  // An empty result means OpenSSL could not supply the point; callers have to test for it, since
  // no error is returned.
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) != 1)
    return {};
  out.resize(len);
  return out;
}

SecretBytes EcKey::private_scalar() const {
  if (!has_private_) return {};
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return {};
  // The getter allocated d because it was null on entry, so it has to be released here.
  Ptr<BIGNUM> own(d);
  // Padding to the field size keeps the length constant: a P-256 scalar that happens to fit in 31
  // bytes still comes out as 32.
  return detail::bn_secret(d, ec_field_size(curve_));
}

CryptoResult<Bytes> ecdsa_sign_der(const EcKey& key, HashAlg hash, ByteView msg) {
  if (!key.has_private()) return fail(CryptoErrc::invalid_key, "EC key has no private part");
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  // The call with a null buffer only asks for an upper bound on the signature length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, detail::md_of(int(hash)), nullptr, key.native()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1)
    return fail(CryptoErrc::backend, "ECDSA signing failed");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1)
    return fail(CryptoErrc::backend, "ECDSA signing failed");
  // DER drops leading zero bytes of r and s, so the real signature is often shorter than the
  // bound; the second call has put its true length in len.
  sig.resize(len);
  return sig;
}

bool ecdsa_verify_der(const EcKey& key, HashAlg hash, ByteView msg, ByteView der) noexcept {
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, detail::md_of(int(hash)), nullptr, key.native()) != 1)
    return false;
  // OpenSSL gives 0 for a wrong signature and may give a negative value for other errors, so only
  // exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

void put_mpint(Bytes& out, ByteView v) {
  v = detail::strip_zeros(v);
  // An mpint is signed, so a set top bit would read as negative and needs a zero byte in front.
  // The input 00 80 is stripped to 80, padded again and written as 00 00 00 02 00 80. An empty
  // value becomes four zero length bytes with no body.
  bool pad = !v.empty() && (v[0] & 0x80);
  std::uint32_t n = static_cast<std::uint32_t>(v.size() + (pad ? 1 : 0));
  out.push_back(std::uint8_t(n >> 24));
  out.push_back(std::uint8_t(n >> 16));
  out.push_back(std::uint8_t(n >> 8));
  out.push_back(std::uint8_t(n));
  if (pad) out.push_back(0);
  out.insert(out.end(), v.begin(), v.end());
}

CryptoResult<Bytes> ecdsa_der_to_ssh(ByteView der) {
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, GroupFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // d2i moves p past what it parsed; if p stops short of the end, bytes trail the signature.
  if (!sig || p != der.data() + der.size()) return fail(CryptoErrc::invalid_encoding, "malformed ECDSA signature");
  // Strict DER: the re-encoding must give back the input.
  unsigned char* re = nullptr;
  int relen = i2d_ECDSA_SIG(sig.get(), &re);
  // A failed re-encoding gives a negative relen, which cannot equal the size, so memcmp never sees
  // a null re.
  bool same = relen == static_cast<int>(der.size()) && std::memcmp(re, der.data(), der.size()) == 0;
  OPENSSL_free(re);
  if (!same) return fail(CryptoErrc::invalid_encoding, "ECDSA signature is not in DER form");
  const BIGNUM *r, *s;
  // r and s are borrowed from sig and must not be freed here.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  if (BN_is_negative(r) || BN_is_negative(s) || BN_is_zero(r) || BN_is_zero(s))
    return fail(CryptoErrc::invalid_encoding, "ECDSA signature value out of range");
  Bytes out;
  put_mpint(out, detail::bn_bytes(r));
  put_mpint(out, detail::bn_bytes(s));
  return out;
}

namespace {
// Takes one mpint off the front of in and leaves in at the byte after it. val points into the
// caller's buffer, so that must outlive it.
bool get_mpint(ByteView& in, ByteView& val, std::size_t max_len) {
  if (in.size() < 4) return false;
  std::uint32_t n = (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) | in[3];
  // Subtracting from the size, which is at least 4 here, avoids the overflow that 4 + n could have
  // on a 32-bit size_t.
  if (in.size() - 4 < n) return false;
  val = in.subspan(4, n);
  in = in.subspan(4 + n);
  // The sign has to be tested before the zeros are stripped: 00 80 is a positive 128, but without
  // its pad byte it would look negative.
  if (!val.empty() && (val[0] & 0x80)) return false;  // negative
  val = detail::strip_zeros(val);
  // Measured after stripping, so the pad byte does not count: a 32-byte r with its top bit set
  // takes 33 bytes on the wire and still fits max_len 32. Zero strips to nothing and is refused.
  return !val.empty() && val.size() <= max_len;
}
}  // namespace

CryptoResult<Bytes> ecdsa_ssh_to_der(ByteView blob, std::size_t max_len) {
  ByteView r, s;
  if (!get_mpint(blob, r, max_len) || !get_mpint(blob, s, max_len) || !blob.empty())
    return fail(CryptoErrc::invalid_encoding, "malformed SSH ECDSA signature");
  std::unique_ptr<ECDSA_SIG, GroupFree> sig(ECDSA_SIG_new());
  BIGNUM* br = BN_bin2bn(r.data(), int(r.size()), nullptr);
  BIGNUM* bs = BN_bin2bn(s.data(), int(s.size()), nullptr);
  // On success ECDSA_SIG_set0 takes over br and bs, and sig frees them. Only on this failure path
  // do they still belong to us; BN_free ignores null.
  if (!sig || !br || !bs || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
    BN_free(br);
    BN_free(bs);
    return fail(CryptoErrc::backend, "out of memory");
  }
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return fail(CryptoErrc::backend, "DER encoding failed");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

CryptoResult<Bytes> ecdsa_sign_ssh(const EcKey& key, HashAlg hash, ByteView msg) {
  auto der = ecdsa_sign_der(key, hash, msg);
  if (!der) return der;
  return ecdsa_der_to_ssh(*der);
}

bool ecdsa_verify_ssh(const EcKey& key, HashAlg hash, ByteView msg, ByteView blob) noexcept {
  // The key's curve sets the limit, so an r or s longer than 32 bytes is refused for P-256 before
  // any verification.
  auto der = ecdsa_ssh_to_der(blob, ec_field_size(key.curve()));
  return der && ecdsa_verify_der(key, hash, msg, *der);
}

CryptoResult<SecretBytes> ecdh(const EcKey& priv, ByteView peer_point) {
  if (!priv.has_private()) return fail(CryptoErrc::invalid_key, "EC key has no private part");
  // The curve comes from our own key; a point of another curve already fails on its length.
  auto peer = TRY(EcKey::from_public(priv.curve(), peer_point));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv.native(), nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.native()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return fail(CryptoErrc::backend, "ECDH failed");
  SecretBytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return fail(CryptoErrc::backend, "ECDH failed");
  out.resize(len);
  return out;
}

}  // namespace korvane::crypto
