// The low-level SHA contexts are plain structs: copying them is the cheapest
// way to restart a keyed HMAC, and they use the same assembly as EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/proto/hmac_sha2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace korvane::ssh::proto {

struct HmacSha2::State {
  // The in and out members hold the hash after one block of key pad and stay unchanged after
  // construction; compute overwrites the work member, so two threads must not share one object.
  SHA256_CTX in256, out256, work256;
  SHA512_CTX in512, out512, work512;
};

HmacSha2::HmacSha2(const std::uint8_t* key, std::size_t key_len, std::size_t out_len)
    : s_(std::make_unique<State>()), out_len_(out_len) {
  // HMAC pads the key to the hash's input block, not its output: 64 bytes for SHA-256, 128 for
  // SHA-512. Any out_len other than 32 takes the SHA-512 path.
  std::size_t block = out_len == 32 ? 64 : 128;
  std::uint8_t k[128] = {};
  // A key longer than a block is replaced by its digest: with out_len 32, a 100-byte key becomes
  // 32 digest bytes, and the zeros already in k fill the block to 64.
  if (key_len > block) {
    if (out_len == 32) SHA256(key, key_len, k);
    else SHA512(key, key_len, k);
  } else {
    std::memcpy(k, key, key_len);
  }
  std::uint8_t ipad[128], opad[128];
  for (std::size_t i = 0; i < block; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5c;
  }
  if (out_len == 32) {
    SHA256_Init(&s_->in256);
    SHA256_Update(&s_->in256, ipad, block);
    SHA256_Init(&s_->out256);
    SHA256_Update(&s_->out256, opad, block);
  } else {
    SHA512_Init(&s_->in512);
    SHA512_Update(&s_->in512, ipad, block);
    SHA512_Init(&s_->out512);
    SHA512_Update(&s_->out512, opad, block);
  }
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
}

HmacSha2::~HmacSha2() { OPENSSL_cleanse(s_.get(), sizeof(State)); }

void HmacSha2::compute(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len,
                       std::uint8_t* out) {
  std::uint8_t inner[64];
  if (out_len_ == 32) {
    // Copying the saved state skips rehashing the key pad and leaves the original ready for the
    // next packet.
    s_->work256 = s_->in256;
    SHA256_Update(&s_->work256, a, a_len);
    SHA256_Update(&s_->work256, b, b_len);
    SHA256_Final(inner, &s_->work256);
    s_->work256 = s_->out256;
    SHA256_Update(&s_->work256, inner, 32);
    SHA256_Final(out, &s_->work256);
  } else {
    s_->work512 = s_->in512;
    SHA512_Update(&s_->work512, a, a_len);
    SHA512_Update(&s_->work512, b, b_len);
    SHA512_Final(inner, &s_->work512);
    s_->work512 = s_->out512;
    SHA512_Update(&s_->work512, inner, 64);
    SHA512_Final(out, &s_->work512);
  }
}

}  // namespace korvane::ssh::proto
