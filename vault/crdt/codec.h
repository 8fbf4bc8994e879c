#pragma once
// The byte encoding of snapshots and updates.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vault/crdt/error.h"
#include "vault/crdt/internal.h"

namespace korvane::vault::crdt::detail {

inline constexpr std::uint8_t kFormatVersion = 1;

// Changes as decoded: container and key numbers refer to the tables below.
struct Decoded {
  bool snapshot = false;
  std::vector<std::string> keys;
  struct Cont {
    std::uint32_t parent;  // kNoParent or an earlier index
    std::uint32_t key;
    std::uint8_t tag;
  };
  std::vector<Cont> containers;
  std::vector<Change> changes;
};

CrdtResult<Decoded> decode(std::span<const std::uint8_t> bytes);

// Encodes `changes` (in causal order). A snapshot merges neighbouring changes of
// one peer and drops overwritten writes.
std::vector<std::uint8_t> encode(const DocState& s, const std::vector<const Change*>& changes, bool snapshot);

}  // namespace korvane::vault::crdt::detail
