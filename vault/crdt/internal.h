#pragma once
// Internal state of a document; only the crdt sources include this.
#include <cstdint>
#include <algorithm>
#include <compare>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vault/crdt/value.h"
#include "vault/crdt/version.h"

namespace korvane::vault::crdt::detail {

using Lamport = std::uint32_t;
inline constexpr std::uint32_t kNoParent = 0xffffffffu;
inline constexpr Counter kMaxCounter = 0x7fffffff;
// Containers nest at most this deep below a root.
inline constexpr int kMaxContainerDepth = 64;

// Total order of writes: Lamport, then peer, then counter. All zero = none.
// The peer is laid out first so that a stamp takes 16 bytes, not 24 (two per
// map entry).
struct Stamp {
  PeerId peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;
  constexpr Stamp() noexcept = default;
  constexpr Stamp(Lamport l, PeerId p, Counter c) noexcept : peer(p), lamport(l), counter(c) {}
  friend constexpr std::strong_ordering operator<=>(const Stamp& a, const Stamp& b) noexcept {
    if (auto o = a.lamport <=> b.lamport; o != 0) return o;
    if (auto o = a.peer <=> b.peer; o != 0) return o;
    return a.counter <=> b.counter;
  }
  friend constexpr bool operator==(const Stamp&, const Stamp&) noexcept = default;
  bool none() const noexcept { return lamport == 0 && peer == 0 && counter == 0; }
};

// What a map write puts at its key.
struct EntryVal {
  enum class Tag : std::uint8_t { Removed = 0, Plain = 1, Child = 2 };
  Tag tag = Tag::Removed;
  std::uint8_t child_tag = 0;  // raw kind byte of a child
  Value value;                  // Tag::Plain
  // Writes of one class do not clear a child of that class.
  int klass() const noexcept { return tag == Tag::Child ? 1 + child_tag : 0; }
  bool operator==(const EntryVal&) const = default;
};

struct MapEntry {
  Stamp win;   // winning write
  Stamp rop;   // highest write of another class than the winner (clears a child)
  EntryVal val;
};

// Characters inserted together: one peer, one Lamport value, consecutive
// counters. Their code points live in the container's pool.
struct TextRun {
  std::uint32_t peer = 0;  // index into DocState::peers
  Counter counter = 0;     // of the first character
  Lamport lamport = 0;
  std::uint32_t len = 0;
  std::uint32_t off = 0;   // into Container::pool
  bool deleted = false;
};

struct Container {
  std::uint32_t parent = kNoParent;
  std::uint32_t key = 0;  // interned key (root: its name)
  std::uint8_t tag = 1;   // raw kind byte
  std::uint8_t depth = 0;  // roots are 0
  // Keys view the document's key names: an entry costs no string of its own.
  std::map<std::string_view, MapEntry, std::less<>> entries;
  std::size_t live = 0;  // entries whose value is not Removed
  std::vector<TextRun> runs;  // text, in order
  std::u32string pool;
};

struct MapSetOp {
  std::uint32_t key = 0;
  EntryVal val;
};
struct TextInsOp {
  std::optional<OpId> origin;  // none: at the start
  std::string text;             // valid UTF-8
  Counter count = 0;            // code points of text
};
struct TextDelOp {
  std::vector<IdSpan> spans;
};
// An operation of a type this version does not know; kept and passed on.
struct OpaqueOp {
  std::uint8_t type = 0;
  Bytes payload;
};

struct Op {
  Counter counter = 0;
  Lamport lamport = 0;
  std::uint32_t container = 0;
  std::variant<MapSetOp, TextInsOp, TextDelOp, OpaqueOp> body;
  Counter len() const noexcept {
    if (auto* t = std::get_if<TextInsOp>(&body)) return t->count;
    return 1;
  }
};

// One change set of one peer: counters [start, end). Ops may leave gaps where
// a compacted history dropped overwritten writes.
struct Change {
  PeerId peer = 0;
  Counter start = 0;
  Counter end = 0;
  Lamport lamport_max = 0;
  std::vector<OpId> deps;
  std::vector<Op> ops;
  bool compacted = false;
};

// (parent, key, kind) -> container index: open addressing, one probe sequence
// in a flat array (a document holds a container per record and field map).
class ContainerIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t find(std::uint32_t parent, std::uint32_t key, std::uint8_t tag) const noexcept {
    if (slots_.empty()) return kNone;
    std::uint64_t k = pack(parent, key);
    for (std::size_t i = hash(k, tag) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.key == k && s.tag == tag) return s.value;
    }
  }
  void insert(std::uint32_t parent, std::uint32_t key, std::uint8_t tag, std::uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(64, slots_.size() * 2));
    place(pack(parent, key), tag, value);
    ++size_;
  }
  void reserve(std::size_t n) {
    std::size_t want = 64;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) grow(want);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = kNone;
    std::uint8_t tag = 0;
  };
  static std::uint64_t pack(std::uint32_t parent, std::uint32_t key) noexcept {
    return (static_cast<std::uint64_t>(parent) << 32) | key;
  }
  static std::size_t hash(std::uint64_t k, std::uint8_t tag) noexcept {
    k ^= static_cast<std::uint64_t>(tag) * 0x9e3779b97f4a7c15ULL;
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  void place(std::uint64_t k, std::uint8_t tag, std::uint32_t value) {
    std::size_t i = hash(k, tag) & mask_;
    while (slots_[i].value != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{k, value, tag};
  }
  void grow(std::size_t n) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (auto& s : old)
      if (s.value != kNone) place(s.key, s.tag, s.value);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Lets the key table be searched by a string_view without making a string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view k) const noexcept { return std::hash<std::string_view>{}(k); }
};

struct DocState {
  mutable std::mutex mu;
  PeerId peer = 0;

  std::vector<PeerId> peers;  // peers of text elements
  std::unordered_map<PeerId, std::uint32_t> peer_index;
  std::deque<std::string> key_names;  // a deque never moves them: map entries view them
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> key_ids;
  std::vector<Container> containers;
  ContainerIndex container_ids;
  std::map<std::pair<std::string, std::uint8_t>, std::uint32_t> roots;

  VersionVector vv;
  std::vector<OpId> heads;  // sorted
  Lamport max_lamport = 0;
  std::vector<Change> log;  // applied order (causal)
  std::unordered_map<PeerId, std::vector<std::uint32_t>> by_peer;  // log positions by counter
  VersionVector compacted;  // ends of changes whose ops were compacted
  // Changes waiting for dependencies. Each waits in `waiters` under the first
  // thing it misses (peer, the count that peer must reach), so an arriving
  // change wakes only what it may unblock.
  std::vector<std::optional<Change>> held;
  std::size_t held_count = 0;
  std::set<std::tuple<PeerId, Counter, Counter>> held_keys;
  std::unordered_map<PeerId, std::multimap<Counter, std::uint32_t>> waiters;

  std::optional<Change> txn;

  std::uint32_t intern_key(std::string_view k);
  std::uint32_t intern_key(std::string&& k);
  std::uint32_t peer_idx(PeerId p);
  Stamp stamp(const TextRun& r) const noexcept { return {r.lamport, peers[r.peer], r.counter}; }
  std::uint32_t container(std::uint32_t parent, std::uint32_t key, std::uint8_t tag);
  std::uint32_t root(std::string_view name, std::uint8_t tag = 1);
};

struct Visibility {
  bool attached = false;
  Stamp cleared;
};
Visibility visibility(const DocState& s, std::uint32_t idx);
bool entry_visible(const MapEntry& e, const Stamp& cleared) noexcept;

// Applies one operation of `peer` to the state.
void apply_op(DocState& s, PeerId peer, const Op& op);
// Commits the open transaction, if any.
void commit_txn(DocState& s);
// Starts the transaction when needed; gives the next counter and the stamp's Lamport.
bool begin_op(DocState& s, Counter len, Counter& counter, Lamport& lamport);
void record_op(DocState& s, Op op);  // applies and appends to the transaction

// True when `c`, from counter `from`, can be applied now.
bool change_ready(const DocState& s, const Change& c, Counter from);
// Applies a ready change (the part from vv[peer] on) and records it in the log.
void apply_change(DocState& s, Change c);
// What a change misses first: a peer and the count it must reach; none when ready.
std::optional<std::pair<PeerId, Counter>> first_missing(const DocState& s, const Change& c, Counter from);
// Holds a change that is not ready (duplicates of held changes are dropped).
void hold(DocState& s, Change c);
// Applies a ready change and then every held change that it unblocks; gives the
// number of changes applied.
std::size_t apply_and_settle(DocState& s, Change c);
// The part of a change from counter `from` to `to` (ops cut to fit).
Change slice_change(const Change& c, Counter from, Counter to);

std::string container_id_text(const DocState& s, std::uint32_t idx);

// Deep value of a container under the lock.
Value deep_of(const DocState& s, std::uint32_t idx, const Stamp& cleared);
std::u32string visible_text(const DocState& s, std::uint32_t idx, const Stamp& cleared, std::vector<OpId>* ids);

}  // namespace korvane::vault::crdt::detail
