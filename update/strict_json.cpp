/*
 * Parses JSON while recording the object keys that occur more than once, which the resulting value
 * alone would not show. parse follows the library's events with a stack of open containers and a
 * path of keys. Repeats do not fail the parse; callers ask repeated about the members they care
 * about. as_i64 and as_u64 then read integers without wrapping.
 */
#include "update/strict_json.h"

#include <limits>

namespace korvane::update::json {

namespace {
bool starts_with_path(const std::vector<std::string>& full, const std::vector<std::string>& prefix) {
  if (full.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (full[i] != prefix[i]) return false;
  return true;
}
}  // namespace

// Looks only at members directly inside the object at path; an empty key matches any repeat there.
// For {"a":{"b":1,"b":2}}, path {"a"} with key b is true, while the empty path with key b is
// false.
bool Parsed::repeated(const std::vector<std::string>& path, std::string_view key) const {
  for (const auto& d : duplicates) {
    if (d.size() != path.size() + 1 || !starts_with_path(d, path)) continue;
    if (key.empty() || d.back() == key) return true;
  }
  return false;
}

std::optional<Parsed> parse(std::string_view text) {
  // The library skips a byte-order mark; a strict reader must not.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::nullopt;
  Parsed out;
  // The path of keys to the object being read; arrays add an empty step.
  struct Frame {
    bool object;
    std::vector<std::string> keys;
  };
  std::vector<Frame> stack;
  std::vector<std::string> path;
  std::string pending_key;
  auto enter = [&](bool object) {
    // The root adds no step, so path stays one shorter than stack, and leave relies on that. In
    // {"f":[{"k":1,"k":2}]} the repeat is recorded as "f", "", "k".
    if (!stack.empty()) path.push_back(stack.back().object ? pending_key : std::string());
    stack.push_back({object, {}});
  };
  auto leave = [&] {
    stack.pop_back();
    if (!stack.empty()) path.pop_back();
  };
  Json::parser_callback_t cb = [&](int, nlohmann::detail::parse_event_t ev, Json& parsed) {
    using E = nlohmann::detail::parse_event_t;
    switch (ev) {
      case E::object_start: enter(true); break;
      case E::array_start: enter(false); break;
      case E::object_end:
      case E::array_end: leave(); break;
      case E::key: {
        pending_key = parsed.get<std::string>();
        auto& seen = stack.back().keys;
        bool dup = false;
        for (const auto& k : seen)
          if (k == pending_key) { dup = true; break; }
        if (dup) {
          // Every further occurrence is recorded, so a key given three times adds two entries.
          auto d = path;
          d.push_back(pending_key);
          out.duplicates.push_back(std::move(d));
        } else {
          seen.push_back(pending_key);
        }
        break;
      }
      case E::value: break;
    }
    // Returning false would make the library drop the value from the result.
    return true;
  };
  out.value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

bool is_json(std::string_view text) { return parse(text).has_value(); }

std::optional<std::int64_t> as_i64(const Json& j) {
  // The library stores parsed integers without a minus sign as unsigned, so large ones need the
  // range check: 9223372036854775808 gives nothing. Floating-point numbers, even 1.0, give nothing
  // too.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    // A cast would turn -1 into the largest uint64_t, so negatives give nothing.
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace korvane::update::json
