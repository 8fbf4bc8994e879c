#pragma once
// The value tree every record is written to and read from. Only the forward
// declaration here: the JSON code itself stays in the record .cpp files.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/bytes.h"
#include "common/result.h"

namespace korvane::vault {

using Value = nlohmann::ordered_json;
using ::korvane::Bytes;

}  // namespace korvane::vault

namespace korvane::vault::records {

// A reader's refusal. Its text decides nothing beyond "refused" for users;
// it is kept exact because tests and logs of developers compare it.
struct ReadError {
  std::string text;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = Expected<T, ReadError>;

}  // namespace korvane::vault::records
