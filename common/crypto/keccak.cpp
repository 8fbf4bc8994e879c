/*
 * Hashes bytes with the Keccak sponge and supplies the SHA-3 and SHAKE functions built on it.
 * Input is XORed into the first rate_ bytes of the state, which is permuted each time those bytes
 * fill up; output is then read from the same bytes. pos_ is shared by both phases as the offset
 * inside the current block, so the order must be absorb calls, one finish, then squeeze calls. The
 * round constants have external linkage because the four-way permutation uses the same table.
 */
#include "common/crypto/keccak.h"

#include <bit>
#include <cstring>

#include "common/crypto/keccak_x4.h"
#include "common/secret.h"

namespace korvane::crypto {

// Generated: one Keccak-f[1600] permutation, rounds kept as a loop of
// straight-line code over 25 locals.
extern const std::uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001ULL,
    0x0000000000008082ULL,
    0x800000000000808aULL,
    0x8000000080008000ULL,
    0x000000000000808bULL,
    0x0000000080000001ULL,
    0x8000000080008081ULL,
    0x8000000000008009ULL,
    0x000000000000008aULL,
    0x0000000000000088ULL,
    0x0000000080008009ULL,
    0x000000008000000aULL,
    0x000000008000808bULL,
    0x800000000000008bULL,
    0x8000000000008089ULL,
    0x8000000000008003ULL,
    0x8000000000008002ULL,
    0x8000000000000080ULL,
    0x000000000000800aULL,
    0x800000008000000aULL,
    0x8000000080008081ULL,
    0x8000000000008080ULL,
    0x0000000080000001ULL,
    0x8000000080008008ULL};

// The zero case is split off because a shift by 64 is undefined; the first lane is rotated by 0.
static inline std::uint64_t rol(std::uint64_t v, int n) { return n ? (v << n) | (v >> (64 - n)) : v; }

// Works on a local copy of the state and writes it back after 24 rounds. In aXY, X is the column
// and Y the row, so aXY is st[X + 5 * Y]; a21, for example, is st[7].
void keccak_f1600(std::uint64_t st[25]) noexcept {
  std::uint64_t a00 = st[0], a10 = st[1], a20 = st[2], a30 = st[3], a40 = st[4], a01 = st[5], a11 = st[6], a21 = st[7], a31 = st[8], a41 = st[9], a02 = st[10], a12 = st[11], a22 = st[12], a32 = st[13], a42 = st[14], a03 = st[15], a13 = st[16], a23 = st[17], a33 = st[18], a43 = st[19], a04 = st[20], a14 = st[21], a24 = st[22], a34 = st[23], a44 = st[24];
  for (int round = 0; round < 24; ++round) {
    // The c values are column parities. Each d mixes the parities of the two neighbouring columns
    // and is XORed into all five lanes of its column.
    const std::uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const std::uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const std::uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const std::uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const std::uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const std::uint64_t d0 = c4 ^ rol(c1, 1);
    const std::uint64_t d1 = c0 ^ rol(c2, 1);
    const std::uint64_t d2 = c1 ^ rol(c3, 1);
    const std::uint64_t d3 = c2 ^ rol(c4, 1);
    const std::uint64_t d4 = c3 ^ rol(c0, 1);
    // Rotates each lane and moves it to a new place: lane (x, y) goes to (y, 2x + 3y mod 5), so
    // a11 ends up in b10.
    const std::uint64_t b00 = rol(a00 ^ d0, 0);
    const std::uint64_t b01 = rol(a30 ^ d3, 28);
    const std::uint64_t b02 = rol(a10 ^ d1, 1);
    const std::uint64_t b03 = rol(a40 ^ d4, 27);
    const std::uint64_t b04 = rol(a20 ^ d2, 62);
    const std::uint64_t b10 = rol(a11 ^ d1, 44);
    const std::uint64_t b11 = rol(a41 ^ d4, 20);
    const std::uint64_t b12 = rol(a21 ^ d2, 6);
    const std::uint64_t b13 = rol(a01 ^ d0, 36);
    const std::uint64_t b14 = rol(a31 ^ d3, 55);
    const std::uint64_t b20 = rol(a22 ^ d2, 43);
    const std::uint64_t b21 = rol(a02 ^ d0, 3);
    const std::uint64_t b22 = rol(a32 ^ d3, 25);
    const std::uint64_t b23 = rol(a12 ^ d1, 10);
    const std::uint64_t b24 = rol(a42 ^ d4, 39);
    const std::uint64_t b30 = rol(a33 ^ d3, 21);
    const std::uint64_t b31 = rol(a13 ^ d1, 45);
    const std::uint64_t b32 = rol(a43 ^ d4, 8);
    const std::uint64_t b33 = rol(a23 ^ d2, 15);
    const std::uint64_t b34 = rol(a03 ^ d0, 41);
    const std::uint64_t b40 = rol(a44 ^ d4, 14);
    const std::uint64_t b41 = rol(a24 ^ d2, 61);
    const std::uint64_t b42 = rol(a04 ^ d0, 18);
    const std::uint64_t b43 = rol(a34 ^ d3, 56);
    const std::uint64_t b44 = rol(a14 ^ d1, 2);
    // Each row is combined from the b copies, so overwriting the a lanes here cannot disturb later
    // lines.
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
    // Without the constant, which differs from round to round, the rounds would all be identical.
    a00 ^= kKeccakRoundConstants[round];
  }
  st[0] = a00; st[1] = a10; st[2] = a20; st[3] = a30; st[4] = a40; st[5] = a01; st[6] = a11; st[7] = a21; st[8] = a31; st[9] = a41; st[10] = a02; st[11] = a12; st[12] = a22; st[13] = a32; st[14] = a42; st[15] = a03; st[16] = a13; st[17] = a23; st[18] = a33; st[19] = a43; st[20] = a04; st[21] = a14; st[22] = a24; st[23] = a34; st[24] = a44;
}

// The state depends on everything absorbed, which may be secret.
Keccak::~Keccak() { secure_zero(s_, sizeof s_); }

static_assert(std::endian::native == std::endian::little, "lanes are read as little-endian words");

// With a rate of 136, pos_ at 100 and 200 new bytes, 36 bytes complete the block, 136 go through
// the whole-block path and 28 stay pending with pos_ at 28.
void Keccak::absorb(std::span<const std::uint8_t> in) noexcept {
  auto* bytes = reinterpret_cast<std::uint8_t*>(s_);
  const std::uint8_t* p = in.data();
  std::size_t n = in.size();
  while (n > 0) {
    if (pos_ == 0 && n >= rate_) {
      for (unsigned i = 0; i < rate_ / 8; ++i) {
        std::uint64_t w;
        // The copy allows input at any alignment.
        std::memcpy(&w, p + 8 * i, 8);
        s_[i] ^= w;
      }
      keccak_f1600(s_);
      p += rate_;
      n -= rate_;
      continue;
    }
    std::size_t take = std::min<std::size_t>(n, rate_ - pos_);
    for (std::size_t i = 0; i < take; ++i) bytes[pos_ + i] ^= p[i];
    pos_ += unsigned(take);
    p += take;
    n -= take;
    // Permuting as soon as the block is full keeps pos_ below rate_, so finish has room for the
    // padding byte.
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
  }
}

void Keccak::finish() noexcept {
  auto* bytes = reinterpret_cast<std::uint8_t*>(s_);
  // XOR matters when pos_ is rate_ - 1: both padding marks then land in one byte, 0x06 and 0x80
  // giving 0x86.
  bytes[pos_] ^= pad_;
  bytes[rate_ - 1] ^= 0x80;
  keccak_f1600(s_);
  pos_ = 0;
}

void Keccak::squeeze(std::span<std::uint8_t> out) noexcept {
  auto* bytes = reinterpret_cast<const std::uint8_t*>(s_);
  std::uint8_t* p = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    // The next permutation waits until more output is wanted, so splitting a read into several
    // calls yields the same bytes.
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
    std::size_t take = std::min<std::size_t>(n, rate_ - pos_);
    std::memcpy(p, bytes + pos_, take);
    pos_ += unsigned(take);
    p += take;
    n -= take;
  }
}

void Keccak::squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept {
  // Assumes a block boundary: right after finish() or a previous whole-block squeeze.
  for (std::size_t b = 0; b < blocks; ++b) {
    if (pos_ == rate_) keccak_f1600(s_);
    std::memcpy(out + b * rate_, s_, rate_);
    pos_ = rate_;
  }
}

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> in) noexcept {
  // The rate is 200 - 2 * 32 bytes, and the digest fits in the first block.
  Keccak k(136, 0x06);
  k.absorb(in);
  k.finish();
  std::array<std::uint8_t, 32> out;
  k.squeeze(out);
  return out;
}

std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> in) noexcept {
  // Here the rate is 200 - 2 * 64 = 72 bytes, still enough for 64 bytes of output without another
  // permutation.
  Keccak k(72, 0x06);
  k.absorb(in);
  k.finish();
  std::array<std::uint8_t, 64> out;
  k.squeeze(out);
  return out;
}

void shake256(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  Keccak k = crypto::shake256();
  // All input is consumed before any output is written, so the two spans may overlap.
  k.absorb(in);
  k.finish();
  k.squeeze(out);
}

}  // namespace korvane::crypto
