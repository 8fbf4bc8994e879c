#pragma once
// The encapsulating side of ML-KEM-768, the server's half of the key exchange:
// the program only decapsulates. Tests, benches and fuzz targets encapsulate.
#include <cstdint>
#include <memory>

#include "common/crypto/mlkem768.h"

namespace korvane::crypto::mlkem768 {

// The encapsulation key check: right length and every coefficient below q.
Status check_public_key(ByteView public_key);

struct Encapsulation {
  Bytes ciphertext;           // 1088 bytes
  SecretBytes shared_secret;  // 32 bytes
};

// Checks the public key, then encapsulates to it with fresh randomness.
CryptoResult<Encapsulation> encapsulate(ByteView public_key);
// The same with the caller's 32-byte message m (known answers).
CryptoResult<Encapsulation> encapsulate_derand(ByteView public_key, ByteView m);

// A public key parsed and checked once: repeated encapsulations skip the
// matrix expansion and the key hash.
class EncapsulationKey {
public:
  static CryptoResult<EncapsulationKey> parse(ByteView public_key);
  ~EncapsulationKey();
  EncapsulationKey(EncapsulationKey&&) noexcept;
  EncapsulationKey& operator=(EncapsulationKey&&) noexcept;
  ByteView bytes() const noexcept;
  CryptoResult<Encapsulation> encapsulate() const;
  void encapsulate_internal(const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                            std::uint8_t key[32]) const noexcept;

private:
  struct State;
  explicit EncapsulationKey(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// On fixed-size buffers; the key must be checked.
void encaps_internal(const std::uint8_t ek[public_key_size], const std::uint8_t m[32],
                     std::uint8_t ct[ciphertext_size], std::uint8_t key[32]) noexcept;

}  // namespace korvane::crypto::mlkem768
