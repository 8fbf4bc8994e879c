#pragma once
// File content in memory: every buffer that held some is zeroed before its
// memory goes back.
#include <string.h>  // explicit_bzero

#include <utility>

#include "common/bytes.h"
#include "common/secret.h"

namespace korvane::sftp::browser {

class WipedBytes {
public:
  WipedBytes() = default;
  explicit WipedBytes(Bytes b) : b_(std::move(b)) {}
  explicit WipedBytes(std::size_t n) : b_(n, 0) {}
  WipedBytes(WipedBytes&& o) noexcept : b_(std::move(o.b_)) {}
  WipedBytes& operator=(WipedBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      b_ = std::move(o.b_);
    }
    return *this;
  }
  ~WipedBytes() { wipe(); }
  // The whole allocation: bytes past size() can still hold content.
  // explicit_bzero is the library's memset that is never left out: file
  // content passes here twice per byte, and OPENSSL_cleanse's loop was a
  // tenth of a download's CPU.
  void wipe() {
    b_.resize(b_.capacity());
    if (!b_.empty()) ::explicit_bzero(b_.data(), b_.size());
    b_.clear();
  }
  Bytes& get() { return b_; }
  const Bytes& get() const { return b_; }
  std::size_t size() const { return b_.size(); }
  ByteView view() const { return b_; }

private:
  Bytes b_;
};

}  // namespace korvane::sftp::browser
