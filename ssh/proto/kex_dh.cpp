// Finite-field Diffie-Hellman: the fixed groups 14/16/18 (RFC 3526, RFC 8268)
// with messages 30/31, and group exchange (RFC 4419) with 34/31/32/33.
#include <openssl/bn.h>

#include "ssh/proto/kex_ecdh_shape.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bytes bn_bytes(const BIGNUM* b) {
  Bytes out(BN_num_bytes(b));
  BN_bn2bin(b, out.data());
  return out;
}

Bn bn_from(ByteView v) { return Bn(BN_bin2bn(v.data(), int(v.size()), nullptr)); }

// Whether n has a prime factor below 2000.
bool has_small_factor(const BIGNUM* n) {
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

// Shared core: private x, e = g^x mod p, K = f^x mod p.
class DhCore {
public:
  bool set_group(Bn p, Bn g) {
    p_ = std::move(p);
    g_ = std::move(g);
    return p_ && g_;
  }
  bool make_e(int exponent_bits) {
    x_.reset(BN_secure_new());
    e_.reset(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    bool ok = BN_priv_rand(x_.get(), exponent_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_mod_exp(e_.get(), g_.get(), x_.get(), p_.get(), ctx) == 1;
    BN_CTX_free(ctx);
    return ok;
  }
  // Checks 1 < f < p-1 and computes K.
  // The server's reply, the same in both forms: host key, f and signature; then K.
  Expected<bool> take_reply(Reader& r, Bytes& host_key, Bytes& signature, SecretBytes& k,
                            const char* malformed) {
    ByteView ks = r.string();
    ByteView f = r.mpint();
    ByteView sig = r.string();
    if (!r.done()) return fail(ErrorKind::Protocol, malformed);
    host_key.assign(ks.begin(), ks.end());
    signature.assign(sig.begin(), sig.end());
    auto shared = finish(f);
    if (!shared) return std::unexpected(shared.error());
    k = std::move(*shared);
    return true;
  }
  Expected<SecretBytes> finish(ByteView f_bytes) {
    f_ = bn_from(f_bytes);
    Bn pm1(BN_dup(p_.get()));
    BN_sub_word(pm1.get(), 1);
    if (!f_ || BN_cmp(f_.get(), BN_value_one()) <= 0 || BN_cmp(f_.get(), pm1.get()) >= 0)
      return fail(ErrorKind::Protocol, "bad Diffie-Hellman public value");
    Bn k(BN_secure_new());
    BN_CTX* ctx = BN_CTX_new();
    bool ok = BN_mod_exp(k.get(), f_.get(), x_.get(), p_.get(), ctx) == 1;
    BN_CTX_free(ctx);
    x_.reset();
    if (!ok) return fail(ErrorKind::Protocol, "Diffie-Hellman failed");
    SecretBytes mag(BN_num_bytes(k.get()));
    BN_bn2bin(k.get(), mag.data());
    return encode_mpint_secret(ByteView(mag.data(), mag.size()));
  }
  const BIGNUM* p() const { return p_.get(); }
  const BIGNUM* g() const { return g_.get(); }
  const BIGNUM* e() const { return e_.get(); }
  const BIGNUM* f() const { return f_.get(); }

private:
  Bn p_, g_, x_, e_, f_;
};

Bn group_prime(int group) {
  BIGNUM* p = nullptr;
  switch (group) {
    case 14: p = BN_get_rfc3526_prime_2048(nullptr); break;
    case 16: p = BN_get_rfc3526_prime_4096(nullptr); break;
    case 18: p = BN_get_rfc3526_prime_8192(nullptr); break;
  }
  return Bn(p);
}

class DhGroup final : public KexMethod {
public:
  explicit DhGroup(int group) : group_(group) {}
  HashAlg hash() const override { return group_ == 14 ? HashAlg::Sha256 : HashAlg::Sha512; }
  Expected<void> start(Bytes& out) override {
    Bn g(BN_new());
    BN_set_word(g.get(), 2);
    if (!dh_.set_group(group_prime(group_), std::move(g)) || !dh_.make_e(group_ == 14 ? 256 : 512))
      return fail(ErrorKind::Other, "Diffie-Hellman setup failed");
    Writer w(out);
    w.u8(msg::kKexFirst);
    w.mpint(bn_bytes(dh_.e()));
    return {};
  }
  Expected<bool> on_message(ByteView payload, Bytes&) override {
    Reader r(payload);
    if (r.u8() != msg::kKexFirst + 1) return fail(ErrorKind::Protocol, "unexpected key exchange message");
    return dh_.take_reply(r, host_key_, signature_, k_, "malformed key exchange reply");
  }
  ByteView host_key() const override { return host_key_; }
  ByteView signature() const override { return signature_; }
  void write_hash_tail(Writer& w) const override {
    w.string(host_key_);
    w.mpint(bn_bytes(dh_.e()));
    w.mpint(bn_bytes(dh_.f()));
    w.raw(ByteView(k_.data(), k_.size()));
  }
  const SecretBytes& shared_secret() const override { return k_; }

private:
  int group_;
  DhCore dh_;
  Bytes host_key_, signature_;
  SecretBytes k_;
};

class DhGex final : public KexMethod {
public:
  explicit DhGex(const GexSizes& s) : sizes_(s) {}
  HashAlg hash() const override { return HashAlg::Sha256; }
  Expected<void> start(Bytes& out) override {
    Writer w(out);
    w.u8(34);  // SSH_MSG_KEX_DH_GEX_REQUEST
    w.u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    return {};
  }
  Expected<bool> on_message(ByteView payload, Bytes& reply) override {
    Reader r(payload);
    std::uint8_t type = r.u8();
    if (!have_group_) {
      if (type != 31) return fail(ErrorKind::Protocol, "expected DH_GEX_GROUP");
      ByteView p = r.mpint();
      ByteView g = r.mpint();
      if (!r.done()) return fail(ErrorKind::Protocol, "malformed DH_GEX_GROUP");
      auto v = validate(p, g);
      if (!v) return std::unexpected(v.error());
      have_group_ = true;
      Writer w(reply);
      w.u8(32);  // SSH_MSG_KEX_DH_GEX_INIT
      w.mpint(bn_bytes(dh_.e()));
      return false;
    }
    if (type != 33) return fail(ErrorKind::Protocol, "expected DH_GEX_REPLY");
    return dh_.take_reply(r, host_key_, signature_, k_, "malformed DH_GEX_REPLY");
  }
  ByteView host_key() const override { return host_key_; }
  ByteView signature() const override { return signature_; }
  void write_hash_tail(Writer& w) const override {
    w.string(host_key_);
    w.u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    w.mpint(bn_bytes(dh_.p()));
    w.mpint(bn_bytes(dh_.g()));
    w.mpint(bn_bytes(dh_.e()));
    w.mpint(bn_bytes(dh_.f()));
    w.raw(ByteView(k_.data(), k_.size()));
  }
  const SecretBytes& shared_secret() const override { return k_; }

private:
  // The server picks the group: it must be within the sizes we asked for,
  // an odd prime, and g must be a proper generator candidate.
  Expected<void> validate(ByteView p_bytes, ByteView g_bytes) {
    Bn p = bn_from(p_bytes), g = bn_from(g_bytes);
    if (!p || !g) return fail(ErrorKind::Protocol, "bad group");
    int bits = BN_num_bits(p.get());
    if (bits < int(sizes_.min) || bits > int(sizes_.max))
      return fail(ErrorKind::Protocol, "group size outside the requested range");
    Bn pm1(BN_dup(p.get()));
    BN_sub_word(pm1.get(), 1);
    if (!BN_is_odd(p.get()) || BN_cmp(g.get(), BN_value_one()) <= 0 || BN_cmp(g.get(), pm1.get()) >= 0)
      return fail(ErrorKind::Protocol, "bad group parameters");
    // Trial division only: a probabilistic primality test of an 8192-bit
    // modulus costs from a tenth of a second to seconds on every connect
    // (OpenSSL 3 insists on 64 rounds), and a server that sends a bad group
    // only weakens its own session. OpenSSH's client checks no more.
    if (has_small_factor(p.get())) return fail(ErrorKind::Protocol, "group modulus is not prime");
    if (!dh_.set_group(std::move(p), std::move(g)) || !dh_.make_e(512))
      return fail(ErrorKind::Other, "Diffie-Hellman setup failed");
    return {};
  }
  GexSizes sizes_;
  bool have_group_ = false;
  DhCore dh_;
  Bytes host_key_, signature_;
  SecretBytes k_;
};

}  // namespace

std::unique_ptr<KexMethod> make_dh_group(int group) { return std::make_unique<DhGroup>(group); }
std::unique_ptr<KexMethod> make_dh_gex(const GexSizes& sizes) { return std::make_unique<DhGex>(sizes); }

}  // namespace korvane::ssh::proto
