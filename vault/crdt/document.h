#pragma once
// The mergeable document under the vault and sync.
//
// A Doc is a shared handle: copies refer to the same document, and every call
// takes the document's own lock, so each operation is atomic. Map and Text
// handles keep the document alive.
//
// Structure. Root maps are addressed by name and always exist; a root that was
// never written reads as empty. A map entry holds a plain value or a child
// container. A child's identity is a function of (parent, key, kind), so two
// peers that create the same child concurrently end up with one container whose
// entries merge key by key.
//
// Merge rules.
// - Every operation carries a stamp (Lamport, peer, counter). One commit (change
//   set) has one Lamport value for all its operations, so a record rewritten in
//   one commit wins or loses against a concurrent rewrite as a unit.
// - Each map key is a last-writer-wins register ordered by the stamp; a remove
//   is a write like any other and competes by the same rule.
// - A removed child that is created again: the new child is the same container,
//   but it shows only what was written to it with a stamp greater than every
//   write that removed or replaced it at its key (a remove, a plain value or a
//   child of another kind), and the same holds below it. So a child re-created
//   after a remove starts empty; writes made concurrently with the remove that
//   outrank it (higher stamp) survive. While removed, the child reads as empty
//   and writes through its handles fail with CrdtErrc::Detached.
// - Texts merge character by character (each character has an id; concurrent
//   inserts at one place are ordered by their stamps, highest first).
//
// Transactions. Edits apply at once (reads see them) and stay pending until
// commit(); the pending count is readable; a commit turns them into one change
// of the history, and the next edit opens the next transaction. The version
// vector and the frontiers leave pending edits out; import, the exports and
// the forks commit what is pending first. A dropped document loses its pending
// edits.
//
// Peers. Every document instance (new, built by import, forked) takes a fresh
// random 64-bit peer id, so the counters of a rolled-back change are never
// reused.
//
// Encoding. Versioned and deterministic (the same history gives the same
// bytes). A snapshot holds the whole history needed to answer "updates since"
// for any version vector and to fork at frontiers that include the snapshot;
// overwritten values are dropped (only the winning write of a key and the write
// that last cleared it are kept). A document built from a snapshot can fork
// only at frontiers that cover it (CrdtErrc::HistoryCompacted otherwise).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/crdt/error.h"
#include "vault/crdt/value.h"
#include "vault/crdt/version.h"

namespace korvane::vault::crdt {

namespace detail {
struct DocState;
}

class Map;
class Text;

// What a map holds at a key.
struct Entry {
  enum class Kind { Absent, Value, Container };
  Kind kind = Kind::Absent;
  crdt::Value value;                                 // Kind::Value
  ContainerKind container_kind = ContainerKind::Map;  // Kind::Container
  bool absent() const noexcept { return kind == Kind::Absent; }
  bool is_value() const noexcept { return kind == Kind::Value; }
  bool is_container() const noexcept { return kind == Kind::Container; }
};

// The outcome of an import.
struct ImportStatus {
  std::size_t changes_applied = 0;
  // Counters that are held because something they depend on is missing
  // (all held changes of the document, not only this import's).
  std::vector<IdSpan> pending;
  bool has_pending() const noexcept { return !pending.empty(); }
};

class Doc {
 public:
  Doc();  // a new empty document with a fresh peer id
  // A new document built from exported bytes (snapshot or updates).
  static CrdtResult<Doc> from_bytes(std::span<const std::uint8_t> bytes);

  PeerId peer() const;

  // Root map by name, created on first use.
  Map root(std::string_view name) const;
  // Names of every root known to this document (obtained here or present in its
  // history), in byte order, including names this version does not use. A root
  // that was only obtained, never written, is not carried by exports.
  std::vector<std::string> root_names() const;
  // The shallow root value: a map from each root name to a container reference.
  ValueMap root_value() const;

  // Transaction.
  void commit();
  std::size_t pending_ops() const;

  VersionVector version_vector() const;
  Frontiers frontiers() const;

  // Whole document.
  std::vector<std::uint8_t> export_snapshot() const;
  // Exactly the changes `since` does not cover.
  std::vector<std::uint8_t> export_updates(const VersionVector& since) const;
  // Imports a snapshot or updates; idempotent and commutative. Malformed bytes
  // change nothing and give CrdtErrc::Malformed (or UnsupportedVersion).
  CrdtResult<ImportStatus> import(std::span<const std::uint8_t> bytes);
  // Changes held for missing dependencies.
  std::vector<IdSpan> pending_changes() const;

  // A new document (fresh peer id) holding exactly the state at `f`.
  CrdtResult<Doc> fork_at(const Frontiers& f) const;
  // A new document (fresh peer id) with the whole current state and history.
  Doc fork() const;

  // True when both handles refer to the same document.
  bool same(const Doc& other) const noexcept { return state_ == other.state_; }

 private:
  explicit Doc(std::shared_ptr<detail::DocState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::DocState> state_;
  friend class Map;
  friend class Text;
  friend struct DocAccess;
};

// A map container. Keys list in byte order.
class Map {
 public:
  Entry get(std::string_view key) const;
  std::size_t size() const;  // live entries
  std::vector<std::string> keys() const;
  bool detached() const;     // removed from its parent (roots never are)

  // Sets a plain value (no operation when the same value is stored already).
  CrdtResult<void> set(std::string_view key, Value value);
  CrdtResult<void> set_bytes(std::string_view key, std::span<const std::uint8_t> bytes);
  // Removes the key (no operation when it is absent).
  CrdtResult<void> remove(std::string_view key);
  // Gets or creates a mergeable child; KindMismatch when the key holds a plain
  // value or a container of another kind.
  CrdtResult<Map> child_map(std::string_view key);
  CrdtResult<Text> child_text(std::string_view key);
  // The child at the key when it is one of that kind; never creates.
  std::optional<Map> get_map(std::string_view key) const;
  std::optional<Text> get_text(std::string_view key) const;

  // Plain values as they are, children as container references.
  ValueMap value() const;
  // Children replaced by their content (texts as strings).
  ValueMap deep_value() const;

  ContainerRef ref() const;
  Doc doc() const { return Doc(state_); }

 private:
  Map(std::shared_ptr<detail::DocState> s, std::uint32_t idx) : state_(std::move(s)), idx_(idx) {}
  std::shared_ptr<detail::DocState> state_;
  std::uint32_t idx_;
  friend class Doc;
  friend struct DocAccess;
};

// A text container of Unicode code points.
class Text {
 public:
  std::string to_string() const;   // UTF-8
  std::size_t length() const;      // code points
  bool detached() const;
  // Brings the text to `text` by the difference of code points (inserting and
  // deleting characters, never replacing the whole). InvalidValue for bad UTF-8.
  CrdtResult<void> update(std::string_view text);
  // Inserts at a code-point position (clamped to the end) / deletes a range.
  CrdtResult<void> insert(std::size_t pos, std::string_view text);
  CrdtResult<void> erase(std::size_t pos, std::size_t count);

  ContainerRef ref() const;
  Doc doc() const { return Doc(state_); }

 private:
  Text(std::shared_ptr<detail::DocState> s, std::uint32_t idx) : state_(std::move(s)), idx_(idx) {}
  std::shared_ptr<detail::DocState> state_;
  std::uint32_t idx_;
  friend class Map;
  friend struct DocAccess;
};

}  // namespace korvane::vault::crdt
