// Applying operations and changes to the state of a document.
#include <algorithm>
#include <tuple>

#include "vault/crdt/internal.h"
#include "vault/crdt/wire.h"

namespace korvane::vault::crdt::detail {

// A name already known is found through the view, without building a string. A miss makes the
// std::string and leaves the insertion to the overload below.
std::uint32_t DocState::intern_key(std::string_view k) {
  auto it = key_ids.find(k);
  if (it != key_ids.end()) return it->second;
  return intern_key(std::string(k));
}

// Ids are dense positions in key_names, so a new name gets the size before the push. try_emplace
// leaves an existing id alone, and the stored name is taken from it->first because k has been
// moved from by then.
std::uint32_t DocState::intern_key(std::string&& k) {
  auto id = static_cast<std::uint32_t>(key_names.size());
  auto [it, fresh] = key_ids.try_emplace(std::move(k), id);
  if (!fresh) return it->second;
  key_names.push_back(it->first);
  return id;
}

// Text runs store this small index in place of the peer id, and s.peers[index] leads back. peers
// and peer_index must therefore grow together.
std::uint32_t DocState::peer_idx(PeerId p) {
  auto [it, fresh] = peer_index.try_emplace(p, static_cast<std::uint32_t>(peers.size()));
  if (fresh) peers.push_back(p);
  return it->second;
}

// Parent, key and tag together identify a container. A map and a text under one key are two
// containers, and a child that is removed and made again gets its old index back with its old
// content, which only the clear stamps hide. A new container can move the whole vector, so a
// Container reference held by a caller may dangle afterwards.
std::uint32_t DocState::container(std::uint32_t parent, std::uint32_t key, std::uint8_t tag) {
  auto found = container_ids.find(parent, key, tag);
  if (found != ContainerIndex::kNone) return found;
  auto idx = static_cast<std::uint32_t>(containers.size());
  Container c;
  c.parent = parent;
  c.key = key;
  c.tag = tag;
  c.depth = parent == kNoParent ? 0 : static_cast<std::uint8_t>(containers[parent].depth + 1);
  containers.push_back(std::move(c));
  container_ids.insert(parent, key, tag, idx);
  if (parent == kNoParent) roots.emplace(std::make_pair(key_names[key], tag), idx);
  return idx;
}

std::uint32_t DocState::root(std::string_view name, std::uint8_t tag) {
  return container(kNoParent, intern_key(name), tag);
}

// The comparison is strict: a write that carries exactly the clear's stamp is hidden along with
// everything before it.
bool entry_visible(const MapEntry& e, const Stamp& cleared) noexcept {
  return e.val.tag != EntryVal::Tag::Removed && e.win > cleared;
}


// Walks up to the root and comes back with the highest rop on the path. If the parent is cleared
// at Lamport 4 and this child's entry has a rop at 7, writes inside the child count only from
// after 7. One invisible entry on the way makes everything below it detached.
Visibility visibility(const DocState& s, std::uint32_t idx) {
  const Container& c = s.containers[idx];
  if (c.parent == kNoParent) return {true, {}};
  Visibility pv = visibility(s, c.parent);
  if (!pv.attached) return {};
  const Container& p = s.containers[c.parent];
  auto it = p.entries.find(s.key_names[c.key]);
  if (it == p.entries.end()) return {};
  const MapEntry& e = it->second;
  // The tag must match as well: once the key holds a text child, the map container under the same
  // key still exists but is detached.
  if (!entry_visible(e, pv.cleared) || e.val.tag != EntryVal::Tag::Child || e.val.child_tag != c.tag) return {};
  return {true, std::max(pv.cleared, e.rop)};
}

namespace {

// The highest stamp wins the entry. rop keeps the highest stamp of a write whose class differs
// from the winner's, and content of a child up to that stamp is hidden. Writes of class A at 1, B
// at 2 and A at 3 end with win 3 and rop 2 in whatever order they arrive, which is what lets
// replicas agree.
void apply_map_set(DocState& s, PeerId peer, const Op& op, const MapSetOp& ms) {
  Container& c = s.containers[op.container];
  Stamp st{op.lamport, peer, op.counter};
  const std::string& key = s.key_names[ms.key];
  auto& entries = c.entries;
  // One search serves both the update and the insert; keys that arrive in
  // order (a snapshot's records) go at the end without one.
  auto it = !entries.empty() && entries.rbegin()->first < key ? entries.end() : entries.lower_bound(key);
  bool removed = ms.val.tag == EntryVal::Tag::Removed;
  // A remove of an unseen key still makes an entry, so that an older set arriving later loses to
  // it. live counts the entries that are not Removed and takes no notice of clears, so it can be
  // higher than the number entry_visible() accepts.
  if (it == entries.end() || it->first != key) {
    entries.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(st, Stamp{}, ms.val));
    if (!removed) ++c.live;
  } else {
    MapEntry& e = it->second;
    // The same stamp is the same operation, so applying it twice changes nothing.
    if (st == e.win) return;
    if (st > e.win) {
      // This has to come before win and val are overwritten: the old winner is the newest write of
      // the other class, so its stamp becomes the clear.
      if (e.val.klass() != ms.val.klass()) e.rop = e.win;
      bool was_live = e.val.tag != EntryVal::Tag::Removed;
      e.win = st;
      e.val = ms.val;
      if (was_live && removed) --c.live;
      if (!was_live && !removed) ++c.live;
    } else {
      // A late write that loses can still move the clear forward when its class differs from the
      // winner's. Without this the result would depend on arrival order.
      if (ms.val.klass() != e.val.klass() && st > e.rop) e.rop = st;
      return;
    }
  }
  // At the depth limit the entry stays but gets no container, and deep_of() then shows an empty
  // map. The call comes last because it can reallocate s.containers and leave c dangling.
  if (ms.val.tag == EntryVal::Tag::Child && c.depth < kMaxContainerDepth)
    s.container(op.container, ms.key, ms.val.child_tag);
}

// Splits run i so that a new run starts at offset k (0 < k < len).
void split_run(Container& c, std::size_t i, std::uint32_t k) {
  TextRun tail = c.runs[i];
  // Only the bookkeeping is divided, the characters stay where they are in the pool. A run with
  // counter 10, offset 40 and length 5 split at 2 becomes (10, 40, 2) and (12, 42, 3). The tail
  // keeps the peer, Lamport value and deleted flag.
  tail.counter += static_cast<Counter>(k);
  tail.off += k;
  tail.len -= k;
  c.runs[i].len = k;
  c.runs.insert(c.runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
}

// RGA: a new run goes right after its origin, past every run that outranks it
// (concurrent inserts at the same place with a higher stamp, and what follows them).
void apply_text_insert(DocState& s, PeerId peer, const Op& op, const TextInsOp& ins) {
  std::uint32_t pidx = s.peer_idx(peer);
  Container& c = s.containers[op.container];
  auto& runs = c.runs;
  // Without an origin, or with one that is not in this container's runs, the search for the place
  // starts at the front.
  std::size_t pos = 0;
  if (ins.origin) {
    auto it = s.peer_index.find(ins.origin->peer);
    if (it != s.peer_index.end()) {
      std::uint32_t op_peer = it->second;
      Counter oc = ins.origin->counter;
      for (std::size_t i = runs.size(); i-- > 0;) {
        const TextRun& r = runs[i];
        // Deleted runs match too, since the origin may have been erased meanwhile. That is why
        // deletion keeps the runs.
        if (r.peer == op_peer && oc >= r.counter && oc - r.counter < static_cast<Counter>(r.len)) {
          // k counts the characters up to and including the origin. In a run that starts at
          // counter 10 with length 5, origin 12 gives k = 3, and the new text goes between 12 and
          // 13. When the origin is the run's last character, no split is needed.
          auto k = static_cast<std::uint32_t>(oc - r.counter) + 1;
          if (k < r.len) split_run(c, i, k);
          pos = i + 1;
          break;
        }
      }
    }
  }
  Stamp ts{op.lamport, peer, op.counter};
  while (pos < runs.size() && s.stamp(runs[pos]) > ts) ++pos;
  // New characters are appended to the pool wherever they belong in the text; the order of the
  // runs gives the reading order.
  auto off = static_cast<std::uint32_t>(c.pool.size());
  // The text is valid UTF-8 of `count` code points (checked when it was made or decoded).
  const auto* p = reinterpret_cast<const unsigned char*>(ins.text.data());
  const auto* e = p + ins.text.size();
  for (Counter i = 0; i < ins.count && p < e; ++i) {
    // The lead byte keeps its payload bits and each continuation byte adds six. C3 A9 gives 3,
    // then 3 * 64 + 0x29 = 0xE9.
    char32_t cp = *p++;
    if (cp >= 0xf0) cp &= 0x07;
    else if (cp >= 0xe0) cp &= 0x0f;
    else if (cp >= 0xc0) cp &= 0x1f;
    while (p < e && (*p & 0xc0) == 0x80) cp = (cp << 6) | (*p++ & 0x3f);
    c.pool.push_back(cp);
  }
  auto len = static_cast<std::uint32_t>(c.pool.size() - off);
  if (pos > 0) {
    TextRun& prev = runs[pos - 1];
    // Consecutive inserts of one transaction share a Lamport value and grow a single run. Counters
    // and pool offsets must both follow on, because a run computes them from its first character.
    // A deleted run is not extended, or the new text would vanish with it.
    if (!prev.deleted && prev.peer == pidx && prev.lamport == op.lamport &&
        prev.counter + static_cast<Counter>(prev.len) == op.counter && prev.off + prev.len == off) {
      prev.len += len;
      return;
    }
  }
  runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(pos), TextRun{pidx, op.counter, op.lamport, len, off, false});
}

// One pass over the runs; the spans, sorted and merged, are found by binary search.
void apply_text_delete(DocState& s, const Op& op, const TextDelOp& del) {
  Container& c = s.containers[op.container];
  std::vector<IdSpan> spans = del.spans;
  std::sort(spans.begin(), spans.end());
  // Overlapping or touching spans are joined, [3,5) and [5,8) to [3,8). Within a peer the ends
  // then ascend, which the binary search by end below depends on.
  std::vector<IdSpan> merged;
  for (auto& sp : spans) {
    if (!merged.empty() && merged.back().peer == sp.peer && sp.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, sp.end);
    else
      merged.push_back(sp);
  }
  // The size is read anew each time because splits add runs. For a run [0,10) and spans [2,4) and
  // [6,7), the loop cuts at 2, deletes [2,4), cuts at 6, deletes [6,7) and leaves [7,10) as the
  // fifth run.
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    if (c.runs[i].deleted) continue;
    PeerId p = s.peers[c.runs[i].peer];
    Counter a = c.runs[i].counter, b = a + static_cast<Counter>(c.runs[i].len);
    auto it = std::lower_bound(merged.begin(), merged.end(), std::make_pair(p, a), [](const IdSpan& sp, const auto& k) {
      return sp.peer < k.first || (sp.peer == k.first && sp.end <= k.second);
    });
    if (it == merged.end() || it->peer != p || it->start >= b) continue;
    Counter x = std::max(it->start, a), y = std::min(it->end, b);
    if (x > a) {
      split_run(c, i, static_cast<std::uint32_t>(x - a));
      continue;  // the next run starts at x
    }
    // The split must precede the flag, since the tail is a copy and would be marked deleted as
    // well.
    if (y < b) split_run(c, i, static_cast<std::uint32_t>(y - a));
    c.runs[i].deleted = true;
  }
}

}  // namespace

// op.container must be an existing index. An operation whose type does not fit the container's
// kind has no effect on the state.
void apply_op(DocState& s, PeerId peer, const Op& op) {
  std::uint8_t tag = s.containers[op.container].tag;
  if (auto* ms = std::get_if<MapSetOp>(&op.body)) {
    if (tag == static_cast<std::uint8_t>(ContainerKind::Map)) apply_map_set(s, peer, op, *ms);
  } else if (auto* ins = std::get_if<TextInsOp>(&op.body)) {
    if (tag == static_cast<std::uint8_t>(ContainerKind::Text)) apply_text_insert(s, peer, op, *ins);
  } else if (auto* del = std::get_if<TextDelOp>(&op.body)) {
    if (tag == static_cast<std::uint8_t>(ContainerKind::Text)) apply_text_delete(s, op, *del);
  }
  // Opaque operations are kept in the history only.
}

namespace {

// Heads are the last ids that no recorded change builds on. With heads A:4 and B:9, a change of A
// that depends on both and ends at 7 leaves only A:6, as end is exclusive. Sorting makes equal
// sets compare equal.
void update_heads(DocState& s, const Change& c) {
  std::vector<OpId> next;
  for (auto& h : s.heads) {
    if (h.peer == c.peer) continue;
    bool covered = false;
    for (auto& d : c.deps)
      if (d.peer == h.peer && d.counter >= h.counter) covered = true;
    if (!covered) next.push_back(h);
  }
  next.push_back({c.peer, c.end - 1});
  std::sort(next.begin(), next.end());
  s.heads = std::move(next);
}

void record_change(DocState& s, Change c) {
  s.vv.set(c.peer, c.end);
  s.max_lamport = std::max(s.max_lamport, c.lamport_max);
  update_heads(s, c);
  if (c.compacted) s.compacted.raise(c.peer, c.end);
  // The position is the log size before the push, so these two lines belong together and in this
  // order.
  s.by_peer[c.peer].push_back(static_cast<std::uint32_t>(s.log.size()));
  s.log.push_back(std::move(c));
}

}  // namespace

// The first operation opens the transaction, with the current heads as its dependencies and one
// Lamport value for all its operations. With max_lamport 7 and 12 own counters used, it gets
// Lamport 8 and counter 12. Nothing advances until record_op(), and a transaction left empty by a
// refusal is dropped at commit.
bool begin_op(DocState& s, Counter len, Counter& counter, Lamport& lamport) {
  if (!s.txn) {
    if (s.max_lamport == 0xffffffffu) return false;
    Change c;
    c.peer = s.peer;
    c.start = c.end = s.vv.get(s.peer);
    c.deps = s.heads;
    c.lamport_max = s.max_lamport + 1;
    s.txn = std::move(c);
  }
  // Written as a subtraction so that the check itself cannot overflow.
  if (len < 0 || s.txn->end > kMaxCounter - len) return false;
  counter = s.txn->end;
  lamport = s.txn->lamport_max;
  return true;
}

// Needs the transaction opened by begin_op(). The edit shows in the state at once, while the
// version vector moves only in commit_txn().
void record_op(DocState& s, Op op) {
  apply_op(s, s.peer, op);
  s.txn->end += op.len();
  s.txn->ops.push_back(std::move(op));
}

void commit_txn(DocState& s) {
  if (!s.txn) return;
  Change c = std::move(*s.txn);
  s.txn.reset();
  if (c.ops.empty()) return;
  // The operations were applied one by one in record_op(), so here the change is only recorded.
  record_change(s, std::move(c));
}

// Cuts a change to the counters [from, to). An insert "hello" at counters 10 to 14 cut from 12
// becomes "llo" with the origin at counter 11, so it lands right behind the part the receiver
// already has.
Change slice_change(const Change& c, Counter from, Counter to) {
  Change out;
  out.peer = c.peer;
  out.start = std::max(from, c.start);
  out.end = std::min(to, c.end);
  out.deps = c.deps;
  Counter covered = 0;
  for (auto& op : c.ops) {
    Counter a = op.counter, b = op.counter + op.len();
    if (b <= out.start || a >= out.end) continue;
    if (a >= out.start && b <= out.end) {
      out.ops.push_back(op);
    } else {
      // Only a text insert spans several counters.
      const auto& ins = std::get<TextInsOp>(op.body);
      Counter na = std::max(a, out.start), nb = std::min(b, out.end);
      Op cut;
      cut.counter = na;
      cut.lamport = op.lamport;
      cut.container = op.container;
      TextInsOp t;
      t.origin = na > a ? std::optional<OpId>(OpId{c.peer, na - 1}) : ins.origin;
      t.text = utf8_slice(ins.text, static_cast<std::size_t>(na - a), static_cast<std::size_t>(nb - na));
      t.count = nb - na;
      cut.body = std::move(t);
      out.ops.push_back(std::move(cut));
    }
    covered += out.ops.back().len();
    out.lamport_max = std::max(out.lamport_max, op.lamport);
  }
  // Fewer counters covered by operations than the range holds means that some writes were dropped,
  // and the change is marked for it.
  out.compacted = covered < out.end - out.start;
  if (out.lamport_max == 0) out.lamport_max = c.lamport_max;
  return out;
}

// Returns the peer and the counter end that its version must reach, only for the first gap found.
// The caller asks again once that is met, because another gap may follow.
std::optional<std::pair<PeerId, Counter>> first_missing(const DocState& s, const Change& c, Counter from) {
  if (from < c.start) return std::make_pair(c.peer, c.start);
  for (auto& d : c.deps)
    if (d.peer != c.peer && !s.vv.includes(d)) return std::make_pair(d.peer, d.counter + 1);
  // References inside the change itself (to its own earlier counters) are known.
  auto missing = [&](PeerId p, Counter end) { return p != c.peer && end > s.vv.get(p); };
  for (auto& op : c.ops) {
    if (op.counter + op.len() <= from) continue;
    if (auto* ins = std::get_if<TextInsOp>(&op.body)) {
      if (ins->origin && missing(ins->origin->peer, ins->origin->counter + 1))
        return std::make_pair(ins->origin->peer, ins->origin->counter + 1);
    } else if (auto* del = std::get_if<TextDelOp>(&op.body)) {
      for (auto& sp : del->spans)
        if (missing(sp.peer, sp.end)) return std::make_pair(sp.peer, sp.end);
    }
  }
  return std::nullopt;
}

// The change must continue exactly at the peer's known end: a later start leaves a gap, and an end
// at or below it brings nothing new.
bool change_ready(const DocState& s, const Change& c, Counter from) {
  if (from != s.vv.get(c.peer) || from < c.start || from >= c.end) return false;
  return !first_missing(s, c, from);
}

namespace {

void wait_on(DocState& s, std::uint32_t slot, std::pair<PeerId, Counter> miss) {
  s.waiters[miss.first].emplace(miss.second, slot);
}

void drop_slot(DocState& s, std::uint32_t slot) {
  const Change& c = *s.held[slot];
  s.held_keys.erase({c.peer, c.start, c.end});
  s.held[slot].reset();
  // Slots are indexes that waiters refer to, so held is not compacted while something is still
  // waiting. It is emptied when the last change leaves.
  if (--s.held_count == 0) {
    s.held.clear();
    s.waiters.clear();
  }
}

}  // namespace

void hold(DocState& s, Change c) {
  if (!s.held_keys.insert({c.peer, c.start, c.end}).second) return;
  auto miss = first_missing(s, c, s.vv.get(c.peer));
  if (!miss) miss = std::make_pair(c.peer, c.start);  // cannot happen for a change that was not ready
  auto slot = static_cast<std::uint32_t>(s.held.size());
  s.held.push_back(std::move(c));
  ++s.held_count;
  wait_on(s, slot, *miss);
}

// The first change must be ready. Every peer that moves forward goes on the work list, and the
// held changes waiting for it are tried again, so one arrival can release a whole chain.
std::size_t apply_and_settle(DocState& s, Change first) {
  std::size_t applied = 1;
  std::vector<PeerId> advanced{first.peer};
  apply_change(s, std::move(first));
  while (!advanced.empty()) {
    PeerId q = advanced.back();
    advanced.pop_back();
    auto wit = s.waiters.find(q);
    if (wit == s.waiters.end()) continue;
    Counter reached = s.vv.get(q);
    std::vector<std::uint32_t> woken;
    auto& mm = wit->second;
    while (!mm.empty() && mm.begin()->first <= reached) {
      woken.push_back(mm.begin()->second);
      mm.erase(mm.begin());
    }
    for (auto slot : woken) {
      // An earlier turn may have taken this slot, or emptied held altogether.
      if (slot >= s.held.size() || !s.held[slot]) continue;
      Change& c = *s.held[slot];
      Counter have = s.vv.get(c.peer);
      if (c.end <= have) {
        drop_slot(s, slot);
        continue;
      }
      if (auto miss = first_missing(s, c, have)) {
        // A change waits for one gap at a time and is registered again for the next.
        wait_on(s, slot, *miss);
        continue;
      }
      // drop_slot() still reads peer, start and end from the emptied change; these are plain
      // numbers that a move leaves in place.
      Change take = std::move(c);
      drop_slot(s, slot);
      PeerId p = take.peer;
      apply_change(s, std::move(take));
      ++applied;
      advanced.push_back(p);
    }
  }
  return applied;
}

// Trims what is already known but does not look for missing dependencies; callers check that
// first.
void apply_change(DocState& s, Change c) {
  Counter from = s.vv.get(c.peer);
  if (c.end <= from) return;
  if (from > c.start) c = slice_change(c, from, c.end);
  if (c.ops.size() < 256) {
    for (auto& op : c.ops) apply_op(s, c.peer, op);
  } else {
    // A large block (a snapshot) is applied container by container: operations
    // on different containers commute and each container keeps its own order,
    // so the result is the same, with far fewer cache misses.
    std::vector<std::uint32_t> start(s.containers.size() + 1, 0);
    // A counting sort that keeps order within a container. For operations on containers 0, 2, 0 of
    // three, the starts become 0, 2, 2, 3 and the order 0, 2, 1.
    for (auto& op : c.ops) ++start[op.container + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> order(c.ops.size());
    for (std::uint32_t i = 0; i < c.ops.size(); ++i) order[start[c.ops[i].container]++] = i;
    for (auto i : order) apply_op(s, c.peer, c.ops[i]);
  }
  record_change(s, std::move(c));
}

namespace {
void escape_key(std::string& out, std::string_view k) {
  static const char* hex = "0123456789ABCDEF";
  for (char ch : k) {
    auto c = static_cast<unsigned char>(ch);
    // The separators are escaped, and so is the percent sign, which keeps the text unambiguous:
    // "a/b" becomes "a%2Fb".
    if (c == '/' || c == ':' || c == '%' || c < 0x20) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}
void append_kind(std::string& out, std::uint8_t tag) {
  auto k = kind_from_tag(tag);
  out += kind_name(k);
  if (k == ContainerKind::Unknown) {
    out.push_back('(');
    out += std::to_string(tag);
    out.push_back(')');
  }
}
}  // namespace

std::string container_id_text(const DocState& s, std::uint32_t idx) {
  std::vector<std::uint32_t> chain;
  // Collected from the container up to its root, then written backwards.
  for (auto i = idx; i != kNoParent; i = s.containers[i].parent) chain.push_back(i);
  std::string out = "cid:";
  for (std::size_t n = chain.size(); n-- > 0;) {
    const Container& c = s.containers[chain[n]];
    if (n + 1 != chain.size()) out.push_back('/');
    else out += "root-";
    escape_key(out, s.key_names[c.key]);
    out.push_back(':');
    append_kind(out, c.tag);
  }
  return out;
}

std::u32string visible_text(const DocState& s, std::uint32_t idx, const Stamp& cleared, std::vector<OpId>* ids) {
  std::u32string out;
  const Container& c = s.containers[idx];
  for (auto& r : c.runs) {
    if (r.deleted) continue;
    Stamp head = s.stamp(r);
    // Characters of one run share Lamport and peer; only a clear of that very
    // change needs a look at each counter.
    bool per_char = head.lamport == cleared.lamport && head.peer == cleared.peer;
    if (!per_char && !(head > cleared)) continue;
    for (std::uint32_t i = 0; i < r.len; ++i) {
      Counter ctr = r.counter + static_cast<Counter>(i);
      // After a clear at counter 12, a run with counters 10 to 14 from that same change keeps only
      // 13 and 14.
      if (per_char && ctr <= cleared.counter) continue;
      out.push_back(c.pool[r.off + i]);
      if (ids) ids->push_back({head.peer, ctr});
    }
  }
  return out;
}

// Applies the rule of visibility() downwards. The caller passes the clear that holds for idx, and
// attachment is not checked here.
Value deep_of(const DocState& s, std::uint32_t idx, const Stamp& cleared) {
  const Container& c = s.containers[idx];
  if (c.tag == static_cast<std::uint8_t>(ContainerKind::Text)) return utf8_encode(visible_text(s, idx, cleared, nullptr));
  if (c.tag != static_cast<std::uint8_t>(ContainerKind::Map))
    return ContainerRef{kind_from_tag(c.tag), container_id_text(s, idx)};
  ValueMap out;
  for (auto& [k, e] : c.entries) {
    if (!entry_visible(e, cleared)) continue;
    if (e.val.tag == EntryVal::Tag::Plain) {
      out.emplace_hint(out.end(), k, e.val.value);
      continue;
    }
    // The key was interned before its entry was made, so the lookup cannot fail.
    auto kit = s.key_ids.find(k);
    auto cit = s.container_ids.find(idx, kit->second, e.val.child_tag);
    if (cit == ContainerIndex::kNone) {
      out.emplace_hint(out.end(), k, ValueMap{});
      continue;
    }
    out.emplace_hint(out.end(), k, deep_of(s, cit, std::max(cleared, e.rop)));
  }
  return out;
}

}  // namespace korvane::vault::crdt::detail
