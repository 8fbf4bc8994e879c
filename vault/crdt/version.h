#pragma once
// Operation ids, version vectors and frontiers.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvane::vault::crdt {

using PeerId = std::uint64_t;
using Counter = std::int32_t;

// One operation: the peer that made it and its counter on that peer.
struct OpId {
  PeerId peer = 0;
  Counter counter = 0;
  auto operator<=>(const OpId&) const = default;
};

// Counters [start, end) of one peer.
struct IdSpan {
  PeerId peer = 0;
  Counter start = 0;
  Counter end = 0;
  auto operator<=>(const IdSpan&) const = default;
};

// For each peer, how many of its operations are known (the next counter).
// Peers with no operations are not listed. Copyable; compared by value.
class VersionVector {
 public:
  Counter get(PeerId peer) const noexcept;
  // Sets the count of a peer; 0 removes it.
  void set(PeerId peer, Counter end);
  // Raises the count of a peer to at least `end`.
  void raise(PeerId peer, Counter end);
  bool includes(OpId id) const noexcept { return id.counter < get(id.peer); }
  // True when every operation of `other` is known here.
  bool covers(const VersionVector& other) const noexcept;
  // less: strictly older, greater: strictly newer, unordered: concurrent.
  std::partial_ordering compare(const VersionVector& other) const noexcept;
  // Element-wise maximum.
  void merge(const VersionVector& other);
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<std::pair<PeerId, Counter>>& entries() const noexcept { return entries_; }

  std::vector<std::uint8_t> encode() const;
  static std::optional<VersionVector> decode(std::span<const std::uint8_t> bytes);

  bool operator==(const VersionVector&) const = default;

 private:
  std::vector<std::pair<PeerId, Counter>> entries_;  // sorted by peer
};

// The latest operations of a document: empty, one id or several, sorted.
class Frontiers {
 public:
  Frontiers() = default;
  explicit Frontiers(std::vector<OpId> ids);
  const std::vector<OpId>& ids() const noexcept { return ids_; }
  bool empty() const noexcept { return ids_.empty(); }
  std::size_t size() const noexcept { return ids_.size(); }

  std::vector<std::uint8_t> encode() const;
  static std::optional<Frontiers> decode(std::span<const std::uint8_t> bytes);

  bool operator==(const Frontiers&) const = default;

 private:
  std::vector<OpId> ids_;
};

}  // namespace korvane::vault::crdt
