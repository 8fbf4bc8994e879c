/*
 * Implements ML-KEM-768 key generation and decapsulation on top of the polynomial and Keccak code.
 * A 64-byte seed expands into a key pair; decapsulation decrypts the ciphertext, encrypts the
 * result again and picks the real or the rejection key by comparing the two ciphertexts. Both the
 * one-off functions and DecapsulationKey end in decaps_with, the latter keeping the decoded key
 * and expanded matrix between calls. The public functions check sizes, while the internal ones
 * rely on them.
 */
#include "common/crypto/mlkem768.h"

#include <cstring>
#include <memory>

#include "common/crypto/keccak.h"
#include "common/crypto/mlkem768_pke.h"
#include "common/crypto/random.h"

namespace korvane::crypto::mlkem768 {

namespace detail {

void load_public(PublicState& ps, const std::uint8_t ek[public_key_size], const std::uint8_t* h) {
  std::memcpy(ps.ek, ek, public_key_size);
  for (int i = 0; i < K; ++i) decode12(ps.t.v[i], ek + i * kPolyBytes);
  // The last 32 bytes of ek are the matrix seed. Encryption multiplies by the transposed matrix,
  // so it is stored that way round.
  gen_matrix(ps.at, ek + K * kPolyBytes, true);
  if (h) {
    std::memcpy(ps.h, h, 32);
  } else {
    auto hh = sha3_256({ek, public_key_size});
    std::memcpy(ps.h, hh.data(), 32);
  }
}

// Computes u = A^T y + e1 and v = t y + e2 + message. The output depends only on the key, m and r,
// which is what lets decapsulation repeat an encryption and compare.
void pke_encrypt(std::uint8_t ct[ciphertext_size], const PublicState& ps, const std::uint8_t m[32],
                 const std::uint8_t r[32]) {
  PolyVec y, u;
  Poly e2, v, mu;
  Scrub s1{&y, sizeof y}, s2{&e2, sizeof e2}, s3{&mu, sizeof mu}, s4{&u, sizeof u}, s5{&v, sizeof v};
  std::uint8_t nonce = 0;
  // Nonces run 0 to 2 for y, 3 to 5 for e1 and 6 for e2. Changing this order changes the
  // ciphertext and breaks agreement with other implementations.
  for (int i = 0; i < K; ++i) sample_cbd2(y.v[i], r, nonce++);
  for (int i = 0; i < K; ++i) sample_cbd2(u.v[i], r, nonce++);  // e1, added below
  sample_cbd2(e2, r, nonce++);
  for (int i = 0; i < K; ++i) ntt(y.v[i]);
  for (int i = 0; i < K; ++i) {
    Poly acc;
    basemul_acc(acc, ps.at[i], y);
    // The products exist in the NTT domain, but e1 does not, so the inverse transform must come
    // before the addition.
    invntt(acc);
    poly_add(u.v[i], acc);
    poly_reduce(u.v[i]);
  }
  basemul_acc(v, ps.t, y);
  invntt(v);
  msg_to_poly(mu, m);
  poly_add(v, e2);
  poly_add(v, mu);
  poly_reduce(v);
  encode_u(ct, u);
  encode_v(ct + kUBytes, v);
}

}  // namespace detail

namespace {
using namespace detail;

// The secret side: s-hat decoded, z, and the public state.
struct SecretState {
  PolyVec s;
  std::uint8_t z[32];
  PublicState pub;
  ~SecretState() { secure_zero(this, sizeof *this); }
};

// Layout of dk by offset: s at 0, ek at 1152, H(ek) at 2336 and z at 2368. The stored hash is
// taken as it is; check_secret_key is what compares it with ek.
void load_secret(SecretState& ss, const std::uint8_t dk[secret_key_size]) {
  for (int i = 0; i < K; ++i) decode12(ss.s.v[i], dk + i * kPolyBytes);
  const std::uint8_t* ek = dk + K * kPolyBytes;
  load_public(ss.pub, ek, ek + public_key_size);
  std::memcpy(ss.z, ek + public_key_size + 32, 32);
}

void pke_decrypt(std::uint8_t m[32], const PolyVec& s, const std::uint8_t ct[ciphertext_size]) {
  PolyVec u;
  Poly v, w;
  Scrub s2{&w, sizeof w};
  decode_u(u, ct);
  decode_v(v, ct + kUBytes);
  for (int i = 0; i < K; ++i) ntt(u.v[i]);
  basemul_acc(w, s, u);
  invntt(w);
  // Subtracting s u from v leaves the message plus small noise, which poly_to_msg rounds away.
  for (int i = 0; i < N; ++i) w.c[i] = std::int16_t(v.c[i] - w.c[i]);
  poly_reduce(w);
  poly_to_msg(m, w);
}

// A mismatch is not reported: the caller gets a key derived from z and the ciphertext instead, and
// both keys are computed in every case.
void decaps_with(const SecretState& ss, const std::uint8_t ct[ciphertext_size], std::uint8_t key[32]) {
  std::uint8_t in[64], ct2[ciphertext_size], kbar[32];
  Scrub s0{in, sizeof in}, s1{ct2, sizeof ct2}, s2{kbar, sizeof kbar};
  pke_decrypt(in, ss.s, ct);
  std::memcpy(in + 32, ss.pub.h, 32);
  // Hashes m' || H(ek); the first half is the candidate key, the second the encryption randomness
  // used below.
  auto kr = sha3_512(in);
  Scrub s3{kr.data(), kr.size()};
  // K-bar = J(z || c)
  Keccak j = crypto::shake256();
  j.absorb({ss.z, 32});
  j.absorb({ct, ciphertext_size});
  j.finish();
  j.squeeze(kbar);
  pke_encrypt(ct2, ss.pub, in, kr.data() + 32);
  // Constant-time comparison and selection.
  std::uint8_t diff = 0;
  // Differences are gathered over the full length, with no early exit that would reveal where they
  // start.
  for (std::size_t i = 0; i < ciphertext_size; ++i) diff |= std::uint8_t(ct[i] ^ ct2[i]);
  // mask = 0xff when they differ, 0 when equal.
  std::uint8_t mask = std::uint8_t(-std::int32_t((std::uint32_t(diff) + 0xffu) >> 8));
  // With diff = 1, (1 + 255) >> 8 is 1 and the mask 0xff, which selects kbar; with diff = 0, 255
  // >> 8 is 0 and kr stays.
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(kr[std::size_t(i)] ^ (mask & (kr[std::size_t(i)] ^ kbar[i])));
}

}  // namespace

void keygen_internal(const std::uint8_t d[32], const std::uint8_t z[32], std::uint8_t ek[public_key_size],
                     std::uint8_t dk[secret_key_size]) noexcept {
  std::uint8_t in[33], g[64];
  Scrub s0{g, sizeof g}, s00{in, sizeof in};
  std::memcpy(in, d, 32);
  // The module rank is hashed along with d, making the input 33 bytes.
  in[32] = K;
  auto gd = sha3_512(in);
  std::memcpy(g, gd.data(), 64);
  secure_zero(gd.data(), gd.size());
  const std::uint8_t* rho = g;
  const std::uint8_t* sigma = g + 32;
  PolyVec a[K], s, e, t;
  Scrub s1{&s, sizeof s}, s2{&e, sizeof e};
  gen_matrix(a, rho, false);
  std::uint8_t nonce = 0;
  for (int i = 0; i < K; ++i) sample_cbd2(s.v[i], sigma, nonce++);
  for (int i = 0; i < K; ++i) sample_cbd2(e.v[i], sigma, nonce++);
  for (int i = 0; i < K; ++i) ntt(s.v[i]);
  for (int i = 0; i < K; ++i) ntt(e.v[i]);
  for (int i = 0; i < K; ++i) {
    basemul_acc(t.v[i], a[i], s);
    // basemul_acc leaves a factor R^-1, which must be cancelled before adding e, as e carries
    // none.
    poly_tomont(t.v[i]);
    poly_add(t.v[i], e.v[i]);
    poly_reduce(t.v[i]);
  }
  for (int i = 0; i < K; ++i) encode12(ek + i * kPolyBytes, t.v[i]);
  std::memcpy(ek + K * kPolyBytes, rho, 32);
  // dk = dk_pke || ek || H(ek) || z
  for (int i = 0; i < K; ++i) encode12(dk + i * kPolyBytes, s.v[i]);
  std::memcpy(dk + K * kPolyBytes, ek, public_key_size);
  auto h = sha3_256({ek, public_key_size});
  std::memcpy(dk + K * kPolyBytes + public_key_size, h.data(), 32);
  std::memcpy(dk + K * kPolyBytes + public_key_size + 32, z, 32);
}

void decaps_internal(const std::uint8_t dk[secret_key_size], const std::uint8_t ct[ciphertext_size],
                     std::uint8_t key[32]) noexcept {
  // The state takes more than 7 KB, so it lives on the heap; its destructor wipes it.
  auto ss = std::make_unique<SecretState>();
  load_secret(*ss, dk);
  decaps_with(*ss, ct, key);
}

Status check_secret_key(ByteView dk) {
  // The size test must come first, because the subspan and indexing below assume the full length.
  if (dk.size() != secret_key_size) return fail(CryptoErrc::invalid_key, "ML-KEM-768 secret key has the wrong size");
  auto h = sha3_256(dk.subspan(K * kPolyBytes, public_key_size));
  std::uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff |= std::uint8_t(h[std::size_t(i)] ^ dk[K * kPolyBytes + public_key_size + std::size_t(i)]);
  if (diff) return fail(CryptoErrc::invalid_key, "ML-KEM-768 secret key hash mismatch");
  return {};
}

CryptoResult<KeyPair> keygen_from_seed(ByteView seed) {
  if (seed.size() != seed_size) return fail(CryptoErrc::invalid_argument, "ML-KEM seed must be 64 bytes");
  KeyPair kp{Bytes(public_key_size), SecretBytes(secret_key_size)};
  keygen_internal(seed.data(), seed.data() + 32, kp.public_key.data(), kp.secret_key.data());
  return kp;
}

CryptoResult<KeyPair> generate() {
  SecretBytes seed(seed_size);
  if (!random_bytes(seed.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return keygen_from_seed(seed);
}

// Checks sizes only and decodes the key anew on each call.
CryptoResult<SecretBytes> decapsulate(ByteView dk, ByteView ct) {
  if (dk.size() != secret_key_size) return fail(CryptoErrc::invalid_key, "ML-KEM-768 secret key has the wrong size");
  if (ct.size() != ciphertext_size) return fail(CryptoErrc::invalid_argument, "ML-KEM-768 ciphertext has the wrong size");
  SecretBytes key(shared_secret_size);
  decaps_internal(dk.data(), ct.data(), key.data());
  return key;
}

}  // namespace korvane::crypto::mlkem768

namespace korvane::crypto::mlkem768 {
using namespace detail;

// Deriving from SecretState keeps that type out of the header, which only names State.
struct DecapsulationKey::State : SecretState {};

DecapsulationKey::DecapsulationKey(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it.
DecapsulationKey::~DecapsulationKey() = default;
DecapsulationKey::DecapsulationKey(DecapsulationKey&&) noexcept = default;
DecapsulationKey& DecapsulationKey::operator=(DecapsulationKey&&) noexcept = default;

CryptoResult<DecapsulationKey> DecapsulationKey::parse(ByteView dk) {
  TRY(check_secret_key(dk));
  auto s = std::make_unique<State>();
  load_secret(*s, dk.data());
  return DecapsulationKey(std::move(s));
}

// The view points into the heap state: it survives moving the key object but not the destruction
// of the state.
ByteView DecapsulationKey::public_key() const noexcept { return {s_->pub.ek, public_key_size}; }

CryptoResult<SecretBytes> DecapsulationKey::decapsulate(ByteView ct) const {
  if (ct.size() != ciphertext_size) return fail(CryptoErrc::invalid_argument, "ML-KEM-768 ciphertext has the wrong size");
  SecretBytes key(shared_secret_size);
  // The matrix was expanded in parse, so a call skips that work.
  decaps_with(*s_, ct.data(), key.data());
  return key;
}

}  // namespace korvane::crypto::mlkem768
