#pragma once
// When a signing key's use must be confirmed; stored and wire forms.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vault/records/value.h"

namespace korvane::vault::records {

struct ConfirmPolicy {
  enum class Kind : std::uint8_t { every_use, timed, device_unlock };
  Kind kind = Kind::every_use;
  std::uint32_t seconds = 0;  // timed only

  static ConfirmPolicy every_use() { return {}; }
  static ConfirmPolicy timed(std::uint32_t s) { return {Kind::timed, s}; }
  static ConfirmPolicy device_unlock() { return {Kind::device_unlock, 0}; }
  bool operator==(const ConfirmPolicy& o) const {
    return kind == o.kind && (kind != Kind::timed || seconds == o.seconds);
  }

  Value to_value() const;
  static Read<ConfirmPolicy> deserialize(const Value& v);
};

// The flat wire form: a plain text, or {"type": ..., "seconds": n}.
struct WirePolicy {
  struct Plain {
    std::string text;
    bool operator==(const Plain&) const = default;
  };
  struct Timed {
    std::string type;
    std::uint32_t seconds = 0;
    bool operator==(const Timed&) const = default;
  };
  std::variant<Plain, Timed> form;
  bool operator==(const WirePolicy&) const = default;

  // Only "every_use", "device_unlock" and timed with 30..3600 seconds convert.
  std::optional<ConfirmPolicy> to_stored() const;

  Value to_value() const;
  static Read<WirePolicy> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
