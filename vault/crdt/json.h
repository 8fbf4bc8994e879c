#pragma once
// The JSON view of document values (kept apart so that nlohmann/json stays out
// of the document header).
#include <nlohmann/json.hpp>

#include "vault/crdt/document.h"

namespace korvane::vault::crdt {

// null, bool, integer, number (a non-finite double becomes null), a byte string
// as an array of integers 0..255, text, array, object (keys in byte order), a
// container reference as its identifier text.
nlohmann::ordered_json to_json(const Value& v);
nlohmann::ordered_json to_json(const ValueMap& m);
// The deep value of a map as JSON.
nlohmann::ordered_json deep_json(const Map& m);

// A plain value from JSON: null, bool, an integer that fits 64 signed bits as
// i64 (a larger one, and every other number, as f64), text, array as list,
// object as map. InvalidValue when nested deeper than kMaxValueDepth or for
// text that is not UTF-8.
CrdtResult<Value> from_json(const nlohmann::ordered_json& j);

}  // namespace korvane::vault::crdt
