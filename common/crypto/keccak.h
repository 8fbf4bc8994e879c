#pragma once
// SHA-3 and SHAKE over our own Keccak-f[1600] (the ML-KEM hot path: many
// short hashes, incremental squeezing).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::crypto {

void keccak_f1600(std::uint64_t state[25]) noexcept;

class Keccak {
public:
  // rate in bytes (168 SHAKE128, 136 SHAKE256/SHA3-256, 72 SHA3-512);
  // pad 0x1f for SHAKE, 0x06 for SHA3.
  Keccak(unsigned rate, std::uint8_t pad) noexcept : rate_(rate), pad_(pad) {}
  ~Keccak();
  void absorb(std::span<const std::uint8_t> in) noexcept;
  void finish() noexcept;  // pads; squeezing may follow
  void squeeze(std::span<std::uint8_t> out) noexcept;
  // Whole rate-sized blocks straight from the state (after finish()).
  void squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept;
  unsigned rate() const noexcept { return rate_; }

private:
  std::uint64_t s_[25] = {};
  unsigned rate_;
  unsigned pos_ = 0;
  std::uint8_t pad_;
};

inline Keccak shake128() noexcept { return Keccak(168, 0x1f); }
inline Keccak shake256() noexcept { return Keccak(136, 0x1f); }

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> in) noexcept;
std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> in) noexcept;
void shake256(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

}  // namespace korvane::crypto
