// Map and text handles.
#include <algorithm>
#include <functional>

#include "vault/crdt/access.h"
#include "vault/crdt/document.h"
#include "vault/crdt/text_diff.h"
#include "vault/crdt/wire.h"

namespace korvane::vault::crdt {

using detail::DocState;
using detail::EntryVal;
using Lock = std::lock_guard<std::mutex>;

namespace {

CrdtError detached_error() { return {CrdtErrc::Detached, "the container was removed from its parent"}; }
CrdtError limit_error() { return {CrdtErrc::LimitExceeded, "the document's counters are exhausted"}; }

// Returns null both for a missing key and for an entry hidden by the cleared stamp. The pointer
// leads into the live entries, so use it under the lock and before the next write.
const detail::MapEntry* visible_entry(const DocState& s, std::uint32_t idx, std::string_view key,
                                      const detail::Stamp& cleared) {
  const auto& entries = s.containers[idx].entries;
  auto it = entries.find(key);
  if (it == entries.end() || !detail::entry_visible(it->second, cleared)) return nullptr;
  return &it->second;
}

// Shared last step of set, remove and child. The caller holds the lock and has checked that the
// container is attached. begin_op supplies the counter and Lamport time, and when it fails nothing
// is interned or recorded. A map write takes one counter.
CrdtResult<void> write(DocState& s, std::uint32_t idx, std::string_view key, EntryVal val) {
  Counter counter;
  detail::Lamport lamport;
  if (!detail::begin_op(s, 1, counter, lamport)) return std::unexpected(limit_error());
  detail::Op op;
  op.counter = counter;
  op.lamport = lamport;
  op.container = idx;
  op.body = detail::MapSetOp{s.intern_key(key), std::move(val)};
  detail::record_op(s, std::move(op));
  return {};
}

}  // namespace

// A detached map, a missing key and a removed entry all give the same default Entry. For a child
// container only its kind is reported; get_map or get_text returns the handle.
Entry Map::get(std::string_view key) const {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  Entry out;
  if (!vis.attached) return out;
  auto* e = visible_entry(*state_, idx_, key, vis.cleared);
  if (!e) return out;
  if (e->val.tag == EntryVal::Tag::Plain) {
    out.kind = Entry::Kind::Value;
    // The value is copied out while the lock is held, so later writes do not affect the caller's
    // copy.
    out.value = e->val.value;
  } else {
    // Whatever is not Plain is taken for a child here, which relies on entry_visible hiding
    // removed entries.
    out.kind = Entry::Kind::Container;
    out.container_kind = kind_from_tag(e->val.child_tag);
  }
  return out;
}

std::size_t Map::size() const {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return 0;
  const auto& c = state_->containers[idx_];
  // The running count can answer only when no cleared stamp applies. Otherwise entries have to be
  // tested one by one against the stamp, which takes time in proportion to their number.
  if (vis.cleared.none()) return c.live;
  return static_cast<std::size_t>(std::count_if(c.entries.begin(), c.entries.end(), [&](const auto& kv) {
    return detail::entry_visible(kv.second, vis.cleared);
  }));
}

std::vector<std::string> Map::keys() const {
  Lock l(state_->mu);
  std::vector<std::string> out;
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return out;
  for (auto& [k, e] : state_->containers[idx_].entries)
    if (detail::entry_visible(e, vis.cleared)) out.emplace_back(k);
  return out;
}

bool Map::detached() const {
  Lock l(state_->mu);
  return !detail::visibility(*state_, idx_).attached;
}

// The arguments are checked before locking, as that needs no document state. A plain value
// replaces a child container under the same key without an error, unlike child, which reports a
// mismatch.
CrdtResult<void> Map::set(std::string_view key, Value value) {
  if (!detail::utf8_valid(key) || !storable(value))
    return std::unexpected(CrdtError{CrdtErrc::InvalidValue, "value cannot be stored"});
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return std::unexpected(detached_error());
  auto* e = visible_entry(*state_, idx_, key, vis.cleared);
  // Storing an equal value succeeds without recording an op, so setting "a" to 1 twice adds one op
  // to the history.
  if (e && e->val.tag == EntryVal::Tag::Plain && e->val.value == value) return {};
  EntryVal v;
  v.tag = EntryVal::Tag::Plain;
  v.value = std::move(value);
  return write(*state_, idx_, key, std::move(v));
}

// Takes no lock of its own: set locks the same non-recursive mutex, and holding it here would
// deadlock.
CrdtResult<void> Map::set_bytes(std::string_view key, std::span<const std::uint8_t> bytes) {
  return set(key, Value(Bytes(bytes.begin(), bytes.end())));
}

// Removing a key that is not visible succeeds and records nothing. The key needs no UTF-8 check,
// because only one that is already present gets as far as write.
CrdtResult<void> Map::remove(std::string_view key) {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return std::unexpected(detached_error());
  if (!visible_entry(*state_, idx_, key, vis.cleared)) return {};
  // A removal is recorded as a write like any other, with a default EntryVal as its value, and the
  // entry is not erased directly.
  return write(*state_, idx_, key, EntryVal{});
}

namespace {

// Returns the child of this kind under the key, creating it if the key has no visible entry. An
// existing plain value or a child of another kind gives KindMismatch and stays as it is. The
// caller must hold the lock.
CrdtResult<std::uint32_t> child(DocState& s, std::uint32_t idx, std::string_view key, ContainerKind kind) {
  if (!detail::utf8_valid(key)) return std::unexpected(CrdtError{CrdtErrc::InvalidValue, "key is not UTF-8"});
  auto vis = detail::visibility(s, idx);
  if (!vis.attached) return std::unexpected(detached_error());
  auto tag = static_cast<std::uint8_t>(kind);
  auto* e = visible_entry(s, idx, key, vis.cleared);
  if (e) {
    if (e->val.tag != EntryVal::Tag::Child || e->val.child_tag != tag)
      return std::unexpected(CrdtError{CrdtErrc::KindMismatch, "the key holds another kind of entry"});
    return s.container(idx, s.intern_key(key), tag);
  }
  // Checked only on creation, so an existing child stays reachable. The decoder applies the same
  // limit, so a deeper container could be written but not read back.
  if (s.containers[idx].depth + 1 > detail::kMaxContainerDepth)
    return std::unexpected(CrdtError{CrdtErrc::LimitExceeded, "containers nested too deep"});
  EntryVal v;
  v.tag = EntryVal::Tag::Child;
  v.child_tag = tag;
  // The entry is written first, so a failed write returns before the container is requested.
  TRY(write(s, idx, key, std::move(v)));
  return s.container(idx, s.intern_key(key), tag);
}

}  // namespace

// The lock covers both the lookup and a possible write, so two threads asking for the same new key
// cannot both find it missing.
CrdtResult<Map> Map::child_map(std::string_view key) {
  Lock l(state_->mu);
  auto c = TRY(child(*state_, idx_, key, ContainerKind::Map));
  return Map(state_, c);
}

CrdtResult<Text> Map::child_text(std::string_view key) {
  Lock l(state_->mu);
  auto c = TRY(child(*state_, idx_, key, ContainerKind::Text));
  return Text(state_, c);
}

namespace {

// Read-only counterpart of child: it records no op and interns no key. A detached parent, a
// missing key, a plain value and a child of the other kind all give nullopt.
std::optional<std::uint32_t> existing_child(const DocState& s, std::uint32_t idx, std::string_view key,
                                            ContainerKind kind) {
  auto vis = detail::visibility(s, idx);
  if (!vis.attached) return std::nullopt;
  auto* e = visible_entry(s, idx, key, vis.cleared);
  auto tag = static_cast<std::uint8_t>(kind);
  if (!e || e->val.tag != EntryVal::Tag::Child || e->val.child_tag != tag) return std::nullopt;
  auto kit = s.key_ids.find(key);
  if (kit == s.key_ids.end()) return std::nullopt;
  // A container is identified by parent, key and kind together, so a map and a text under one key
  // are different containers.
  auto cit = s.container_ids.find(idx, kit->second, tag);
  if (cit == detail::ContainerIndex::kNone) return std::nullopt;
  return cit;
}

}  // namespace

std::optional<Map> Map::get_map(std::string_view key) const {
  Lock l(state_->mu);
  auto c = existing_child(*state_, idx_, key, ContainerKind::Map);
  if (!c) return std::nullopt;
  return Map(state_, *c);
}

std::optional<Text> Map::get_text(std::string_view key) const {
  Lock l(state_->mu);
  auto c = existing_child(*state_, idx_, key, ContainerKind::Text);
  if (!c) return std::nullopt;
  return Text(state_, *c);
}

// Gives one level only: child containers appear as references with their kind and id, while
// deep_value expands them.
ValueMap Map::value() const {
  Lock l(state_->mu);
  const DocState& s = *state_;
  ValueMap out;
  auto vis = detail::visibility(s, idx_);
  if (!vis.attached) return out;
  for (auto& [k, e] : s.containers[idx_].entries) {
    if (!detail::entry_visible(e, vis.cleared)) continue;
    if (e.val.tag == EntryVal::Tag::Plain) {
      out.emplace_hint(out.end(), k, e.val.value);
    } else {
      // The lookup result is used unchecked, so the key of an entry must already be interned.
      // write keeps to this by interning the key before it records the op.
      auto cit = s.container_ids.find(idx_, s.key_ids.find(k)->second, e.val.child_tag);
      // The id stays empty when no container has been registered for this entry.
      std::string id = cit == detail::ContainerIndex::kNone ? std::string() : detail::container_id_text(s, cit);
      out.emplace_hint(out.end(), k, ContainerRef{kind_from_tag(e.val.child_tag), std::move(id)});
    }
  }
  return out;
}

ValueMap Map::deep_value() const {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return {};
  Value v = detail::deep_of(*state_, idx_, vis.cleared);
  if (auto* m = std::get_if<ValueMap>(&v.v)) return std::move(*m);
  return {};
}

// Needs no visibility check, so a detached map can still be named.
ContainerRef Map::ref() const {
  Lock l(state_->mu);
  return {ContainerKind::Map, detail::container_id_text(*state_, idx_)};
}

// ---- Text

std::string Text::to_string() const {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return {};
  return detail::utf8_encode(detail::visible_text(*state_, idx_, vis.cleared, nullptr));
}

std::size_t Text::length() const {
  Lock l(state_->mu);
  auto vis = detail::visibility(*state_, idx_);
  if (!vis.attached) return 0;
  // The length is in code points, the unit insert and erase use for positions, and not in UTF-8
  // bytes. The visible text is rebuilt for each call, so avoid calling this in a loop.
  return detail::visible_text(*state_, idx_, vis.cleared, nullptr).size();
}

bool Text::detached() const {
  Lock l(state_->mu);
  return !detail::visibility(*state_, idx_).attached;
}

ContainerRef Text::ref() const {
  Lock l(state_->mu);
  return {ContainerKind::Text, detail::container_id_text(*state_, idx_)};
}

namespace {

// Applies an edit script to the visible text whose element ids are `ids`.
CrdtResult<void> apply_edits(DocState& s, std::uint32_t idx, const std::vector<OpId>& ids,
                             const std::vector<detail::Edit>& edits) {
  // pos walks through the text as it was before the edits: Keep and Delete advance it, Insert does
  // not. last is the element the next insert goes behind, and nullopt means the start. For "abc"
  // with Keep 1, Delete 1, Insert "X", the deletion covers b and X gets b as its origin.
  std::size_t pos = 0;
  std::optional<OpId> last = std::nullopt;
  for (auto& e : edits) {
    if (e.kind == detail::Edit::Kind::Keep) {
      pos += e.count;
      // The guard covers an empty Keep at the start, where there is no element before pos.
      if (pos > 0) last = ids[pos - 1];
    } else if (e.kind == detail::Edit::Kind::Delete) {
      detail::TextDelOp del;
      for (std::size_t i = pos; i < pos + e.count; ++i) {
        OpId id = ids[i];
        // Neighbouring elements share a span when they have the same peer and consecutive
        // counters. Ids A4, A5, B2 become the spans A 4 to 6 and B 2 to 3.
        if (!del.spans.empty() && del.spans.back().peer == id.peer && del.spans.back().end == id.counter)
          ++del.spans.back().end;
        else
          del.spans.push_back({id.peer, id.counter, id.counter + 1});
      }
      pos += e.count;
      // A deleted element still serves as an origin, so a replacement lands where the old text
      // stood. The Delete edit must have a count of at least 1, since pos - 1 would wrap around at
      // the start.
      last = ids[pos - 1];
      Counter counter;
      detail::Lamport lamport;
      // A deletion takes one counter however many elements it covers.
      if (!detail::begin_op(s, 1, counter, lamport)) return std::unexpected(limit_error());
      detail::Op op;
      op.counter = counter;
      op.lamport = lamport;
      op.container = idx;
      op.body = std::move(del);
      detail::record_op(s, std::move(op));
    } else {
      if (e.text.size() > static_cast<std::size_t>(detail::kMaxCounter)) return std::unexpected(limit_error());
      auto len = static_cast<Counter>(e.text.size());
      Counter counter;
      detail::Lamport lamport;
      // An insert reserves one counter per code point, which gives each character an id of its
      // own.
      if (!detail::begin_op(s, len, counter, lamport)) return std::unexpected(limit_error());
      detail::Op op;
      op.counter = counter;
      op.lamport = lamport;
      op.container = idx;
      op.body = detail::TextInsOp{last, detail::utf8_encode(e.text), len};
      detail::record_op(s, std::move(op));
      // With counter 20 and three characters the new ids are 20 to 22, so a following insert is
      // placed behind 22.
      last = OpId{s.peer, counter + len - 1};
    }
  }
  return {};
}

// Reads the visible text, lets make build an edit script from it and applies the script. The
// caller holds the lock throughout, because the ids match the text by position and a write in
// between would break that match.
CrdtResult<void> edit(DocState& s, std::uint32_t idx,
                      const std::function<std::vector<detail::Edit>(const std::u32string&)>& make) {
  auto vis = detail::visibility(s, idx);
  if (!vis.attached) return std::unexpected(detached_error());
  std::vector<OpId> ids;
  auto cur = detail::visible_text(s, idx, vis.cleared, &ids);
  return apply_edits(s, idx, ids, make(cur));
}

}  // namespace

// Decoding happens before the lock is taken, but the diff has to run under it, as it compares with
// the current text.
CrdtResult<void> Text::update(std::string_view text) {
  std::u32string target;
  if (!detail::utf8_decode(text, target)) return std::unexpected(CrdtError{CrdtErrc::InvalidValue, "text is not UTF-8"});
  Lock l(state_->mu);
  return edit(*state_, idx_, [&](const std::u32string& cur) { return detail::diff(cur, target); });
}

// pos counts code points, and a position past the end appends: 10 in "abc" becomes Keep 3 and then
// the insert. Empty text gives no Insert edit, so no op is recorded.
CrdtResult<void> Text::insert(std::size_t pos, std::string_view text) {
  std::u32string add;
  if (!detail::utf8_decode(text, add)) return std::unexpected(CrdtError{CrdtErrc::InvalidValue, "text is not UTF-8"});
  Lock l(state_->mu);
  return edit(*state_, idx_, [&](const std::u32string& cur) {
    std::vector<detail::Edit> e;
    std::size_t at = std::min(pos, cur.size());
    if (at) e.push_back({detail::Edit::Kind::Keep, at, {}});
    if (!add.empty()) e.push_back({detail::Edit::Kind::Insert, 0, add});
    return e;
  });
}

CrdtResult<void> Text::erase(std::size_t pos, std::size_t count) {
  Lock l(state_->mu);
  return edit(*state_, idx_, [&](const std::u32string& cur) {
    std::vector<detail::Edit> e;
    std::size_t at = std::min(pos, cur.size());
    // count is limited by what remains after at, so pos + count is never formed and cannot
    // overflow. On "abcd", pos 2 and count 9 give Keep 2 and Delete 2.
    std::size_t n = std::min(count, cur.size() - at);
    if (at) e.push_back({detail::Edit::Kind::Keep, at, {}});
    // An empty range adds no Delete edit, which keeps the minimum count that apply_edits relies
    // on.
    if (n) e.push_back({detail::Edit::Kind::Delete, n, {}});
    return e;
  });
}

}  // namespace korvane::vault::crdt
