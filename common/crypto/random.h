#pragma once
// The operating system's random source (getrandom(2)).
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::crypto {

// Fills the buffer; false only when the kernel gives no random bytes.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out) noexcept;
// A random 64-bit value; aborts when the kernel gives no random bytes.
std::uint64_t random_u64();
// Non-secret-critical bulk randomness (packet padding, cookies): served from a
// pool refilled in blocks, so a small request costs no system call. Aborts
// when the kernel gives no random bytes.
void random_fill(std::span<std::uint8_t> out) noexcept;

}  // namespace korvane::crypto
