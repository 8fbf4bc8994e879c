// Finite-field Diffie-Hellman: the fixed groups 14/16/18 (RFC 3526, RFC 8268)
// with messages 30/31, and group exchange (RFC 4419) with 34/31/32/33.
#include <optional>
#include <string>

#include "common/crypto/dh.h"
#include "ssh/proto/kex_ecdh_shape.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

// Secret exponent lengths: twice the strength the exchange hash asks for.
constexpr unsigned kExponentBits256 = 256, kExponentBits512 = 512;

// Shared core: our key pair, the server's f, and K.
class DhCore {
public:
  Expected<void> generate(crypto::DhGroup group, unsigned bits) { return keep(crypto::Dh::generate(group, bits)); }
  Expected<void> generate(ByteView p, ByteView g, unsigned bits) { return keep(crypto::Dh::generate(p, g, bits)); }

  // The server's reply, the same in both forms: host key, f and signature; then K.
  Expected<bool> take_reply(Reader& r, Bytes& host_key, Bytes& signature, SecretBytes& k, const char* malformed) {
    ByteView ks = r.string();
    ByteView f = r.mpint();
    ByteView sig = r.string();
    // One check covers the three reads above and also refuses trailing bytes, so nothing is stored
    // from a malformed reply.
    if (!r.done()) return fail(ErrorKind::Protocol, malformed);
    // The views point into the payload, so what the exchange hash and the signature check need
    // later is copied.
    host_key.assign(ks.begin(), ks.end());
    signature.assign(sig.begin(), sig.end());
    if (!dh_) return fail(ErrorKind::Other, "Diffie-Hellman reply before our key");
    // 1 < f < p-1 is checked by the derivation.
    auto shared = dh_->derive(f);
    if (!shared) return fail(ErrorKind::Protocol, "bad Diffie-Hellman public value");
    // f is recorded only once the derivation has accepted it; k then gets its length-prefixed
    // mpint form.
    f_.assign(f.begin(), f.end());
    k = encode_mpint_secret(shared->span());
    return true;
  }
  // p, g and e dereference dh_ unchecked, so they may be called only after generate has succeeded.
  ByteView p() const { return dh_->p(); }
  ByteView g() const { return dh_->g(); }
  ByteView e() const { return dh_->public_value(); }
  ByteView f() const { return f_; }

private:
  Expected<void> keep(crypto::CryptoResult<crypto::Dh> d) {
    if (!d) return fail(ErrorKind::Other, "Diffie-Hellman setup failed");
    dh_.emplace(std::move(*d));
    return {};
  }
  std::optional<crypto::Dh> dh_;
  Bytes f_;
};

class DhGroup final : public KexMethod {
public:
  explicit DhGroup(int group) : group_(group) {}
  // Follows the method names: group14 goes with SHA-256, group16 and group18 with SHA-512.
  HashAlg hash() const override { return group_ == 14 ? HashAlg::sha256 : HashAlg::sha512; }
  Expected<void> start(Bytes& out) override {
    // Any number other than 14 or 16 selects group 18; make_kex passes 14, 16 or 18.
    auto g = group_ == 14 ? crypto::DhGroup::group14 : group_ == 16 ? crypto::DhGroup::group16 : crypto::DhGroup::group18;
    // The key pair must exist before e is written below and before a reply can be processed.
    TRY(dh_.generate(g, group_ == 14 ? kExponentBits256 : kExponentBits512));
    Writer w(out);
    w.u8(msg::kKexFirst);
    w.mpint(dh_.e());
    return {};
  }
  Expected<bool> on_message(ByteView payload, Bytes&) override {
    Reader r(payload);
    if (r.u8() != msg::kKexFirst + 1) return fail(ErrorKind::Protocol, "unexpected key exchange message");
    return dh_.take_reply(r, host_key_, signature_, k_, "malformed key exchange reply");
  }
  ByteView host_key() const override { return host_key_; }
  ByteView signature() const override { return signature_; }
  // The protocol fixes the order, and the server hashes the same bytes: K_S, e, f, K. k_ already
  // carries its length, so it goes in raw; calling mpint here would encode it twice.
  void write_hash_tail(Writer& w) const override {
    w.string(host_key_);
    w.mpint(dh_.e());
    w.mpint(dh_.f());
    w.raw(ByteView(k_.data(), k_.size()));
  }
  const SecretBytes& shared_secret() const override { return k_; }

private:
  int group_;
  DhCore dh_;
  Bytes host_key_, signature_;
  SecretBytes k_;
};

// Group exchange takes two round trips: start sends the sizes, the first server message brings p
// and g and is answered with e, the second brings the host key, f and the signature. have_group_
// tells which one is due.
class DhGex final : public KexMethod {
public:
  explicit DhGex(const GexSizes& s) : sizes_(s) {}
  HashAlg hash() const override { return HashAlg::sha256; }
  Expected<void> start(Bytes& out) override {
    Writer w(out);
    w.u8(34);  // SSH_MSG_KEX_DH_GEX_REQUEST
    w.u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    return {};
  }
  Expected<bool> on_message(ByteView payload, Bytes& reply) override {
    Reader r(payload);
    std::uint8_t type = r.u8();
    // Message 31 carries the group here but the final reply in the fixed-group methods, so the
    // number alone does not tell the step.
    if (!have_group_) {
      if (type != 31) return fail(ErrorKind::Protocol, "expected DH_GEX_GROUP");
      ByteView p = r.mpint();
      ByteView g = r.mpint();
      if (!r.done()) return fail(ErrorKind::Protocol, "malformed DH_GEX_GROUP");
      // The server picks the group: within the sizes we asked for, and sound.
      if (auto c = crypto::dh_check_group(p, g, sizes_.min, sizes_.max); !c)
        return fail(ErrorKind::Protocol, std::string("server's group refused: ") + c.error().message);
      TRY(dh_.generate(p, g, kExponentBits512));
      // Set only after the key pair exists, so the reply branch finds dh_ filled.
      have_group_ = true;
      Writer w(reply);
      w.u8(32);  // SSH_MSG_KEX_DH_GEX_INIT
      w.mpint(dh_.e());
      // False tells the driver that another server message is needed.
      return false;
    }
    if (type != 33) return fail(ErrorKind::Protocol, "expected DH_GEX_REPLY");
    return dh_.take_reply(r, host_key_, signature_, k_, "malformed DH_GEX_REPLY");
  }
  ByteView host_key() const override { return host_key_; }
  ByteView signature() const override { return signature_; }
  void write_hash_tail(Writer& w) const override {
    w.string(host_key_);
    // These are the sizes sent in start, hashed so that a request changed on the way makes the two
    // sides' hashes differ.
    w.u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    w.mpint(dh_.p());
    w.mpint(dh_.g());
    w.mpint(dh_.e());
    w.mpint(dh_.f());
    w.raw(ByteView(k_.data(), k_.size()));
  }
  const SecretBytes& shared_secret() const override { return k_; }

private:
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
