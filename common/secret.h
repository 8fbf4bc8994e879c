#pragma once
// Containers for secret material: zeroed on destruction and on every
// reallocation, never printed. Copies are explicit.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Overwrites memory in a way the optimiser may not remove.
void secure_zero(void* p, std::size_t n) noexcept;

// Memory for secrets. Large blocks are mapped on their own and unmapped
// when freed, so the heap never holds on to the pages of a large secret,
// and a buffer freed while another grows gives its pages back at once.
void* secret_allocate(std::size_t bytes);
// Zeroes the block before giving it back.
void secret_deallocate(void* p, std::size_t bytes) noexcept;

// An allocator that zeroes memory before giving it back.
template <class T>
struct ZeroingAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secret_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { secret_deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : data_(n) {}
  explicit SecretBytes(std::span<const std::uint8_t> b) : data_(b.begin(), b.end()) {}
  SecretBytes(const std::uint8_t* p, std::size_t n) : data_(p, p + n) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() = default;  // the allocator zeroes

  SecretBytes clone() const { return SecretBytes(span()); }
  std::uint8_t* data() noexcept { return data_.data(); }
  const std::uint8_t* data() const noexcept { return data_.data(); }
  std::size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  void resize(std::size_t n) { data_.resize(n); }
  void clear() noexcept { secure_zero(data_.data(), data_.size()); data_.clear(); }
  void append(std::span<const std::uint8_t> b) { data_.insert(data_.end(), b.begin(), b.end()); }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<std::uint8_t> span() noexcept { return {data_.data(), data_.size()}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_.data(), data_.size()}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }
  // Constant time in the length of the shorter input.
  bool equals(std::span<const std::uint8_t> other) const noexcept;

private:
  std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> data_;
};

class SecretString {
public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : data_(s.begin(), s.end()) {}
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(SecretString&&) noexcept = default;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString clone() const { return SecretString(view()); }
  std::string_view view() const noexcept { return {data_.data(), data_.size()}; }
  const char* data() const noexcept { return data_.data(); }
  std::size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  void clear() noexcept { secure_zero(data_.data(), data_.size()); data_.clear(); }
  void push_back(char c) { data_.push_back(c); }
  void append(std::string_view s) { data_.insert(data_.end(), s.begin(), s.end()); }
  // Moving to the larger buffer goes through the allocator like any growth:
  // the old one is zeroed as it is given back.
  void reserve(std::size_t n) { data_.reserve(n); }
  std::size_t capacity() const noexcept { return data_.capacity(); }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
  }

private:
  std::vector<char, ZeroingAllocator<char>> data_;
};

}  // namespace korvane
