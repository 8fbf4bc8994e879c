#pragma once
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vault/records/json/strict_json.h"
#include "vault/records/record_id.h"

namespace korvane::vault::test_access {

// A tree from JSON text through our own strict reader.
inline Value J(std::string_view text) {
  auto v = records::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text);
  return v ? *v : Value();
}

inline RecordId Id(std::string_view text) {
  auto id = RecordId::parse(text);
  EXPECT_TRUE(id.has_value()) << text;
  return id.value_or(RecordId{});
}

inline constexpr std::string_view kId1 = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
inline constexpr std::string_view kId2 = "0190a1b2-c3d5-7a00-9b11-223344556677";
inline constexpr std::string_view kId3 = "018f2e3d-4c5b-7a69-b877-665544332211";

// Error text of a failed read, or "<read>" when it read.
template <class R>
std::string err(const R& r) {
  return r ? std::string("<read>") : r.error().text;
}

}  // namespace korvane::vault::test_access
