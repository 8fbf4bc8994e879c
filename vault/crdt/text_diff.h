#pragma once
// Difference of two code-point sequences as a script of runs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::vault::crdt::detail {

struct Edit {
  enum class Kind { Keep, Delete, Insert };
  Kind kind;
  std::size_t count = 0;  // Keep and Delete: code points of the old text
  std::u32string text;    // Insert
};

// A shortest edit script from `a` to `b` (Myers). Past a very large
// difference the middle part becomes one delete and one insert, which keeps
// memory bounded.
std::vector<Edit> diff(std::u32string_view a, std::u32string_view b);

}  // namespace korvane::vault::crdt::detail
