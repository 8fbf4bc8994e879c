#pragma once
// Writing JSON record forms into document maps as the smallest set of
// changes, and the JSON equality those writes rely on.
#include <nlohmann/json.hpp>

#include "vault/crdt/document.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::doc {

using Json = nlohmann::ordered_json;

// Same kind (the three number kinds stay apart), arrays element-wise,
// objects with the same keys and equal values in any order.
bool json_equal(const Json& a, const Json& b) noexcept;
// JSON to a plain document value; fails deeper than 128 levels.
VaultResult<crdt::Value> to_plain(const Json& v);
// Brings `target` from `stored` to `next`, writing only the difference.
VaultResult<void> write_value(crdt::Map& target, const Json& stored, const Json& next);
// Removes an object member by moving the last member into its place.
bool swap_remove(Json& object, std::string_view key);

}  // namespace korvane::vault::doc
