#pragma once
// Reaches the internal state behind the public handles (crdt sources only).
#include "vault/crdt/document.h"
#include "vault/crdt/internal.h"

namespace korvane::vault::crdt {

struct DocAccess {
  static detail::DocState& state(const Doc& d) { return *d.state_; }
  static detail::DocState& state(const Map& m) { return *m.state_; }
  static std::uint32_t index(const Map& m) { return m.idx_; }
};

}  // namespace korvane::vault::crdt
