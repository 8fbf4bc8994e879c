#pragma once
// Internal: four Keccak-f[1600] permutations side by side in AVX2 registers
// (ML-KEM's matrix expansion hashes four independent seeds at a time).
#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVANE_KECCAK_X4 1
#else
#define KORVANE_KECCAK_X4 0
#endif

namespace korvane::crypto {

extern const std::uint64_t kKeccakRoundConstants[24];

#if KORVANE_KECCAK_X4
// st[i][k]: word i of state k. Only call when keccak_x4_available().
void keccak_f1600_x4(std::uint64_t st[25][4]) noexcept;
#endif
// AVX2 present (checked once) and not switched off.
bool keccak_x4_available() noexcept;
// Tests switch the four-way path off to cover the one-state path.
extern std::atomic<bool> g_keccak_x4_enabled;

}  // namespace korvane::crypto
