#pragma once
// The two steps of a JSON import as the tests take them: the analysis of a
// text, and its commit at a fixed time, each expected to succeed.
#include <gtest/gtest.h>

#include "core/hostbook/json_import.h"

namespace korvane::core::hostbook::json_import::testing {

inline Analysis analysed_by(const vault::storage::Storage& s, std::string_view text) {
  auto a = analyse(s, text);
  EXPECT_TRUE(a) << a.error().display();
  return a ? std::move(*a) : Analysis{};
}

inline std::size_t committed_to(vault::storage::Storage& s, const Analysis& a) {
  auto n = commit_import_changes(s, a, 1700000009000);
  EXPECT_TRUE(n) << n.error().display();
  return n ? *n : 0;
}

}  // namespace korvane::core::hostbook::json_import::testing
