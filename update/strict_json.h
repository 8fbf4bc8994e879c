#pragma once
// Reading JSON strictly: exactly one value with optional white space around
// it (space, tab, line feed, carriage return), UTF-8 strings, no byte-order
// mark. A member given twice is recorded with the keys leading to its object,
// so that each reader can refuse the duplicates of its own fields.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::update::json {

using Json = nlohmann::ordered_json;

struct Parsed {
  Json value;
  // Each entry: the keys from the root to the object, then the repeated key.
  std::vector<std::vector<std::string>> duplicates;

  // Whether a member directly inside the object at `path` was repeated
  // (any member when `key` is empty).
  bool repeated(const std::vector<std::string>& path, std::string_view key = {}) const;
};

std::optional<Parsed> parse(std::string_view text);
bool is_json(std::string_view text);

// A JSON integer within the signed or unsigned 64-bit range.
std::optional<std::int64_t> as_i64(const Json& j);
std::optional<std::uint64_t> as_u64(const Json& j);

}  // namespace korvane::update::json
