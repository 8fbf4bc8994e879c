/*
 * Runs four Keccak permutations at once with AVX2 and tells callers whether that path may be used.
 * Each vector holds the same state word from four independent states, so one pass of the round
 * code advances all four without mixing them. Callers must ask keccak_x4_available first, since
 * the permutation executes AVX2 instructions without checking. On other targets the answer is a
 * constant false and the permutation is not built.
 */
#include "common/crypto/keccak_x4.h"

#include <atomic>

#if KORVANE_KECCAK_X4
#include <cstring>

namespace korvane::crypto {

namespace {
// A compiler vector of four 64-bit words; the ordinary operators work on each word separately.
typedef std::uint64_t v4 __attribute__((vector_size(32)));

// The count n must lie between 1 and 63, as there is no guard for a shift by 64. The target
// attribute matches the caller's, which forced inlining needs.
__attribute__((target("avx2"), always_inline)) inline v4 rol(v4 v, int n) { return (v << n) | (v >> (64 - n)); }
}  // namespace

// Four independent Keccak-f[1600] states, lane-interleaved: st[i][k] is
// word i of state k. Generated alongside the one-state permutation.
__attribute__((target("avx2"))) void keccak_f1600_x4(std::uint64_t st[25][4]) noexcept {
  // The naming follows the one-state code: aXY holds word X + 5 * Y, here for all four states.
  v4 a00, a10, a20, a30, a40, a01, a11, a21, a31, a41, a02, a12, a22, a32, a42, a03, a13, a23, a33, a43, a04, a14, a24, a34, a44;
  // Each copy takes the 32 bytes of one row, word i of states 0 to 3. Copying rather than casting
  // puts no 32-byte alignment demand on the caller.
  std::memcpy(&a00, st[0], 32);
  std::memcpy(&a10, st[1], 32);
  std::memcpy(&a20, st[2], 32);
  std::memcpy(&a30, st[3], 32);
  std::memcpy(&a40, st[4], 32);
  std::memcpy(&a01, st[5], 32);
  std::memcpy(&a11, st[6], 32);
  std::memcpy(&a21, st[7], 32);
  std::memcpy(&a31, st[8], 32);
  std::memcpy(&a41, st[9], 32);
  std::memcpy(&a02, st[10], 32);
  std::memcpy(&a12, st[11], 32);
  std::memcpy(&a22, st[12], 32);
  std::memcpy(&a32, st[13], 32);
  std::memcpy(&a42, st[14], 32);
  std::memcpy(&a03, st[15], 32);
  std::memcpy(&a13, st[16], 32);
  std::memcpy(&a23, st[17], 32);
  std::memcpy(&a33, st[18], 32);
  std::memcpy(&a43, st[19], 32);
  std::memcpy(&a04, st[20], 32);
  std::memcpy(&a14, st[21], 32);
  std::memcpy(&a24, st[22], 32);
  std::memcpy(&a34, st[23], 32);
  std::memcpy(&a44, st[24], 32);
  for (int round = 0; round < 24; ++round) {
    // The steps and rotation counts must stay identical to keccak_f1600, or the two paths would
    // produce different hashes.
    const v4 c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const v4 c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const v4 c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const v4 c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const v4 c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const v4 d0 = c4 ^ rol(c1, 1);
    const v4 d1 = c0 ^ rol(c2, 1);
    const v4 d2 = c1 ^ rol(c3, 1);
    const v4 d3 = c2 ^ rol(c4, 1);
    const v4 d4 = c3 ^ rol(c0, 1);
    // This lane has rotation 0, which rol here cannot take.
    const v4 b00 = (a00 ^ d0);
    const v4 b01 = rol(a30 ^ d3, 28);
    const v4 b02 = rol(a10 ^ d1, 1);
    const v4 b03 = rol(a40 ^ d4, 27);
    const v4 b04 = rol(a20 ^ d2, 62);
    const v4 b10 = rol(a11 ^ d1, 44);
    const v4 b11 = rol(a41 ^ d4, 20);
    const v4 b12 = rol(a21 ^ d2, 6);
    const v4 b13 = rol(a01 ^ d0, 36);
    const v4 b14 = rol(a31 ^ d3, 55);
    const v4 b20 = rol(a22 ^ d2, 43);
    const v4 b21 = rol(a02 ^ d0, 3);
    const v4 b22 = rol(a32 ^ d3, 25);
    const v4 b23 = rol(a12 ^ d1, 10);
    const v4 b24 = rol(a42 ^ d4, 39);
    const v4 b30 = rol(a33 ^ d3, 21);
    const v4 b31 = rol(a13 ^ d1, 45);
    const v4 b32 = rol(a43 ^ d4, 8);
    const v4 b33 = rol(a23 ^ d2, 15);
    const v4 b34 = rol(a03 ^ d0, 41);
    const v4 b40 = rol(a44 ^ d4, 14);
    const v4 b41 = rol(a24 ^ d2, 61);
    const v4 b42 = rol(a04 ^ d0, 18);
    const v4 b43 = rol(a34 ^ d3, 56);
    const v4 b44 = rol(a14 ^ d1, 2);
    // Within a row every output reads only b values, so the order of these assignments does not
    // matter.
    a00 = b00 ^ (~b10 & b20);
    a10 = b10 ^ (~b20 & b30);
    a20 = b20 ^ (~b30 & b40);
    a30 = b30 ^ (~b40 & b00);
    a40 = b40 ^ (~b00 & b10);
    a01 = b01 ^ (~b11 & b21);
    a11 = b11 ^ (~b21 & b31);
    a21 = b21 ^ (~b31 & b41);
    a31 = b31 ^ (~b41 & b01);
    a41 = b41 ^ (~b01 & b11);
    a02 = b02 ^ (~b12 & b22);
    a12 = b12 ^ (~b22 & b32);
    a22 = b22 ^ (~b32 & b42);
    a32 = b32 ^ (~b42 & b02);
    a42 = b42 ^ (~b02 & b12);
    a03 = b03 ^ (~b13 & b23);
    a13 = b13 ^ (~b23 & b33);
    a23 = b23 ^ (~b33 & b43);
    a33 = b33 ^ (~b43 & b03);
    a43 = b43 ^ (~b03 & b13);
    a04 = b04 ^ (~b14 & b24);
    a14 = b14 ^ (~b24 & b34);
    a24 = b24 ^ (~b34 & b44);
    a34 = b34 ^ (~b44 & b04);
    a44 = b44 ^ (~b04 & b14);
    // The scalar constant is spread to all four words, since every state is in the same round.
    a00 ^= kKeccakRoundConstants[round];
  }
  std::memcpy(st[0], &a00, 32);
  std::memcpy(st[1], &a10, 32);
  std::memcpy(st[2], &a20, 32);
  std::memcpy(st[3], &a30, 32);
  std::memcpy(st[4], &a40, 32);
  std::memcpy(st[5], &a01, 32);
  std::memcpy(st[6], &a11, 32);
  std::memcpy(st[7], &a21, 32);
  std::memcpy(st[8], &a31, 32);
  std::memcpy(st[9], &a41, 32);
  std::memcpy(st[10], &a02, 32);
  std::memcpy(st[11], &a12, 32);
  std::memcpy(st[12], &a22, 32);
  std::memcpy(st[13], &a32, 32);
  std::memcpy(st[14], &a42, 32);
  std::memcpy(st[15], &a03, 32);
  std::memcpy(st[16], &a13, 32);
  std::memcpy(st[17], &a23, 32);
  std::memcpy(st[18], &a33, 32);
  std::memcpy(st[19], &a43, 32);
  std::memcpy(st[20], &a04, 32);
  std::memcpy(st[21], &a14, 32);
  std::memcpy(st[22], &a24, 32);
  std::memcpy(st[23], &a34, 32);
  std::memcpy(st[24], &a44, 32);
}

// The processor is tested on the first call only, but the switch is read on every call, so
// changing it takes effect at once. Relaxed order is enough because the flag protects no other
// data.
bool keccak_x4_available() noexcept {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // in case this first runs from a static constructor
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 && g_keccak_x4_enabled.load(std::memory_order_relaxed);
}

}  // namespace korvane::crypto

#else

namespace korvane::crypto {
// Callers need no platform test of their own to fall back to the one-state path.
bool keccak_x4_available() noexcept { return false; }
}  // namespace korvane::crypto

#endif

namespace korvane::crypto {
// Defined outside the conditional part so that code touching the switch links on every target. It
// is constant-initialised, hence already true when static constructors run.
std::atomic<bool> g_keccak_x4_enabled{true};
}  // namespace korvane::crypto
