// links: korvane_common_crypto
// What a peer sends into the crypto layer: public points and keys, DH and
// X25519 values, group-exchange groups, signatures and sealed data, through
// the same contexts the SSH packet path and key exchange run. The first byte picks the use;
// nothing may crash, a point that is taken writes back to the same bytes,
// a shared secret has its fixed length, and a forged packet never opens.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "common/crypto/aes.h"
#include "common/crypto/chacha.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/dh.h"
#include "common/crypto/ec.h"
#include "common/crypto/hpke.h"
#include "common/crypto/rsa.h"

using namespace korvane::crypto;

namespace {

const std::uint8_t kMessage[] = {'m', 's', 'g'};

const EcKey& ec_private(EcCurve c) {
  static const auto keys = [] {
    const std::uint8_t one[] = {0x5A};
    return std::array<EcKey, 3>{*EcKey::from_private(EcCurve::p256, one), *EcKey::from_private(EcCurve::p384, one),
                                *EcKey::from_private(EcCurve::p521, one)};
  }();
  return keys[static_cast<std::size_t>(c)];
}

void ec(ByteView in) {
  if (in.empty()) return;
  const auto curve = static_cast<EcCurve>(in[0] % 3);
  in = in.subspan(1);
  if (auto key = EcKey::from_public(curve, in)) {
    auto point = key->public_point();
    if (!std::equal(point.begin(), point.end(), in.begin(), in.end())) std::abort();
    auto k = ecdh(ec_private(curve), in);
    if (k && k->size() != ec_field_size(curve)) std::abort();
  }
  // The rest as a signature blob, against the fixed key.
  (void)ecdsa_verify_ssh(ec_private(curve), ec_hash(curve), kMessage, in);
}

void rsa(ByteView in) {
  if (in.size() < 2) return;
  const std::size_t elen = in[0] % 9;
  const std::size_t nlen = std::min<std::size_t>(in[1], 64) * 8;  // up to 4096 bits
  ByteView body = in.subspan(2);
  ByteView e = body.first(std::min(elen, body.size()));
  body = body.subspan(e.size());
  ByteView n = body.first(std::min(nlen, body.size()));
  ByteView sig = body.subspan(n.size());
  if (auto key = RsaKey::from_public(n, e))
    for (auto h : {HashAlg::sha1, HashAlg::sha256, HashAlg::sha384, HashAlg::sha512})
      (void)rsa_verify(*key, h, kMessage, sig);
}

void dh(ByteView in) {
  static const auto group = *Dh::generate(DhGroup::group14);
  if (auto k = group.derive(in); k && k->size() != group.p().size()) std::abort();
}

// A group a server offers in a group exchange: p and g split by the first byte.
void gex_group(ByteView in) {
  if (in.empty()) return;
  const std::size_t plen = std::min<std::size_t>(in[0] * 4u, in.size() - 1);
  ByteView p = in.subspan(1, plen), g = in.subspan(1 + plen);
  if (!dh_check_group(p, g, 16, 2048)) return;
  if (auto dh = Dh::generate(p, g, 64)) {
    if (dh->public_value().size() > p.size()) std::abort();
    if (auto k = dh->derive(g); k && k->size() != dh->p().size()) std::abort();
  }
}

void x25519_peer(ByteView in) {
  static const std::array<std::uint8_t, 32> priv = {0x77, 0x07, 0x6d, 0x0a};
  auto k = x25519(priv, in);
  if (k && (in.size() != 32 || k->size() != 32)) std::abort();
  (void)ed25519_verify(in.first(std::min<std::size_t>(32, in.size())), kMessage, in.subspan(std::min<std::size_t>(32, in.size())));
}

// Sealed input under fixed keys: a forgery would have to guess a tag.
void sealed(ByteView in) {
  static const std::array<std::uint8_t, 64> key{1, 2, 3};
  if (in.size() >= 20) {
    auto c = ChachaPolyOpenSsh::create(key);
    std::uint8_t len[4];
    c->crypt_length(7, in.data(), len);
    Bytes out(in.size() - 16);
    if (c->open(7, in.first(in.size() - 16), in.last(16), out)) std::abort();
    // In place, as the packet decoder opens packets.
    Bytes pkt(in.begin(), in.end());
    auto body = std::span(pkt).first(pkt.size() - 16);
    if (c->open(7, body, std::span(pkt).last(16), body)) std::abort();
  }
  if (in.size() >= 16) {
    auto g = AesGcm::create(ByteView(key).first(32));
    const std::uint8_t nonce[12] = {9};
    Bytes out(in.size() - 16);
    if (g->open(nonce, {}, in.first(in.size() - 16), in.last(16), out)) std::abort();
  }
  if (aead_open(ByteView(key).first(32), {}, in)) std::abort();
  static const auto recipient = *hpke::derive_key_pair(ByteView(key));
  if (in.size() >= hpke::enc_size) {
    hpke::Setup setup;
    if (hpke::open(in.first(hpke::enc_size), recipient.private_key.span(), setup, {}, in.subspan(hpke::enc_size)))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: ec(in); break;
    case 1: rsa(in); break;
    case 2: dh(in); break;
    case 3: x25519_peer(in); break;
    case 4: sealed(in); break;
    case 5: gex_group(in); break;
  }
  return 0;
}
