#pragma once
// Internal state of a document; only the crdt sources include this.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
struct Stamp {
  Lamport lamport = 0;
  PeerId peer = 0;
  Counter counter = 0;
  auto operator<=>(const Stamp&) const = default;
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

// One character of a text; 16 bytes, the peer as an index into DocState::peers.
struct Elem {
  std::uint32_t peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
  std::uint32_t bits = 0;  // code point, bit 31: deleted
  char32_t ch() const noexcept { return bits & 0x7fffffffu; }
  bool deleted() const noexcept { return bits >> 31; }
  void erase() noexcept { bits |= 0x80000000u; }
};

struct Container {
  std::uint32_t parent = kNoParent;
  std::uint32_t key = 0;  // interned key (root: its name)
  std::uint8_t tag = 1;   // raw kind byte
  std::uint8_t depth = 0;  // roots are 0
  std::map<std::string, MapEntry, std::less<>> entries;
  std::size_t live = 0;  // entries whose value is not Removed
  std::vector<Elem> elems;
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

struct ContainerKeyHash {
  std::size_t operator()(const std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>& k) const noexcept {
    auto [p, key, t] = k;
    std::uint64_t h = (static_cast<std::uint64_t>(p) << 32) ^ key ^ (static_cast<std::uint64_t>(t) << 56);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};

struct DocState {
  mutable std::mutex mu;
  PeerId peer = 0;

  std::vector<PeerId> peers;  // peers of text elements
  std::unordered_map<PeerId, std::uint32_t> peer_index;
  std::vector<std::string> key_names;
  std::unordered_map<std::string, std::uint32_t> key_ids;
  std::vector<Container> containers;
  std::unordered_map<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>, std::uint32_t, ContainerKeyHash>
      container_ids;
  std::map<std::pair<std::string, std::uint8_t>, std::uint32_t> roots;

  VersionVector vv;
  std::vector<OpId> heads;  // sorted
  Lamport max_lamport = 0;
  std::vector<Change> log;  // applied order (causal)
  std::unordered_map<PeerId, std::vector<std::uint32_t>> by_peer;  // log positions by counter
  VersionVector compacted;  // ends of changes whose ops were compacted
  std::vector<Change> held;  // waiting for dependencies

  std::optional<Change> txn;

  std::uint32_t intern_key(std::string_view k);
  std::uint32_t peer_idx(PeerId p);
  Stamp stamp(const Elem& e) const noexcept { return {e.lamport, peers[e.peer], e.counter}; }
  OpId id(const Elem& e) const noexcept { return {peers[e.peer], e.counter}; }
  std::uint32_t container(std::uint32_t parent, std::uint32_t key, std::uint8_t tag);
  std::uint32_t root(std::string_view name, std::uint8_t tag = 1);
};

struct Visibility {
  bool attached = false;
  Stamp cleared;
};
Visibility visibility(const DocState& s, std::uint32_t idx);
bool entry_visible(const MapEntry& e, const Stamp& cleared) noexcept;
bool elem_visible(const DocState& s, const Elem& e, const Stamp& cleared) noexcept;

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
// Applies held changes that became ready.
void drain_held(DocState& s);
// The part of a change from counter `from` to `to` (ops cut to fit).
Change slice_change(const Change& c, Counter from, Counter to);

std::string container_id_text(const DocState& s, std::uint32_t idx);

// Deep value of a container under the lock.
Value deep_of(const DocState& s, std::uint32_t idx, const Stamp& cleared);
std::u32string visible_text(const DocState& s, std::uint32_t idx, const Stamp& cleared, std::vector<OpId>* ids);

}  // namespace korvane::vault::crdt::detail
