/*
 * Converts document values to JSON and back. Going out, the two to_json overloads call each other
 * down through lists and maps; coming in, convert builds a value recursively and from_json then
 * checks it with storable. The round trip does not keep every type: bytes return as a list of
 * integers, and a container reference returns as its id string.
 */
#include "vault/crdt/json.h"

#include <cmath>

namespace korvane::vault::crdt {

nlohmann::ordered_json to_json(const ValueMap& m) {
  // Made an object explicitly, so an empty map gives {} and not null.
  auto out = nlohmann::ordered_json::object();
  for (auto& [k, v] : m) out[k] = to_json(v);
  return out;
}

nlohmann::ordered_json to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, bool>) return x;
        else if constexpr (std::is_same_v<T, std::int64_t>) return x;
        else if constexpr (std::is_same_v<T, double>) {
          // JSON has no form for NaN or infinity, so they become null.
          if (!std::isfinite(x)) return nullptr;
          return x;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          auto a = nlohmann::ordered_json::array();
          for (auto b : x) a.push_back(static_cast<int>(b));
          return a;
        } else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, List>) {
          auto a = nlohmann::ordered_json::array();
          for (auto& e : x) a.push_back(to_json(e));
          return a;
        } else if constexpr (std::is_same_v<T, ValueMap>) return to_json(x);
        else return x.id;
      },
      v.v);
}

nlohmann::ordered_json deep_json(const Map& m) { return to_json(m.deep_value()); }

namespace {

bool convert(const nlohmann::ordered_json& j, Value& out, int depth) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: out = Value(); return true;
    case nlohmann::ordered_json::value_t::boolean: out = Value(j.get<bool>()); return true;
    case nlohmann::ordered_json::value_t::number_integer: out = Value(j.get<std::int64_t>()); return true;
    case nlohmann::ordered_json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      // 9223372036854775807 still fits int64 and stays an integer; 9223372036854775808 becomes a
      // double, and larger values may lose low digits.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) out = Value(static_cast<std::int64_t>(u));
      else out = Value(static_cast<double>(u));
      return true;
    }
    case nlohmann::ordered_json::value_t::number_float: out = Value(j.get<double>()); return true;
    case nlohmann::ordered_json::value_t::string: out = Value(j.get<std::string>()); return true;
    case nlohmann::ordered_json::value_t::array: {
      // The outermost array or object has depth 0, so kMaxValueDepth nested levels pass and one
      // more fails. This also bounds the recursion.
      if (depth >= kMaxValueDepth) return false;
      List l;
      l.reserve(j.size());
      for (auto& e : j) {
        l.emplace_back();
        if (!convert(e, l.back(), depth + 1)) return false;
      }
      out = Value(std::move(l));
      return true;
    }
    case nlohmann::ordered_json::value_t::object: {
      if (depth >= kMaxValueDepth) return false;
      ValueMap m;
      for (auto& [k, e] : j.items()) {
        Value v;
        if (!convert(e, v, depth + 1)) return false;
        m.insert_or_assign(k, std::move(v));
      }
      out = Value(std::move(m));
      return true;
    }
    default: return false;  // binary and discarded values have no document form
  }
}

}  // namespace

CrdtResult<Value> from_json(const nlohmann::ordered_json& j) {
  Value v;
  // convert checks only JSON types and nesting; storable applies the remaining rules. A value left
  // half built by a failed convert is dropped here.
  if (!convert(j, v, 0) || !storable(v))
    return std::unexpected(CrdtError{CrdtErrc::InvalidValue, "value cannot be stored"});
  return v;
}

}  // namespace korvane::vault::crdt
