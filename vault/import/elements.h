#pragma once
// Reading the raw elements of an import file's arrays.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/doc/write_value.h"
#include "vault/records/record_id.h"

namespace korvane::vault::import {

using IdSet = std::set<RecordId>;

// Elements accepted in one array of an import.
inline constexpr std::size_t kMaxElements = 20000;

// The member as a record id: a text that parses as one.
std::optional<RecordId> id_member(const doc::Json& object, std::string_view key);

// True when the object has no members besides `allowed`.
bool only_members(const doc::Json& object, std::initializer_list<std::string_view> allowed);

// A list of id texts as the sorted list of its distinct ids; none for any
// other value.
std::optional<std::vector<RecordId>> id_list(const doc::Json& value);
// The record form of an id set: each id text mapped to true.
doc::Json id_set_form(const std::vector<RecordId>& ids);

}  // namespace korvane::vault::import
