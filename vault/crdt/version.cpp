/*
 * Keeps operation counts in a vector sorted by peer, and the latest operations as a sorted list of
 * ids, each with a byte encoding. Lookups are binary searches, and the methods that change the
 * vector keep peers unique and counts positive, so equal vectors have equal entries and equal
 * bytes. The two encodings open with different marker bytes, so neither decodes as the other.
 */
#include "vault/crdt/version.h"

#include <algorithm>

#include "vault/crdt/wire.h"

namespace korvane::vault::crdt {

namespace {
constexpr std::uint8_t kVvMagic = 0x56;  // 'V'
constexpr std::uint8_t kFrMagic = 0x46;  // 'F'
}  // namespace

Counter VersionVector::get(PeerId peer) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), peer,
                             [](const auto& e, PeerId p) { return e.first < p; });
  return it != entries_.end() && it->first == peer ? it->second : 0;
}

void VersionVector::set(PeerId peer, Counter end) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), peer,
                             [](const auto& e, PeerId p) { return e.first < p; });
  if (it != entries_.end() && it->first == peer) {
    // A stored zero would make two vectors with the same meaning compare as different, since an
    // absent peer already reads as 0.
    if (end <= 0) entries_.erase(it);
    else it->second = end;
  } else if (end > 0) {
    entries_.insert(it, {peer, end});
  }
}

void VersionVector::raise(PeerId peer, Counter end) {
  if (end > get(peer)) set(peer, end);
}

// Peers missing from other need no look: their count there is 0, and no count here is below that.
bool VersionVector::covers(const VersionVector& other) const noexcept {
  for (auto& [p, c] : other.entries_)
    if (get(p) < c) return false;
  return true;
}

std::partial_ordering VersionVector::compare(const VersionVector& other) const noexcept {
  bool ge = covers(other), le = other.covers(*this);
  if (ge && le) return std::partial_ordering::equivalent;
  if (ge) return std::partial_ordering::greater;
  if (le) return std::partial_ordering::less;
  // Example: {1: 3, 2: 1} against {1: 2, 2: 4}, where each side knows operations the other lacks.
  return std::partial_ordering::unordered;
}

void VersionVector::merge(const VersionVector& other) {
  for (auto& [p, c] : other.entries_) raise(p, c);
}

std::vector<std::uint8_t> VersionVector::encode() const {
  detail::Writer w;
  w.byte(kVvMagic);
  w.varint(entries_.size());
  for (auto& [p, c] : entries_) {
    w.u64(p);
    w.varint(static_cast<std::uint64_t>(c));
  }
  return std::move(w.out);
}

std::optional<VersionVector> VersionVector::decode(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  if (r.byte() != kVvMagic) return std::nullopt;
  std::size_t n = r.count();
  VersionVector vv;
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    PeerId p = r.u64();
    std::uint64_t c = r.varint();
    // Zero is never written by encode, and a larger count would not fit the signed 32-bit Counter.
    if (c == 0 || c > 0x7fffffffu) return std::nullopt;
    // Peers must rise strictly, which the binary searches depend on; this refuses duplicates as
    // well.
    if (!vv.entries_.empty() && vv.entries_.back().first >= p) return std::nullopt;
    vv.entries_.push_back({p, static_cast<Counter>(c)});
  }
  if (!r.ok() || !r.at_end()) return std::nullopt;
  return vv;
}

Frontiers::Frontiers(std::vector<OpId> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

std::vector<std::uint8_t> Frontiers::encode() const {
  detail::Writer w;
  w.byte(kFrMagic);
  w.varint(ids_.size());
  for (auto& id : ids_) {
    w.u64(id.peer);
    w.varint(static_cast<std::uint64_t>(id.counter));
  }
  return std::move(w.out);
}

std::optional<Frontiers> Frontiers::decode(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  if (r.byte() != kFrMagic) return std::nullopt;
  std::size_t n = r.count();
  std::vector<OpId> ids;
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    PeerId p = r.u64();
    std::uint64_t c = r.varint();
    // One below the limit for counts, so that counter + 1, the end just past this operation, still
    // fits in Counter. Zero is allowed, being a peer's first operation.
    if (c > 0x7ffffffeu) return std::nullopt;
    ids.push_back({p, static_cast<Counter>(c)});
  }
  if (!r.ok() || !r.at_end()) return std::nullopt;
  // Unlike in the version vector, ids may arrive unsorted or repeated; the constructor puts them
  // in order.
  return Frontiers(std::move(ids));
}

}  // namespace korvane::vault::crdt
