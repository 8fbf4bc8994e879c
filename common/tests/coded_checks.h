#pragma once
// Checks for the tables of the conversions into CodedError, shared by the
// test binaries of the libraries that own the source types.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "common/coded_error.h"

namespace korvane::testing {

// A plain "core.<code>" error with nothing of the source attached.
inline void expect_core(const CodedError& e, ErrorCode code, const std::string& what) {
  EXPECT_EQ(e.code, code) << what;
  EXPECT_EQ(e.key, "core." + std::string(code_text(code))) << what;
  EXPECT_EQ(e.retryable, code_retryable(code)) << what;
  EXPECT_TRUE(e.details.empty()) << what;
}

// One row per kind of a component error: the kind and the code it becomes.
template <class K, std::size_t N, class Convert>
void expect_core_table(const std::pair<K, ErrorCode> (&rows)[N], Convert convert) {
  for (const auto& [kind, code] : rows) expect_core(convert(kind), code, std::to_string(static_cast<int>(kind)));
}

}  // namespace korvane::testing
