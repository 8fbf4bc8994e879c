#pragma once
// The owning handle of an OpenSSL cipher context, shared by the AES and
// ChaCha20 contexts.
#include "common/crypto/error.h"

struct evp_cipher_ctx_st;

namespace korvane::crypto {

class CipherCtx {  // owning EVP_CIPHER_CTX handle
public:
  CipherCtx() = default;
  explicit CipherCtx(evp_cipher_ctx_st* c) : ctx_(c) {}
  CipherCtx(CipherCtx&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  CipherCtx& operator=(CipherCtx&& o) noexcept;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx();
  evp_cipher_ctx_st* get() const noexcept { return ctx_; }

private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace korvane::crypto
