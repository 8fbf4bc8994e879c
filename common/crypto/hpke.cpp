/*
 * Implements HPKE (RFC 9180) with X25519, HKDF-SHA-256 and ChaCha20-Poly1305. Each side computes
 * the Diffie-Hellman results, hashes them with the public keys into a shared secret, and runs
 * key_schedule() to get a Context with key, base nonce and exporter secret. The sender's ephemeral
 * public key travels as enc, from which the receiver repeats the computation. A Context counts its
 * messages, so both sides must process them in the same order.
 */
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
// Mixed into the key schedule and exports, while kKemSuite marks the KEM steps, so equal labels in
// the two stages cannot give equal output. Both peers need identical bytes.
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

// The output length is part of the hashed input, as two big-endian bytes: 32 becomes 00 20. A
// shorter output is therefore not a prefix of a longer one.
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

// The first test wants both PSK fields or neither, the second wants them exactly in the PSK modes.
// A psk without an id fails the first; a complete pair in a mode without PSK fails the second.
Status check_psk(const Setup& s) {
  bool got_psk = !s.psk.empty(), got_id = !s.psk_id.empty();
  if (got_psk != got_id) return fail(CryptoErrc::invalid_argument, "HPKE psk and psk_id must come together");
  if (got_psk != has_psk(s.mode)) return fail(CryptoErrc::invalid_argument, "HPKE psk does not fit the mode");
  return {};
}

}  // namespace

// Deterministic: the same ikm gives the same pair, so ikm needs as much protection as the private
// key.
CryptoResult<KeyPair> derive_key_pair(ByteView ikm) {
  SecretBytes prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  auto sk = TRY(labeled_expand(kKemSuite, prk, "sk", {}, 32));
  auto pk = TRY(x25519_public_key(sk));
  return KeyPair{std::move(sk), pk};
}

CryptoResult<KeyPair> generate_key_pair() {
  SecretBytes ikm(32);
  if (!random_bytes(ikm.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return derive_key_pair(ikm);
}

// Both sides must pass identical arguments. A difference in mode, info or PSK raises no error
// here; it yields other keys, and the first open() fails.
CryptoResult<Context> key_schedule(Mode mode, ByteView shared_secret, ByteView info, ByteView psk, ByteView psk_id) {
  SecretBytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", psk_id);
  SecretBytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  // The context is 1 + 32 + 32 = 65 bytes: mode, then the two hashes. Hashing gives psk_id and
  // info a fixed length, so no byte can shift from one to the other.
  Bytes ctx = {std::uint8_t(mode)};
  ctx.insert(ctx.end(), psk_id_hash.span().begin(), psk_id_hash.span().end());
  ctx.insert(ctx.end(), info_hash.span().begin(), info_hash.span().end());
  // The shared secret goes in as the salt and the PSK as the input; in modes without a PSK that
  // input is empty apart from the labels.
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
  // XORs the counter, big-endian, into the last eight bytes. For seq_ 258 (0x0102) the last byte
  // is XORed with 02 and the one before with 01; for 0 the base nonce stays unchanged.
  for (int i = 0; i < 8; ++i) out[nonce_size - 1 - std::size_t(i)] ^= std::uint8_t(seq_ >> (8 * i));
}

CryptoResult<Bytes> Context::seal(ByteView aad, ByteView pt) {
  // Stopping at the maximum keeps ++seq_ from wrapping to 0 and repeating a nonce under the same
  // key.
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return fail(CryptoErrc::invalid_argument, "HPKE sequence number exhausted");
  std::uint8_t n[nonce_size];
  nonce(n);
  auto ct = chacha20poly1305_seal(key_, {n, nonce_size}, aad, pt);
  if (!ct) return ct;
  // Counted only after success. seal() and open() share this counter and key, so a Context should
  // serve one direction.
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
  // A message that fails authentication leaves the counter alone, so the genuine one can still be
  // opened afterwards.
  ++seq_;
  return pt;
}

CryptoResult<SecretBytes> Context::export_secret(ByteView exporter_context, std::size_t length) const {
  // 255 * 32 = 8160 bytes is what HKDF-SHA-256 can give at most. Exporting does not touch the
  // counter and can happen at any point between messages.
  if (length > 255 * 32) return fail(CryptoErrc::invalid_argument, "HPKE export too long");
  return labeled_expand(kHpkeSuite, exporter_secret_, "sec", exporter_context, length);
}

CryptoResult<Sender> setup_sender(ByteView pk_r, const Setup& s, ByteView ikm_e) {
  TRY(check_psk(s));
  if (pk_r.size() != 32) return fail(CryptoErrc::invalid_key, "HPKE recipient key must be 32 bytes");
  if (has_auth(s.mode) && s.sender_private.size() != 32)
    return fail(CryptoErrc::invalid_argument, "HPKE auth mode needs the sender's private key");
  // An empty ikm_e means a fresh random ephemeral key. A given one makes the setup repeatable, and
  // reusing it with the same inputs repeats key and nonces.
  auto eph = TRY(ikm_e.empty() ? generate_key_pair() : derive_key_pair(ikm_e));
  auto dh1 = TRY(x25519(eph.private_key, pk_r));
  SecretBytes dh = std::move(dh1);
  Bytes kem_ctx(eph.public_key.begin(), eph.public_key.end());
  kem_ctx.insert(kem_ctx.end(), pk_r.begin(), pk_r.end());
  // In the auth modes a second result, from the sender's long-term key, is appended, so only a
  // holder of that key or of the recipient's private key can reach the same secret. The order,
  // ephemeral result first and sender key last in kem_ctx, must match setup_receiver().
  if (has_auth(s.mode)) {
    auto dh2 = TRY(x25519(s.sender_private, pk_r));
    dh.append(dh2);
    auto pk_s = TRY(x25519_public_key(s.sender_private));
    kem_ctx.insert(kem_ctx.end(), pk_s.begin(), pk_s.end());
  }
  auto shared = TRY(extract_and_expand(dh, kem_ctx));
  auto ctx = TRY(key_schedule(s.mode, shared, s.info, s.psk, s.psk_id));
  return Sender{Bytes(eph.public_key.begin(), eph.public_key.end()), std::move(ctx)};
}

CryptoResult<Context> setup_receiver(ByteView enc, ByteView sk_r, const Setup& s) {
  TRY(check_psk(s));
  if (enc.size() != enc_size) return fail(CryptoErrc::invalid_argument, "HPKE enc must be 32 bytes");
  if (has_auth(s.mode) && s.sender_public.size() != 32)
    return fail(CryptoErrc::invalid_argument, "HPKE auth mode needs the sender's public key");
  auto dh1 = TRY(x25519(sk_r, enc));
  SecretBytes dh = std::move(dh1);
  // Recomputed from the private key, because kem_ctx must contain the same recipient key the
  // sender used.
  auto pk_r = TRY(x25519_public_key(sk_r));
  Bytes kem_ctx(enc.begin(), enc.end());
  kem_ctx.insert(kem_ctx.end(), pk_r.begin(), pk_r.end());
  if (has_auth(s.mode)) {
    // The mirror of the sender's second step: our private key with their public key gives the same
    // value as theirs with ours.
    auto dh2 = TRY(x25519(sk_r, s.sender_public));
    dh.append(dh2);
    kem_ctx.insert(kem_ctx.end(), s.sender_public.begin(), s.sender_public.end());
  }
  auto shared = TRY(extract_and_expand(dh, kem_ctx));
  return key_schedule(s.mode, shared, s.info, s.psk, s.psk_id);
}

// Each call sets up a new context for a single message; the recipient needs the returned enc as
// well as the ciphertext.
CryptoResult<Sealed> seal(ByteView pk_r, const Setup& s, ByteView aad, ByteView pt) {
  auto snd = TRY(setup_sender(pk_r, s));
  auto ct = TRY(snd.context.seal(aad, pt));
  return Sealed{std::move(snd.enc), std::move(ct)};
}

// Opens with a fresh context, so it fits only the first message a sender sealed under this enc.
CryptoResult<SecretBytes> open(ByteView enc, ByteView sk_r, const Setup& s, ByteView aad, ByteView ct) {
  auto ctx = TRY(setup_receiver(enc, sk_r, s));
  return ctx.open(aad, ct);
}

}  // namespace korvane::crypto::hpke
