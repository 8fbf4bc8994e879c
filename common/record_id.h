#pragma once
// Identifiers of records, devices and vaults: version 7 UUIDs.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/coded_error.h"

namespace korvane {

class RecordId {
public:
  using Bytes = std::array<std::uint8_t, 16>;
  static constexpr std::size_t kTextSize = 36;

  // The all-zero value; not a valid identifier, only a placeholder.
  constexpr RecordId() = default;
  static constexpr RecordId from_bytes(const Bytes& b) { RecordId r; r.bytes_ = b; return r; }

  // The next identifier of the process-wide generator.
  static RecordId make();
  // Accepts only the canonical lower-case text of a version 7 UUID.
  static std::optional<RecordId> parse(std::string_view text) noexcept;
  // The same, with "core.invalid_input" for a rejected text.
  static Result<RecordId> parse_or_invalid(std::string_view text);

  const Bytes& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept;
  // The 36-character canonical text.
  void encode(std::span<char, kTextSize> out) const noexcept;
  std::string to_string() const;

  // Byte order is the order of the big-endian 128-bit number.
  auto operator<=>(const RecordId&) const = default;

private:
  Bytes bytes_{};
};

// A version 7 generator (fixed 42-bit counter). The process uses one; tests make
// their own with an injected clock and random source.
class RecordIdGenerator {
public:
  using ClockMs = std::function<std::int64_t()>;
  using Random = std::function<std::uint64_t()>;
  RecordIdGenerator();  // real-time clock, OS random source
  // fresh_counter_mask limits a new millisecond's random counter start; the top bit
  // is kept clear by default so the counter has room (tests widen it to overflow).
  RecordIdGenerator(ClockMs clock, Random random, std::uint64_t fresh_counter_mask = (std::uint64_t{1} << 41) - 1);
  RecordIdGenerator(const RecordIdGenerator&) = delete;
  RecordIdGenerator& operator=(const RecordIdGenerator&) = delete;
  ~RecordIdGenerator();

  // Thread-safe; identifiers strictly increase even when the clock goes back.
  RecordId next();

private:
  struct State;
  State* state_;
};

}  // namespace korvane

template <>
struct std::hash<korvane::RecordId> {
  std::size_t operator()(const korvane::RecordId& id) const noexcept;
};
