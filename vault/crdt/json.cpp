#include "vault/crdt/json.h"

#include <cmath>

namespace korvane::vault::crdt {

nlohmann::ordered_json to_json(const ValueMap& m) {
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

}  // namespace korvane::vault::crdt
