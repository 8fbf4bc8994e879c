#pragma once
// Internal to ML-KEM-768: polynomials mod q = 3329, the NTT, the byte
// encodings and the samplers (FIPS 203 sections 4.2 and 4.3).
#include <cstddef>
#include <cstdint>

#include "common/secret.h"

namespace korvane::crypto::mlkem768::detail {

constexpr int N = 256, K = 3, Q = 3329;
constexpr int kPolyBytes = 384;               // 12 bits per coefficient
constexpr int kDu = 10, kDv = 4;
constexpr int kUBytes = K * N * kDu / 8;      // 960
constexpr int kVBytes = N * kDv / 8;          // 128

struct Poly {
  std::int16_t c[N];
};
struct PolyVec {
  Poly v[K];
};

struct Scrub {  // wipes a stack object when leaving scope
  void* p;
  std::size_t n;
  ~Scrub() { secure_zero(p, n); }
};

void ntt(Poly& p);
// Inverse NTT; the output carries an extra factor R = 2^16, which cancels
// the R^-1 left by basemul_acc.
void invntt(Poly& p);
// sum_i a[i] * b[i] in the NTT domain (result times R^-1).
void basemul_acc(Poly& r, const PolyVec& a, const PolyVec& b);
void poly_reduce(Poly& p);
void poly_add(Poly& r, const Poly& a);
void poly_tomont(Poly& p);

void encode12(std::uint8_t* out, const Poly& p);
void decode12(Poly& p, const std::uint8_t* in);
void encode_u(std::uint8_t* out, const PolyVec& u);  // Compress_10, ByteEncode_10
void decode_u(PolyVec& u, const std::uint8_t* in);
void encode_v(std::uint8_t* out, const Poly& v);  // Compress_4, ByteEncode_4
void decode_v(Poly& v, const std::uint8_t* in);
void msg_to_poly(Poly& p, const std::uint8_t m[32]);
void poly_to_msg(std::uint8_t m[32], const Poly& p);

// A-hat[i][j] from SHAKE128(rho || j || i); transposed gives A-hat^T.
void gen_matrix(PolyVec a[K], const std::uint8_t rho[32], bool transposed);
// SamplePolyCBD with eta = 2 over SHAKE256(s || nonce, 128).
void sample_cbd2(Poly& p, const std::uint8_t s[32], std::uint8_t nonce);

}  // namespace korvane::crypto::mlkem768::detail
