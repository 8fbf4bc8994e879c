#pragma once
// Reaches the internal state behind the public handles (crdt sources only).
#include "vault/crdt/document.h"
#include "vault/crdt/internal.h"

namespace korvane::vault::crdt {

struct DocAccess {
  static detail::DocState& state(const Doc& d) { return *d.state_; }
  static detail::DocState& state(const Map& m) { return *m.state_; }
  static std::uint32_t index(const Map& m) { return m.idx_; }
  static Doc make_doc(std::shared_ptr<detail::DocState> s) { return Doc(std::move(s)); }
  static Map make_map(std::shared_ptr<detail::DocState> s, std::uint32_t idx) { return Map(std::move(s), idx); }
  static Text make_text(std::shared_ptr<detail::DocState> s, std::uint32_t idx) { return Text(std::move(s), idx); }
};

}  // namespace korvane::vault::crdt
