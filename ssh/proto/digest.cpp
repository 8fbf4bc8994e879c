/*
 * Wraps OpenSSL digests as a reusable incremental hasher and serves random bytes from a pool
 * shared by the process. A Hasher owns one digest context, which is started on construction and
 * again after each final(), so update() can follow at once. The random pool is separate from the
 * hashers and guarded by its own mutex.
 */
#include "ssh/proto/digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/crypto/random.h"

namespace korvane::ssh::proto {
namespace {

const EVP_MD* md_of(HashAlg alg) {
  switch (alg) {
    case HashAlg::Sha1: return EVP_sha1();
    case HashAlg::Sha256: return EVP_sha256();
    case HashAlg::Sha384: return EVP_sha384();
    case HashAlg::Sha512: return EVP_sha512();
  }
  // This fallback has to agree with the 32 in hash_size(), which sizes the buffer that final()
  // fills.
  return EVP_sha256();
}

}  // namespace

std::size_t hash_size(HashAlg alg) {
  switch (alg) {
    case HashAlg::Sha1: return 20;
    case HashAlg::Sha256: return 32;
    case HashAlg::Sha384: return 48;
    case HashAlg::Sha512: return 64;
  }
  return 32;
}

Hasher::Hasher(HashAlg alg) : alg_(alg), ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md_of(alg), nullptr);
}
Hasher::~Hasher() {
  if (ctx_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}
// The moved-from object is left with a null context: it may be destroyed or assigned to, but not
// used for hashing.
Hasher::Hasher(Hasher&& o) noexcept : alg_(o.alg_), ctx_(o.ctx_) { o.ctx_ = nullptr; }
Hasher& Hasher::operator=(Hasher&& o) noexcept {
  if (this != &o) {
    if (ctx_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    alg_ = o.alg_;
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}
void Hasher::update(ByteView data) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()); }
void Hasher::final(std::uint8_t* out) {
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n);
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md_of(alg_), nullptr);
}
Bytes Hasher::final() {
  Bytes out(hash_size(alg_));
  final(out.data());
  return out;
}

Bytes hash_of(HashAlg alg, ByteView data) {
  Hasher h(alg);
  h.update(data);
  return h.final();
}

void random_fill(std::uint8_t* out, std::size_t n) {
  static std::mutex mu;
  static std::uint8_t pool[4096];
  static std::size_t left = 0;
  std::lock_guard lock(mu);
  while (n > 0) {
    if (left == 0) {
      // There is no way to report failure to the caller, so the process stops rather than hand out
      // predictable bytes.
      if (!crypto::random_bytes(std::span<std::uint8_t>(pool, sizeof pool))) std::abort();
      left = sizeof pool;
    }
    // The pool is used from the front, at offset 4096 - left. With a full pool, a 16-byte request
    // takes offsets 0 to 15 and leaves 4080, so the next starts at 16. Larger requests loop
    // through refills.
    std::size_t take = n < left ? n : left;
    std::memcpy(out, pool + sizeof pool - left, take);
    // Bytes handed out are wiped so that no copy stays in the pool.
    std::memset(pool + sizeof pool - left, 0, take);
    left -= take;
    out += take;
    n -= take;
  }
}

}  // namespace korvane::ssh::proto
