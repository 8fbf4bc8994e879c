#pragma once
// Values stored in the document: plain values and references to containers.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"

namespace korvane::vault::crdt {

// Kinds of container. The tag byte is what the encoding carries; a tag this
// version does not know decodes as Unknown and keeps its byte.
enum class ContainerKind : std::uint8_t {
  Map = 1,
  Text = 2,
  List = 3,
  MovableList = 4,
  Tree = 5,
  Counter = 6,
  Unknown = 255,
};
ContainerKind kind_from_tag(std::uint8_t tag) noexcept;
std::string_view kind_name(ContainerKind kind) noexcept;

// A container as a value: its kind and its identifier as text.
struct ContainerRef {
  ContainerKind kind = ContainerKind::Map;
  std::string id;
  bool operator==(const ContainerRef&) const = default;
};

using ::korvane::Bytes;
struct Value;
using List = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;

// Plain values nest at most this deep (a scalar has depth 0, [1] depth 1).
inline constexpr int kMaxValueDepth = 128;

struct Value {
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, Bytes, std::string, List, ValueMap, ContainerRef>;
  Storage v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(std::int64_t{i}) {}
  Value(std::int64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(List l) : v(std::move(l)) {}
  Value(ValueMap m) : v(std::move(m)) {}
  Value(ContainerRef r) : v(std::move(r)) {}

  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(v); }
  template <class T>
  bool is() const noexcept { return std::holds_alternative<T>(v); }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&v); }

  // Doubles compare by their bits, so NaN equals the same NaN and 0.0 differs from -0.0.
  friend bool operator==(const Value& a, const Value& b) noexcept;
};

// True for a value that may be stored: strings and keys valid UTF-8, depth at most
// kMaxValueDepth, no container references.
bool storable(const Value& v) noexcept;

}  // namespace korvane::vault::crdt
