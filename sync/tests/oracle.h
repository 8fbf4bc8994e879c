#pragma once
// The python oracle of the sync tests (tests/oracles/oracle.py) and small
// byte helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/record_id.h"
#include "vault/key_tree/local_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::sync::test {

std::string hex(ByteView b);
Bytes unhex(std::string_view s);
// Answers the question, or none when no python3 with cryptography runs here.
std::optional<nlohmann::json> ask(const nlohmann::json& question);
RecordId id_from(std::uint8_t seed);
// 32 distinct bytes from `fill` on.
vault::key_tree::Key32 key_of(std::uint8_t fill);

}  // namespace korvane::sync::test

// In a test body: the oracle's answer, or a skip (a failure on CI).
#define ORACLE(var, question)                                                  \
  auto var##_opt = ::korvane::sync::test::ask(question);                       \
  if (!var##_opt) {                                                            \
    if (::korvane::testsupport::in_ci()) FAIL() << "python3 with cryptography is missing"; \
    GTEST_SKIP() << "python3 with cryptography is missing";                   \
  }                                                                            \
  const nlohmann::json& var = *var##_opt
