#pragma once
// Small checks and indexes of the portable import.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/record_id.h"
#include "vault/doc/field_change.h"

namespace korvane::vault::import {

// Referenced id -> the ids of the records that refer to it, in insertion order.
using ReferenceIndex = std::map<RecordId, std::vector<RecordId>>;
// Files `id` under its parent, then under each referenced id, in that order.
void index_references(ReferenceIndex& index, const RecordId& id, const std::optional<RecordId>& parent,
                      const std::optional<std::vector<RecordId>>& references);
// True when `value` is neither a text naming one of `variants` nor an object
// with exactly one member naming one.
bool bad_start_policy(const nlohmann::ordered_json& value, std::span<const std::string_view> variants);
// The same for a tunnel's "autostart" member.
bool bad_start_policy(const nlohmann::ordered_json& value);
// A change of a key's "confirm_policy" (the member, or one below it).
bool confirm_policy_change(const doc::FieldChange& change);
// Takes out the "confirm_policy" changes (the member and those below it) of
// the records in `chosen`: those keys keep the policy they have here. No set,
// or an empty list, changes nothing; every other change stays, in its order.
void drop_confirm_policy(std::vector<doc::FieldChange>& changes, const std::set<RecordId>* chosen);

}  // namespace korvane::vault::import
