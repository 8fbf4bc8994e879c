#pragma once
// HMAC-SHA-256/512 with the keyed inner and outer states kept, so a packet
// costs two hash-state copies and no allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane::ssh::proto {

class HmacSha2 {
public:
  // out_len 32 (SHA-256) or 64 (SHA-512).
  HmacSha2(const std::uint8_t* key, std::size_t key_len, std::size_t out_len);
  ~HmacSha2();
  HmacSha2(const HmacSha2&) = delete;
  HmacSha2& operator=(const HmacSha2&) = delete;
  // MAC over a ‖ b.
  void compute(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len,
               std::uint8_t* out);
  std::size_t size() const { return out_len_; }

private:
  struct State;
  std::unique_ptr<State> s_;
  std::size_t out_len_;
};

}  // namespace korvane::ssh::proto
