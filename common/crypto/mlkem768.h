#pragma once
// ML-KEM-768 (FIPS 203): key generation and decapsulation with implicit
// rejection, the client's side of the key exchange. Constant-time in all secret data.
#include <memory>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto::mlkem768 {

constexpr std::size_t public_key_size = 1184;   // encapsulation key
constexpr std::size_t secret_key_size = 2400;   // decapsulation key (expanded form)
constexpr std::size_t ciphertext_size = 1088;
constexpr std::size_t shared_secret_size = 32;
constexpr std::size_t seed_size = 64;           // d || z

struct KeyPair {
  Bytes public_key;        // 1184 bytes
  SecretBytes secret_key;  // 2400 bytes
};

// Deterministic key generation from the 64-byte seed d || z.
CryptoResult<KeyPair> keygen_from_seed(ByteView seed);
// A fresh key pair from the OS random source.
CryptoResult<KeyPair> generate();

// The decapsulation key check: right length and the embedded hash of the
// encapsulation key matches. Run it once when a key comes from outside.
Status check_secret_key(ByteView secret_key);

// Never fails on a well-sized ciphertext: a ciphertext that does not
// re-encrypt gives the implicit-rejection key.
CryptoResult<SecretBytes> decapsulate(ByteView secret_key, ByteView ciphertext);

// A secret key parsed and checked (check_secret_key) once; wiped on destruction.
class DecapsulationKey {
public:
  static CryptoResult<DecapsulationKey> parse(ByteView secret_key);
  ~DecapsulationKey();
  DecapsulationKey(DecapsulationKey&&) noexcept;
  DecapsulationKey& operator=(DecapsulationKey&&) noexcept;
  ByteView public_key() const noexcept;
  CryptoResult<SecretBytes> decapsulate(ByteView ciphertext) const;

private:
  struct State;
  explicit DecapsulationKey(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Internals on fixed-size buffers; inputs must be checked.
void keygen_internal(const std::uint8_t d[32], const std::uint8_t z[32], std::uint8_t ek[public_key_size],
                     std::uint8_t dk[secret_key_size]) noexcept;
void decaps_internal(const std::uint8_t dk[secret_key_size], const std::uint8_t ct[ciphertext_size],
                     std::uint8_t key[32]) noexcept;

}  // namespace korvane::crypto::mlkem768
