#pragma once
// Internal to ML-KEM-768: the public key decoded once and K-PKE encryption
// (FIPS 203 section 5.2), which decapsulation runs again to check a ciphertext.
#include <cstdint>

#include "common/crypto/mlkem768.h"
#include "common/crypto/mlkem768_poly.h"

namespace korvane::crypto::mlkem768::detail {

// t-hat, the transposed matrix and H(ek).
struct PublicState {
  PolyVec t;
  PolyVec at[K];
  std::uint8_t h[32];
  std::uint8_t ek[public_key_size];
};

// `h` is H(ek) when the caller has it (a secret key holds it), else null.
void load_public(PublicState& ps, const std::uint8_t ek[public_key_size], const std::uint8_t* h);
void pke_encrypt(std::uint8_t ct[ciphertext_size], const PublicState& ps, const std::uint8_t m[32],
                 const std::uint8_t r[32]);

}  // namespace korvane::crypto::mlkem768::detail
