#include "common/crypto/hpke.h"

#include <cstring>
#include <limits>

#include "common/crypto/chacha.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace korvane::crypto::hpke {

namespace {

constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
constexpr std::uint8_t kVersion[] = {'H', 'P', 'K', 'E', '-', 'v', '1'};

SecretBytes labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  SecretBytes in;
  in.append(kVersion);
  in.append(suite);
  in.append(as_bytes(label));
  in.append(ikm);
  return hkdf_extract(HashAlg::sha256, salt, in);
}

CryptoResult<SecretBytes> labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info,
                                         std::size_t len) {
  if (len > 0xffff) return fail(CryptoErrc::invalid_argument, "HPKE output too long");
  Bytes in = {std::uint8_t(len >> 8), std::uint8_t(len)};
  in.insert(in.end(), std::begin(kVersion), std::end(kVersion));
  in.insert(in.end(), suite.begin(), suite.end());
  in.insert(in.end(), label.begin(), label.end());
  in.insert(in.end(), info.begin(), info.end());
  return hkdf_expand(HashAlg::sha256, prk, in, len);
}

CryptoResult<SecretBytes> extract_and_expand(ByteView dh, ByteView kem_context) {
  SecretBytes prk = labeled_extract(kKemSuite, {}, "eae_prk", dh);
  return labeled_expand(kKemSuite, prk, "shared_secret", kem_context, 32);
}

bool has_psk(Mode m) { return m == Mode::psk || m == Mode::auth_psk; }
bool has_auth(Mode m) { return m == Mode::auth || m == Mode::auth_psk; }

Status check_psk(const Setup& s) {
  bool got_psk = !s.psk.empty(), got_id = !s.psk_id.empty();
  if (got_psk != got_id) return fail(CryptoErrc::invalid_argument, "HPKE psk and psk_id must come together");
  if (got_psk != has_psk(s.mode)) return fail(CryptoErrc::invalid_argument, "HPKE psk does not fit the mode");
  return {};
}

}  // namespace

CryptoResult<KeyPair> derive_key_pair(ByteView ikm) {
  SecretBytes prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  auto sk = labeled_expand(kKemSuite, prk, "sk", {}, 32);
  if (!sk) return std::unexpected(sk.error());
  auto pk = x25519_public_key(*sk);
  if (!pk) return std::unexpected(pk.error());
  return KeyPair{std::move(*sk), *pk};
}

CryptoResult<KeyPair> generate_key_pair() {
  SecretBytes ikm(32);
  if (!random_bytes(ikm.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return derive_key_pair(ikm);
}

CryptoResult<Context> key_schedule(Mode mode, ByteView shared_secret, ByteView info, ByteView psk, ByteView psk_id) {
  SecretBytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", psk_id);
  SecretBytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  Bytes ctx = {std::uint8_t(mode)};
  ctx.insert(ctx.end(), psk_id_hash.span().begin(), psk_id_hash.span().end());
  ctx.insert(ctx.end(), info_hash.span().begin(), info_hash.span().end());
  SecretBytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", psk);
  auto key = labeled_expand(kHpkeSuite, secret, "key", ctx, key_size);
  auto nonce = labeled_expand(kHpkeSuite, secret, "base_nonce", ctx, nonce_size);
  auto exp = labeled_expand(kHpkeSuite, secret, "exp", ctx, 32);
  if (!key || !nonce || !exp) return fail(CryptoErrc::backend, "HPKE key schedule failed");
  Context c;
  c.key_ = std::move(*key);
  c.base_nonce_ = std::move(*nonce);
  c.exporter_secret_ = std::move(*exp);
  return c;
}

void Context::nonce(std::uint8_t out[nonce_size]) const noexcept {
  std::memcpy(out, base_nonce_.data(), nonce_size);
  for (int i = 0; i < 8; ++i) out[nonce_size - 1 - std::size_t(i)] ^= std::uint8_t(seq_ >> (8 * i));
}

CryptoResult<Bytes> Context::seal(ByteView aad, ByteView pt) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return fail(CryptoErrc::invalid_argument, "HPKE sequence number exhausted");
  std::uint8_t n[nonce_size];
  nonce(n);
  auto ct = chacha20poly1305_seal(key_, {n, nonce_size}, aad, pt);
  if (!ct) return ct;
  ++seq_;
  return ct;
}

CryptoResult<SecretBytes> Context::open(ByteView aad, ByteView ct) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return fail(CryptoErrc::invalid_argument, "HPKE sequence number exhausted");
  std::uint8_t n[nonce_size];
  nonce(n);
  auto pt = chacha20poly1305_open(key_, {n, nonce_size}, aad, ct);
  if (!pt) return pt;
  ++seq_;
  return pt;
}

CryptoResult<SecretBytes> Context::export_secret(ByteView exporter_context, std::size_t length) const {
  if (length > 255 * 32) return fail(CryptoErrc::invalid_argument, "HPKE export too long");
  return labeled_expand(kHpkeSuite, exporter_secret_, "sec", exporter_context, length);
}

CryptoResult<Sender> setup_sender(ByteView pk_r, const Setup& s, ByteView ikm_e) {
  if (auto c = check_psk(s); !c) return std::unexpected(c.error());
  if (pk_r.size() != 32) return fail(CryptoErrc::invalid_key, "HPKE recipient key must be 32 bytes");
  if (has_auth(s.mode) && s.sender_private.size() != 32)
    return fail(CryptoErrc::invalid_argument, "HPKE auth mode needs the sender's private key");
  auto eph = ikm_e.empty() ? generate_key_pair() : derive_key_pair(ikm_e);
  if (!eph) return std::unexpected(eph.error());
  auto dh1 = x25519(eph->private_key, pk_r);
  if (!dh1) return std::unexpected(dh1.error());
  SecretBytes dh = std::move(*dh1);
  Bytes kem_ctx(eph->public_key.begin(), eph->public_key.end());
  kem_ctx.insert(kem_ctx.end(), pk_r.begin(), pk_r.end());
  if (has_auth(s.mode)) {
    auto dh2 = x25519(s.sender_private, pk_r);
    if (!dh2) return std::unexpected(dh2.error());
    dh.append(*dh2);
    auto pk_s = x25519_public_key(s.sender_private);
    if (!pk_s) return std::unexpected(pk_s.error());
    kem_ctx.insert(kem_ctx.end(), pk_s->begin(), pk_s->end());
  }
  auto shared = extract_and_expand(dh, kem_ctx);
  if (!shared) return std::unexpected(shared.error());
  auto ctx = key_schedule(s.mode, *shared, s.info, s.psk, s.psk_id);
  if (!ctx) return std::unexpected(ctx.error());
  return Sender{Bytes(eph->public_key.begin(), eph->public_key.end()), std::move(*ctx)};
}

CryptoResult<Context> setup_receiver(ByteView enc, ByteView sk_r, const Setup& s) {
  if (auto c = check_psk(s); !c) return std::unexpected(c.error());
  if (enc.size() != enc_size) return fail(CryptoErrc::invalid_argument, "HPKE enc must be 32 bytes");
  if (has_auth(s.mode) && s.sender_public.size() != 32)
    return fail(CryptoErrc::invalid_argument, "HPKE auth mode needs the sender's public key");
  auto dh1 = x25519(sk_r, enc);
  if (!dh1) return std::unexpected(dh1.error());
  SecretBytes dh = std::move(*dh1);
  auto pk_r = x25519_public_key(sk_r);
  if (!pk_r) return std::unexpected(pk_r.error());
  Bytes kem_ctx(enc.begin(), enc.end());
  kem_ctx.insert(kem_ctx.end(), pk_r->begin(), pk_r->end());
  if (has_auth(s.mode)) {
    auto dh2 = x25519(sk_r, s.sender_public);
    if (!dh2) return std::unexpected(dh2.error());
    dh.append(*dh2);
    kem_ctx.insert(kem_ctx.end(), s.sender_public.begin(), s.sender_public.end());
  }
  auto shared = extract_and_expand(dh, kem_ctx);
  if (!shared) return std::unexpected(shared.error());
  return key_schedule(s.mode, *shared, s.info, s.psk, s.psk_id);
}

CryptoResult<Sealed> seal(ByteView pk_r, const Setup& s, ByteView aad, ByteView pt) {
  auto snd = setup_sender(pk_r, s);
  if (!snd) return std::unexpected(snd.error());
  auto ct = snd->context.seal(aad, pt);
  if (!ct) return std::unexpected(ct.error());
  return Sealed{std::move(snd->enc), std::move(*ct)};
}

CryptoResult<SecretBytes> open(ByteView enc, ByteView sk_r, const Setup& s, ByteView aad, ByteView ct) {
  auto ctx = setup_receiver(enc, sk_r, s);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->open(aad, ct);
}

CryptoResult<SentExport> send_export(ByteView pk_r, const Setup& s, ByteView exporter_context, std::size_t length) {
  auto snd = setup_sender(pk_r, s);
  if (!snd) return std::unexpected(snd.error());
  auto sec = snd->context.export_secret(exporter_context, length);
  if (!sec) return std::unexpected(sec.error());
  return SentExport{std::move(snd->enc), std::move(*sec)};
}

CryptoResult<SecretBytes> receive_export(ByteView enc, ByteView sk_r, const Setup& s, ByteView exporter_context,
                                         std::size_t length) {
  auto ctx = setup_receiver(enc, sk_r, s);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->export_secret(exporter_context, length);
}

}  // namespace korvane::crypto::hpke
