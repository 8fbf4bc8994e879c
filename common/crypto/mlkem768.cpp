#include "common/crypto/mlkem768.h"

#include <cstring>
#include <memory>

#include "common/crypto/keccak.h"
#include "common/crypto/random.h"

namespace korvane::crypto::mlkem768 {

namespace {

constexpr int N = 256, K = 3, Q = 3329;
constexpr int kPolyBytes = 384;               // 12 bits per coefficient
constexpr int kDu = 10, kDv = 4;
constexpr int kUBytes = K * N * kDu / 8;      // 960
constexpr int kVBytes = N * kDv / 8;          // 128

// Arithmetic mod q on int16 with Montgomery (R = 2^16) and Barrett reduction.
constexpr std::int16_t kQInv = -3327;  // q^-1 mod 2^16

inline std::int16_t montgomery_reduce(std::int32_t a) {
  std::int16_t t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQInv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * Q) >> 16);
}
inline std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + Q / 2) / Q;
  std::int16_t t = static_cast<std::int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<std::int16_t>(a - t * Q);
}
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) { return montgomery_reduce(std::int32_t(a) * b); }

// 17^BitRev7(i) * R mod q, centred.
constexpr std::array<std::int16_t, 128> make_zetas() {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) {
    int br = 0;
    for (int b = 0; b < 7; ++b) br |= ((i >> b) & 1) << (6 - b);
    std::int64_t v = 1;
    for (int e = 0; e < br; ++e) v = v * 17 % Q;
    v = v * 65536 % Q;
    if (v > Q / 2) v -= Q;
    z[std::size_t(i)] = std::int16_t(v);
  }
  return z;
}
constexpr auto kZetas = make_zetas();

struct Poly {
  std::int16_t c[N];
};
struct PolyVec {
  Poly v[K];
};

void ntt(Poly& p) {
  std::int16_t* r = p.c;
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = kZetas[std::size_t(k++)];
      for (int j = start; j < start + len; ++j) {
        std::int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = std::int16_t(r[j] - t);
        r[j] = std::int16_t(r[j] + t);
      }
    }
  }
  for (auto& x : p.c) x = barrett_reduce(x);
}

// Inverse NTT; the output carries an extra factor R, which cancels the R^-1
// left by the base-case products.
void invntt(Poly& p) {
  std::int16_t* r = p.c;
  constexpr std::int16_t f = 1441;  // R^2 / 128 mod q
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = kZetas[std::size_t(k--)];
      for (int j = start; j < start + len; ++j) {
        std::int16_t t = r[j];
        r[j] = barrett_reduce(std::int16_t(t + r[j + len]));
        r[j + len] = fqmul(zeta, std::int16_t(r[j + len] - t));
      }
    }
  }
  for (auto& x : p.c) x = fqmul(x, f);
}

// Accumulates sum_i a[i] * b[i] in the NTT domain (result times R^-1).
void basemul_acc(Poly& r, const PolyVec& a, const PolyVec& b) {
  for (int i = 0; i < N / 4; ++i) {
    const std::int16_t zeta = kZetas[std::size_t(64 + i)];
    std::int32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (int k = 0; k < K; ++k) {
      const std::int16_t* x = &a.v[k].c[4 * i];
      const std::int16_t* y = &b.v[k].c[4 * i];
      r0 += fqmul(fqmul(x[1], y[1]), zeta) + fqmul(x[0], y[0]);
      r1 += fqmul(x[0], y[1]) + fqmul(x[1], y[0]);
      r2 += fqmul(fqmul(x[3], y[3]), std::int16_t(-zeta)) + fqmul(x[2], y[2]);
      r3 += fqmul(x[2], y[3]) + fqmul(x[3], y[2]);
    }
    r.c[4 * i] = barrett_reduce(std::int16_t(r0));
    r.c[4 * i + 1] = barrett_reduce(std::int16_t(r1));
    r.c[4 * i + 2] = barrett_reduce(std::int16_t(r2));
    r.c[4 * i + 3] = barrett_reduce(std::int16_t(r3));
  }
}

void poly_reduce(Poly& p) {
  for (auto& x : p.c) x = barrett_reduce(x);
}
void poly_add(Poly& r, const Poly& a) {
  for (int i = 0; i < N; ++i) r.c[i] = std::int16_t(r.c[i] + a.c[i]);
}
void poly_tomont(Poly& p) {
  constexpr std::int16_t f = 1353;  // R^2 mod q
  for (auto& x : p.c) x = fqmul(x, f);
}
// Maps a centred representative to [0, q) without branching.
inline std::uint16_t canon(std::int16_t a) {
  a = barrett_reduce(a);
  a = std::int16_t(a + ((a >> 15) & Q));
  return std::uint16_t(a);
}

void encode12(std::uint8_t* out, const Poly& p) {
  for (int i = 0; i < N / 2; ++i) {
    std::uint16_t a = canon(p.c[2 * i]), b = canon(p.c[2 * i + 1]);
    out[3 * i] = std::uint8_t(a);
    out[3 * i + 1] = std::uint8_t((a >> 8) | (b << 4));
    out[3 * i + 2] = std::uint8_t(b >> 4);
  }
}
void decode12(Poly& p, const std::uint8_t* in) {
  for (int i = 0; i < N / 2; ++i) {
    p.c[2 * i] = std::int16_t((in[3 * i] | (std::uint16_t(in[3 * i + 1]) << 8)) & 0xfff);
    p.c[2 * i + 1] = std::int16_t(((in[3 * i + 1] >> 4) | (std::uint16_t(in[3 * i + 2]) << 4)) & 0xfff);
  }
}

// Compress_d(x) = round(2^d * x / q) mod 2^d; the division by the constant
// q compiles to a multiply, so this is constant-time.
template <int D>
inline std::uint32_t compress(std::int16_t a) {
  std::uint32_t x = canon(a);
  return ((x << D) + Q / 2) / Q & ((1u << D) - 1);
}
template <int D>
inline std::int16_t decompress(std::uint32_t y) {
  return std::int16_t((y * Q + (1u << (D - 1))) >> D);
}

void encode_u(std::uint8_t* out, const PolyVec& u) {  // d = 10
  for (int k = 0; k < K; ++k)
    for (int i = 0; i < N / 4; ++i) {
      std::uint32_t t[4];
      for (int j = 0; j < 4; ++j) t[j] = compress<kDu>(u.v[k].c[4 * i + j]);
      std::uint8_t* o = out + k * (N * kDu / 8) + 5 * i;
      o[0] = std::uint8_t(t[0]);
      o[1] = std::uint8_t((t[0] >> 8) | (t[1] << 2));
      o[2] = std::uint8_t((t[1] >> 6) | (t[2] << 4));
      o[3] = std::uint8_t((t[2] >> 4) | (t[3] << 6));
      o[4] = std::uint8_t(t[3] >> 2);
    }
}
void decode_u(PolyVec& u, const std::uint8_t* in) {
  for (int k = 0; k < K; ++k)
    for (int i = 0; i < N / 4; ++i) {
      const std::uint8_t* a = in + k * (N * kDu / 8) + 5 * i;
      std::uint32_t t[4] = {
          (a[0] | (std::uint32_t(a[1]) << 8)) & 0x3ff,
          ((a[1] >> 2) | (std::uint32_t(a[2]) << 6)) & 0x3ff,
          ((a[2] >> 4) | (std::uint32_t(a[3]) << 4)) & 0x3ff,
          ((a[3] >> 6) | (std::uint32_t(a[4]) << 2)) & 0x3ff,
      };
      for (int j = 0; j < 4; ++j) u.v[k].c[4 * i + j] = decompress<kDu>(t[j]);
    }
}
void encode_v(std::uint8_t* out, const Poly& v) {  // d = 4
  for (int i = 0; i < N / 2; ++i)
    out[i] = std::uint8_t(compress<kDv>(v.c[2 * i]) | (compress<kDv>(v.c[2 * i + 1]) << 4));
}
void decode_v(Poly& v, const std::uint8_t* in) {
  for (int i = 0; i < N / 2; ++i) {
    v.c[2 * i] = decompress<kDv>(in[i] & 15);
    v.c[2 * i + 1] = decompress<kDv>(in[i] >> 4);
  }
}
void msg_to_poly(Poly& p, const std::uint8_t m[32]) {
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 8; ++j) {
      std::int16_t mask = std::int16_t(-std::int16_t((m[i] >> j) & 1));
      p.c[8 * i + j] = std::int16_t(mask & ((Q + 1) / 2));
    }
}
void poly_to_msg(std::uint8_t m[32], const Poly& p) {
  for (int i = 0; i < 32; ++i) {
    m[i] = 0;
    for (int j = 0; j < 8; ++j) m[i] |= std::uint8_t(compress<1>(p.c[8 * i + j]) << j);
  }
}

// SampleNTT: rejection sampling from SHAKE128(rho || j || i). Works on
// public data only, so the data-dependent loop is fine.
void sample_ntt(Poly& p, const std::uint8_t rho[32], std::uint8_t x, std::uint8_t y) {
  Keccak xof = shake128();
  std::uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  seed[32] = x;
  seed[33] = y;
  xof.absorb(seed);
  xof.finish();
  std::uint8_t buf[168 * 3];
  xof.squeeze_blocks(buf, 3);
  std::size_t len = sizeof buf, pos = 0;
  int n = 0;
  while (n < N) {
    if (pos + 3 > len) {
      xof.squeeze_blocks(buf, 1);
      len = 168;
      pos = 0;
    }
    std::uint16_t d1 = std::uint16_t(buf[pos] | ((std::uint16_t(buf[pos + 1]) & 15) << 8));
    std::uint16_t d2 = std::uint16_t((buf[pos + 1] >> 4) | (std::uint16_t(buf[pos + 2]) << 4));
    pos += 3;
    if (d1 < Q) p.c[n++] = std::int16_t(d1);
    if (d2 < Q && n < N) p.c[n++] = std::int16_t(d2);
  }
}

// Â[i][j] from rho || j || i; transposed gives Â^T.
void gen_matrix(PolyVec a[K], const std::uint8_t rho[32], bool transposed) {
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < K; ++j)
      sample_ntt(a[i].v[j], rho, std::uint8_t(transposed ? i : j), std::uint8_t(transposed ? j : i));
}

// SamplePolyCBD with eta = 2 over PRF(s, b) = SHAKE256(s || b, 128).
void sample_cbd2(Poly& p, const std::uint8_t s[32], std::uint8_t nonce) {
  std::uint8_t in[33], buf[128];
  std::memcpy(in, s, 32);
  in[32] = nonce;
  shake256(in, buf);
  for (int i = 0; i < N / 8; ++i) {
    std::uint32_t t;
    std::memcpy(&t, buf + 4 * i, 4);
    std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      std::int16_t a = std::int16_t((d >> (4 * j)) & 3), b = std::int16_t((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = std::int16_t(a - b);
    }
  }
  secure_zero(in, sizeof in);
  secure_zero(buf, sizeof buf);
}

struct Scrub {  // wipes a stack object when leaving scope
  void* p;
  std::size_t n;
  ~Scrub() { secure_zero(p, n); }
};

// The public side of a key, decoded once: t-hat, the transposed matrix and H(ek).
struct PublicState {
  PolyVec t;
  PolyVec at[K];
  std::uint8_t h[32];
  std::uint8_t ek[public_key_size];
};

void load_public(PublicState& ps, const std::uint8_t ek[public_key_size], const std::uint8_t* h) {
  std::memcpy(ps.ek, ek, public_key_size);
  for (int i = 0; i < K; ++i) decode12(ps.t.v[i], ek + i * kPolyBytes);
  gen_matrix(ps.at, ek + K * kPolyBytes, true);
  if (h) {
    std::memcpy(ps.h, h, 32);
  } else {
    auto hh = sha3_256({ek, public_key_size});
    std::memcpy(ps.h, hh.data(), 32);
  }
}

void pke_encrypt(std::uint8_t ct[ciphertext_size], const PublicState& ps, const std::uint8_t m[32],
                 const std::uint8_t r[32]) {
  PolyVec y, u;
  Poly e2, v, mu;
  Scrub s1{&y, sizeof y}, s2{&e2, sizeof e2}, s3{&mu, sizeof mu}, s4{&u, sizeof u}, s5{&v, sizeof v};
  std::uint8_t nonce = 0;
  for (int i = 0; i < K; ++i) sample_cbd2(y.v[i], r, nonce++);
  for (int i = 0; i < K; ++i) sample_cbd2(u.v[i], r, nonce++);  // e1, added below
  sample_cbd2(e2, r, nonce++);
  for (int i = 0; i < K; ++i) ntt(y.v[i]);
  for (int i = 0; i < K; ++i) {
    Poly acc;
    basemul_acc(acc, ps.at[i], y);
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

void encaps_with(const PublicState& ps, const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                 std::uint8_t key[32]) {
  std::uint8_t in[64];
  Scrub s0{in, sizeof in};
  std::memcpy(in, m, 32);
  std::memcpy(in + 32, ps.h, 32);
  auto kr = sha3_512(in);
  Scrub s1{kr.data(), kr.size()};
  pke_encrypt(ct, ps, m, kr.data() + 32);
  std::memcpy(key, kr.data(), 32);
}

// The secret side: s-hat decoded, z, and the public state.
struct SecretState {
  PolyVec s;
  std::uint8_t z[32];
  PublicState pub;
  ~SecretState() { secure_zero(this, sizeof *this); }
};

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
  for (int i = 0; i < N; ++i) w.c[i] = std::int16_t(v.c[i] - w.c[i]);
  poly_reduce(w);
  poly_to_msg(m, w);
}

void decaps_with(const SecretState& ss, const std::uint8_t ct[ciphertext_size], std::uint8_t key[32]) {
  std::uint8_t in[64], ct2[ciphertext_size], kbar[32];
  Scrub s0{in, sizeof in}, s1{ct2, sizeof ct2}, s2{kbar, sizeof kbar};
  pke_decrypt(in, ss.s, ct);
  std::memcpy(in + 32, ss.pub.h, 32);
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
  for (std::size_t i = 0; i < ciphertext_size; ++i) diff |= std::uint8_t(ct[i] ^ ct2[i]);
  // mask = 0xff when they differ, 0 when equal.
  std::uint8_t mask = std::uint8_t(-std::int32_t((std::uint32_t(diff) + 0xffu) >> 8));
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(kr[std::size_t(i)] ^ (mask & (kr[std::size_t(i)] ^ kbar[i])));
}

}  // namespace

void keygen_internal(const std::uint8_t d[32], const std::uint8_t z[32], std::uint8_t ek[public_key_size],
                     std::uint8_t dk[secret_key_size]) noexcept {
  std::uint8_t in[33], g[64];
  Scrub s0{g, sizeof g}, s00{in, sizeof in};
  std::memcpy(in, d, 32);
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

void encaps_internal(const std::uint8_t ek[public_key_size], const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                     std::uint8_t key[32]) noexcept {
  auto ps = std::make_unique<PublicState>();
  load_public(*ps, ek, nullptr);
  encaps_with(*ps, m, ct, key);
}

void decaps_internal(const std::uint8_t dk[secret_key_size], const std::uint8_t ct[ciphertext_size],
                     std::uint8_t key[32]) noexcept {
  auto ss = std::make_unique<SecretState>();
  load_secret(*ss, dk);
  decaps_with(*ss, ct, key);
}

Status check_public_key(ByteView ek) {
  if (ek.size() != public_key_size) return fail(CryptoErrc::invalid_key, "ML-KEM-768 public key has the wrong size");
  // Every 12-bit value must already be reduced mod q.
  std::uint32_t bad = 0;
  for (int i = 0; i < K * kPolyBytes; i += 3) {
    std::uint32_t a = ek[std::size_t(i)] | (std::uint32_t(ek[std::size_t(i + 1)] & 15) << 8);
    std::uint32_t b = (ek[std::size_t(i + 1)] >> 4) | (std::uint32_t(ek[std::size_t(i + 2)]) << 4);
    bad |= ((Q - 1 - a) | (Q - 1 - b)) >> 31;
  }
  if (bad) return fail(CryptoErrc::invalid_key, "ML-KEM-768 public key is not reduced");
  return {};
}

Status check_secret_key(ByteView dk) {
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

CryptoResult<Encapsulation> encapsulate_derand(ByteView ek, ByteView m) {
  if (m.size() != 32) return fail(CryptoErrc::invalid_argument, "ML-KEM message must be 32 bytes");
  if (auto c = check_public_key(ek); !c) return std::unexpected(c.error());
  Encapsulation e{Bytes(ciphertext_size), SecretBytes(shared_secret_size)};
  encaps_internal(ek.data(), m.data(), e.ciphertext.data(), e.shared_secret.data());
  return e;
}

CryptoResult<Encapsulation> encapsulate(ByteView ek) {
  SecretBytes m(32);
  if (!random_bytes(m.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return encapsulate_derand(ek, m);
}

CryptoResult<SecretBytes> decapsulate(ByteView dk, ByteView ct) {
  if (dk.size() != secret_key_size) return fail(CryptoErrc::invalid_key, "ML-KEM-768 secret key has the wrong size");
  if (ct.size() != ciphertext_size) return fail(CryptoErrc::invalid_argument, "ML-KEM-768 ciphertext has the wrong size");
  SecretBytes key(shared_secret_size);
  decaps_internal(dk.data(), ct.data(), key.data());
  return key;
}

}  // namespace korvane::crypto::mlkem768

namespace korvane::crypto::mlkem768 {

struct EncapsulationKey::State : PublicState {};
struct DecapsulationKey::State : SecretState {};

EncapsulationKey::EncapsulationKey(std::unique_ptr<State> s) : s_(std::move(s)) {}
EncapsulationKey::~EncapsulationKey() = default;
EncapsulationKey::EncapsulationKey(EncapsulationKey&&) noexcept = default;
EncapsulationKey& EncapsulationKey::operator=(EncapsulationKey&&) noexcept = default;

CryptoResult<EncapsulationKey> EncapsulationKey::parse(ByteView ek) {
  if (auto c = check_public_key(ek); !c) return std::unexpected(c.error());
  auto s = std::make_unique<State>();
  load_public(*s, ek.data(), nullptr);
  return EncapsulationKey(std::move(s));
}

ByteView EncapsulationKey::bytes() const noexcept { return {s_->ek, public_key_size}; }

void EncapsulationKey::encapsulate_internal(const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                                            std::uint8_t key[32]) const noexcept {
  encaps_with(*s_, m, ct, key);
}

CryptoResult<Encapsulation> EncapsulationKey::encapsulate() const {
  std::uint8_t m[32];
  Scrub sm{m, sizeof m};
  if (!random_bytes(m)) return fail(CryptoErrc::random_failed, "random source failed");
  Encapsulation e{Bytes(ciphertext_size), SecretBytes(shared_secret_size)};
  encaps_with(*s_, m, e.ciphertext.data(), e.shared_secret.data());
  return e;
}

DecapsulationKey::DecapsulationKey(std::unique_ptr<State> s) : s_(std::move(s)) {}
DecapsulationKey::~DecapsulationKey() = default;
DecapsulationKey::DecapsulationKey(DecapsulationKey&&) noexcept = default;
DecapsulationKey& DecapsulationKey::operator=(DecapsulationKey&&) noexcept = default;

CryptoResult<DecapsulationKey> DecapsulationKey::parse(ByteView dk) {
  if (auto c = check_secret_key(dk); !c) return std::unexpected(c.error());
  auto s = std::make_unique<State>();
  load_secret(*s, dk.data());
  return DecapsulationKey(std::move(s));
}

ByteView DecapsulationKey::public_key() const noexcept { return {s_->pub.ek, public_key_size}; }

void DecapsulationKey::decapsulate_internal(const std::uint8_t ct[ciphertext_size], std::uint8_t key[32]) const noexcept {
  decaps_with(*s_, ct, key);
}

CryptoResult<SecretBytes> DecapsulationKey::decapsulate(ByteView ct) const {
  if (ct.size() != ciphertext_size) return fail(CryptoErrc::invalid_argument, "ML-KEM-768 ciphertext has the wrong size");
  SecretBytes key(shared_secret_size);
  decaps_with(*s_, ct.data(), key.data());
  return key;
}

}  // namespace korvane::crypto::mlkem768
