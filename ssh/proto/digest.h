#pragma once
// Hashes the transport needs (exchange hash, key derivation), over OpenSSL.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

enum class HashAlg : std::uint8_t { Sha1, Sha256, Sha384, Sha512 };

std::size_t hash_size(HashAlg alg);

// An incremental hash; reusable after final().
class Hasher {
public:
  explicit Hasher(HashAlg alg);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(ByteView data);
  // Writes hash_size(alg) bytes and resets.
  void final(std::uint8_t* out);
  Bytes final();
  HashAlg alg() const { return alg_; }

private:
  HashAlg alg_;
  void* ctx_;
};

Bytes hash_of(HashAlg alg, ByteView data);

// Random bytes for padding and cookies, refilled from the OS in blocks so a
// packet costs no system call.
void random_fill(std::uint8_t* out, std::size_t n);

}  // namespace korvane::ssh::proto
