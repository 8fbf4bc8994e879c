#pragma once
// What a document entry reads out as, children included. A small stand-in
// for the document model's own deep value until that lands; decode_entry
// only needs these kinds.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vault/records/value.h"

namespace korvane::vault::doc {

struct DeepMember;

struct DeepValue {
  struct Null {};
  // A stored kind that has no form in the value tree.
  struct Unsupported {};
  using List = std::vector<DeepValue>;
  using Map = std::vector<DeepMember>;

  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, List, Map, Unsupported> v;
};

struct DeepMember {
  std::string key;
  DeepValue value;
};

}  // namespace korvane::vault::doc
