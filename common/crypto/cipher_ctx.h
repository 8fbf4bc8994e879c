#pragma once
// The owning handles of an OpenSSL cipher context, shared by the AES and
// ChaCha20 contexts, and of a MAC context.
#include "common/crypto/error.h"

struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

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

class MacCtx {  // owning EVP_MAC_CTX handle
public:
  MacCtx() = default;
  explicit MacCtx(evp_mac_ctx_st* c) : ctx_(c) {}
  MacCtx(MacCtx&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  MacCtx& operator=(MacCtx&& o) noexcept;
  MacCtx(const MacCtx&) = delete;
  MacCtx& operator=(const MacCtx&) = delete;
  ~MacCtx();
  evp_mac_ctx_st* get() const noexcept { return ctx_; }

private:
  evp_mac_ctx_st* ctx_ = nullptr;
};

}  // namespace korvane::crypto
