/*
 * Provides the polynomial arithmetic, sampling and byte encodings that ML-KEM-768 is built from.
 * Coefficients are int16 values mod q that may be negative or unreduced between steps; canon
 * brings them into [0, q) before they are encoded. Products carry a factor R^-1 from Montgomery
 * multiplication, which either invntt or poly_tomont removes, so each product must pass through
 * exactly one of them. Matrix sampling branches on its data because that data is public, whereas
 * the code handling secrets uses masks and shifts.
 */
#include "common/crypto/mlkem768_poly.h"

#include <array>
#include <cstring>

#include "common/crypto/keccak.h"
#include "common/crypto/keccak_x4.h"

namespace korvane::crypto::mlkem768::detail {

// Arithmetic mod q on int16 with Montgomery (R = 2^16) and Barrett reduction.
constexpr std::int16_t kQInv = -3327;  // q^-1 mod 2^16

// Subtracts the nearest multiple of q, found by multiply and shift, so the result lies between
// -1664 and 1664. For a = 2000 the quotient rounds to 1 and the result is -1329.
inline std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + Q / 2) / Q;
  std::int16_t t = static_cast<std::int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<std::int16_t>(a - t * Q);
}
// a * b * R^-1 from 16-bit halves (high product minus the high half of
// t * q): the form vector units multiply in, so the compiler can vectorise it.
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  std::int32_t prod = std::int32_t(a) * b;
  // t is chosen so that t * q has the same low 16 bits as the product. Those halves cancel, so
  // subtracting the high halves is exact. The result stays strictly between -q and q while |a * b|
  // is below q * 2^15.
  std::int16_t t = std::int16_t(std::int16_t(prod) * kQInv);
  return std::int16_t(std::int16_t(prod >> 16) - std::int16_t((std::int32_t(t) * Q) >> 16));
}

// 17^BitRev7(i) * R mod q, centred.
constexpr std::array<std::int16_t, 128> make_zetas() {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) {
    int br = 0;
    // Reverses the 7 index bits, so i = 1 gives exponent 64. The order matches the sequence in
    // which ntt consumes the table.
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


// Works in place and stops at blocks of two coefficients, leaving 128 polynomials of degree one.
// It uses table entries 1 to 127 in order.
void ntt(Poly& p) {
  std::int16_t* r = p.c;
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = kZetas[std::size_t(k++)];
      for (int j = start; j < start + len; ++j) {
        // Each of the seven layers adds less than q in magnitude. Inputs up to q therefore reach
        // at most 8 * 3329 = 26632, which fits int16, and one reduction at the end is enough.
        std::int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = std::int16_t(r[j] - t);
        r[j] = std::int16_t(r[j] + t);
      }
    }
  }
  for (auto& x : p.c) x = barrett_reduce(x);
}

// Undoes ntt with the layers in reverse order and the table read from 127 down to 1.
void invntt(Poly& p) {
  std::int16_t* r = p.c;
  constexpr std::int16_t f = 1441;  // R^2 / 128 mod q
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = kZetas[std::size_t(k--)];
      for (int j = start; j < start + len; ++j) {
        std::int16_t t = r[j];
        // Sums would double in every layer, so they are reduced at once; the differences are
        // reduced by fqmul.
        r[j] = barrett_reduce(std::int16_t(t + r[j + len]));
        // The mirrored table entry is the negative of the inverse that is needed, which is why the
        // difference is taken as second minus first.
        r[j + len] = fqmul(zeta, std::int16_t(r[j + len] - t));
      }
    }
  }
  // Supplies the 1/128 left over from seven layers and also cancels the R^-1 of a preceding
  // basemul_acc. An ntt followed directly by invntt would therefore come back multiplied by R.
  for (auto& x : p.c) x = fqmul(x, f);
}

// Computes the inner product of two vectors in the NTT domain. Coefficient pairs multiply as
// degree-one polynomials, modulo X^2 - zeta for the first pair of each four and X^2 + zeta for the
// second.
void basemul_acc(Poly& r, const PolyVec& a, const PolyVec& b) {
  for (int i = 0; i < N / 4; ++i) {
    const std::int16_t zeta = kZetas[std::size_t(64 + i)];
    std::int32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (int k = 0; k < K; ++k) {
      const std::int16_t* x = &a.v[k].c[4 * i];
      const std::int16_t* y = &b.v[k].c[4 * i];
      // Six products below q in magnitude sum to less than 6 * 3329 = 19974, so the narrowing
      // before the reduction loses nothing.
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
// Does not reduce; callers must keep the sum within int16.
void poly_add(Poly& r, const Poly& a) {
  for (int i = 0; i < N; ++i) r.c[i] = std::int16_t(r.c[i] + a.c[i]);
}
// Multiplying by R^2 with fqmul gives a net factor R, cancelling the R^-1 left by basemul_acc.
void poly_tomont(Poly& p) {
  constexpr std::int16_t f = 1353;  // R^2 mod q
  for (auto& x : p.c) x = fqmul(x, f);
}
// Maps a centred representative to [0, q) without branching.
inline std::uint16_t canon(std::int16_t a) {
  a = barrett_reduce(a);
  // The shift gives all ones for a negative value and zero otherwise, so q is added only when
  // needed: -1 becomes 3328.
  a = std::int16_t(a + ((a >> 15) & Q));
  return std::uint16_t(a);
}

// Packs two 12-bit values into three bytes: 0x123 and 0x456 become 23 61 45 in hex.
void encode12(std::uint8_t* out, const Poly& p) {
  for (int i = 0; i < N / 2; ++i) {
    std::uint16_t a = canon(p.c[2 * i]), b = canon(p.c[2 * i + 1]);
    out[3 * i] = std::uint8_t(a);
    out[3 * i + 1] = std::uint8_t((a >> 8) | (b << 4));
    out[3 * i + 2] = std::uint8_t(b >> 4);
  }
}
// A 12-bit field can hold up to 4095, and values of q or more are not reduced here.
void decode12(Poly& p, const std::uint8_t* in) {
  for (int i = 0; i < N / 2; ++i) {
    p.c[2 * i] = std::int16_t((in[3 * i] | (std::uint16_t(in[3 * i + 1]) << 8)) & 0xfff);
    p.c[2 * i + 1] = std::int16_t(((in[3 * i + 1] >> 4) | (std::uint16_t(in[3 * i + 2]) << 4)) & 0xfff);
  }
}

// Compress_d(x) = round(2^d * x / q) mod 2^d, by multiply and shift: no
// division instruction (whose timing can depend on the operand) even in an
// unoptimised build. Checked against the exact formula for every x below.
template <int D>
constexpr std::uint32_t compress_u(std::uint32_t x) {
  constexpr std::uint64_t mul = D == 10 ? 1290167 : 80635;
  constexpr int shift = D == 10 ? 32 : 28;
  // The multiplier is 2^shift / q rounded down, so quotients come out slightly low; adding 1665
  // rather than 1664 makes up for it. For D = 1 and x = 2497, 6659 * 80635 >> 28 is 2, masked to
  // 0, while 6658 would give 1.
  std::uint64_t t = ((std::uint64_t(x) << D) + 1665) * mul;
  return std::uint32_t(t >> shift) & ((1u << D) - 1);
}
template <int D>
constexpr bool compress_exact() {
  for (std::uint32_t x = 0; x < std::uint32_t(Q); ++x)
    if (compress_u<D>(x) != (((x << D) + Q / 2) / Q & ((1u << D) - 1))) return false;
  return true;
}
// The build fails if the shortcut is wrong for any input at a width in use.
static_assert(compress_exact<10>() && compress_exact<4>() && compress_exact<1>());

template <int D>
inline std::uint32_t compress(std::int16_t a) {
  return compress_u<D>(canon(a));
}
template <int D>
inline std::int16_t decompress(std::uint32_t y) {
  // Rounds y * q / 2^D to nearest: for D = 4, y = 8 gives 26640 >> 4 = 1665.
  return std::int16_t((y * Q + (1u << (D - 1))) >> D);
}

void encode_u(std::uint8_t* out, const PolyVec& u) {  // d = 10
  for (int k = 0; k < K; ++k)
    for (int i = 0; i < N / 4; ++i) {
      std::uint32_t t[4];
      for (int j = 0; j < 4; ++j) t[j] = compress<kDu>(u.v[k].c[4 * i + j]);
      // Four 10-bit values fill 5 bytes, so each polynomial takes 320. The second value, for
      // instance, puts its low 6 bits in o[1] and its top 4 in o[2].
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
      // Compression dropped low bits, so this returns only a value near the original; decryption
      // absorbs the error as noise.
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
      // A set bit becomes 1665, about q / 2, and a clear bit 0. The mask avoids a branch on the
      // secret message.
      std::int16_t mask = std::int16_t(-std::int16_t((m[i] >> j) & 1));
      p.c[8 * i + j] = std::int16_t(mask & ((Q + 1) / 2));
    }
}
void poly_to_msg(std::uint8_t m[32], const Poly& p) {
  for (int i = 0; i < 32; ++i) {
    m[i] = 0;
    // Coefficients from 833 to 2496 read as 1 and the rest as 0, so moderate noise around 1665 or
    // 0 does no harm.
    for (int j = 0; j < 8; ++j) m[i] |= std::uint8_t(compress<1>(p.c[8 * i + j]) << j);
  }
}

// SampleNTT: rejection sampling from SHAKE128(rho || j || i). Works on
// public data only, so the data-dependent loop is fine.
// Rejection sampling of 12-bit candidates below q from XOF output; returns
// the new count. Works on public data only, so data-dependent flow is fine.
static int parse_uniform(Poly& p, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; n < N && pos + 3 <= len; pos += 3) {
    // Three bytes give two candidates: 34 12 ab in hex yields 0x234 = 564 and 0xab1 = 2737, both
    // accepted. With ff as the last byte the second is 4081 and is dropped.
    std::uint16_t d1 = std::uint16_t(buf[pos] | ((std::uint16_t(buf[pos + 1]) & 15) << 8));
    std::uint16_t d2 = std::uint16_t((buf[pos + 1] >> 4) | (std::uint16_t(buf[pos + 2]) << 4));
    if (d1 < Q) p.c[n++] = std::int16_t(d1);
    // The first candidate may have filled the polynomial, hence the second test of n.
    if (d2 < Q && n < N) p.c[n++] = std::int16_t(d2);
  }
  return n;
}

constexpr std::size_t kShake128Rate = 168;

// SampleNTT: SHAKE128(rho || x || y).
static void sample_ntt(Poly& p, const std::uint8_t rho[32], std::uint8_t x, std::uint8_t y) {
  Keccak xof = shake128();
  std::uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  seed[32] = x;
  seed[33] = y;
  xof.absorb(seed);
  xof.finish();
  std::uint8_t buf[kShake128Rate * 3];
  // Three blocks hold 336 candidates, of which about 273 pass on average, so 256 are often reached
  // at once. The rate is a multiple of 3, so no candidate straddles two blocks.
  xof.squeeze_blocks(buf, 3);
  int n = parse_uniform(p, 0, buf, sizeof buf);
  while (n < N) {
    xof.squeeze_blocks(buf, 1);
    n = parse_uniform(p, n, buf, kShake128Rate);
  }
}

#if KORVANE_KECCAK_X4
// Four SampleNTT calls with one four-way permutation per block.
static void sample_ntt_x4(Poly* const p[4], const std::uint8_t rho[32], const std::uint8_t x[4],
                          const std::uint8_t y[4]) {
  alignas(32) std::uint64_t st[25][4] = {};
  for (int k = 0; k < 4; ++k) {
    std::uint8_t block[kShake128Rate] = {};
    std::memcpy(block, rho, 32);
    block[32] = x[k];
    block[33] = y[k];
    // The 34-byte seed fits one block, so the padding is written by hand and the block becomes the
    // initial state, the rest being zero. This must match what Keccak does for shake128.
    block[34] = 0x1f;
    block[kShake128Rate - 1] |= 0x80;
    for (std::size_t i = 0; i < kShake128Rate / 8; ++i) std::memcpy(&st[i][k], block + 8 * i, 8);
  }
  std::uint8_t buf[4][kShake128Rate * 3];
  for (int b = 0; b < 3; ++b) {
    keccak_f1600_x4(st);
    for (int k = 0; k < 4; ++k)
      for (std::size_t i = 0; i < kShake128Rate / 8; ++i) std::memcpy(&buf[k][b * kShake128Rate + 8 * i], &st[i][k], 8);
  }
  int n[4];
  for (int k = 0; k < 4; ++k) n[k] = parse_uniform(*p[k], 0, buf[k], sizeof buf[k]);
  // Runs until the slowest of the four is full; parse_uniform returns at once for those already
  // complete.
  while (n[0] < N || n[1] < N || n[2] < N || n[3] < N) {
    keccak_f1600_x4(st);
    for (int k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < kShake128Rate / 8; ++i) std::memcpy(&buf[k][8 * i], &st[i][k], 8);
      n[k] = parse_uniform(*p[k], n[k], buf[k], kShake128Rate);
    }
  }
}
#endif

// Â[i][j] from rho || j || i; transposed gives Â^T.
void gen_matrix(PolyVec a[K], const std::uint8_t rho[32], bool transposed) {
  int done = 0;
#if KORVANE_KECCAK_X4
  if (keccak_x4_available()) {
    // Of the nine entries, eight go through in two groups of four and the last is left to the loop
    // below. Without AVX2 that loop does all nine, with the same result.
    for (; done + 4 <= K * K; done += 4) {
      Poly* p[4];
      std::uint8_t x[4], y[4];
      for (int k = 0; k < 4; ++k) {
        int i = (done + k) / K, j = (done + k) % K;
        p[k] = &a[i].v[j];
        // Only the order of the two index bytes changes; the entry is still stored at row i,
        // column j.
        x[k] = std::uint8_t(transposed ? i : j);
        y[k] = std::uint8_t(transposed ? j : i);
      }
      sample_ntt_x4(p, rho, x, y);
    }
  }
#endif
  for (; done < K * K; ++done) {
    int i = done / K, j = done % K;
    sample_ntt(a[i].v[j], rho, std::uint8_t(transposed ? i : j), std::uint8_t(transposed ? j : i));
  }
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
    // Adds neighbouring bits in 16 separate two-bit fields, each ending up 0 to 2 without carrying
    // into the next.
    std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      // Each coefficient uses four bits and lies between -2 and 2: bits 0111 give a = 2, b = 1 and
      // the result 1.
      std::int16_t a = std::int16_t((d >> (4 * j)) & 3), b = std::int16_t((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = std::int16_t(a - b);
    }
  }
  // The seed and its expanded output would both reveal the secret or noise polynomial.
  secure_zero(in, sizeof in);
  secure_zero(buf, sizeof buf);
}

}  // namespace korvane::crypto::mlkem768::detail
