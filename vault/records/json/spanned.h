#pragma once
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/records/json/strict_json.h"

namespace korvane::vault::records::json {

struct Spanned {
  Value value;
  std::vector<std::string_view> spans;
};

}  // namespace korvane::vault::records::json
