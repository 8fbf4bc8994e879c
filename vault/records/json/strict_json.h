#pragma once
// Entry points of the strict JSON reader (see lexer.h for its rules).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/records/value.h"

namespace korvane::vault::records::json {

// The whole text must be one value followed by nothing but whitespace.
Read<Value> parse(std::string_view text);

struct Spanned;
// Like parse, and also gives the raw text of every member value of the
// outermost map or list, in text order.
Read<Spanned> parse_spanned(std::string_view text);

// Compact text of a tree; nothing when a text of it is not UTF-8.
std::optional<std::string> dump(const Value& v);

// Overwrites every number, string and byte of a tree that held secrets.
void scrub(Value& v) noexcept;

}  // namespace korvane::vault::records::json
