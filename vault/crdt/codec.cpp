/*
 * Turns a set of changes into the document's byte encoding and parses those bytes back, refusing
 * input whose shape or indexes do not fit. The encoder writes the change blocks into a side buffer
 * first, and Tables hands out a small number to each peer, key and container as the blocks mention
 * it. The header with the finished tables then goes in front of the blocks. The decoder reads in
 * that same order, so it can check an index against a table it already holds. Inside a block,
 * counters are stored as gaps and Lamport times as distances below the block's maximum, so both
 * sides must step through the ops identically.
 */
#include "vault/crdt/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>

#include "vault/crdt/wire.h"

namespace korvane::vault::crdt::detail {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'V', 'C', 'D'};
constexpr std::uint8_t kModeUpdates = 1, kModeSnapshot = 2;
// These codes go into the bytes. A type outside the three is carried as an OpaqueOp, with its type
// byte and payload kept as they came.
constexpr std::uint8_t kOpMapSet = 1, kOpTextIns = 2, kOpTextDel = 3;
// The order is part of the format: VNull is written as 0 and VMap as 8. Inserting a tag in the
// middle would make existing bytes decode as other types.
enum ValTag : std::uint8_t { VNull, VFalse, VTrue, VI64, VF64, VBytes, VStr, VList, VMap };

// Writes a tag byte, then whatever the type needs; null and the two booleans are the tag alone.
// Map entries go out in iteration order, and get_value demands strictly rising keys, so this
// relies on ValueMap being sorted. Doubles are written as their bit pattern, which keeps NaN bits
// and negative zero intact.
void put_value(Writer& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) w.byte(VNull);
        else if constexpr (std::is_same_v<T, bool>) w.byte(x ? VTrue : VFalse);
        else if constexpr (std::is_same_v<T, std::int64_t>) { w.byte(VI64); w.zigzag(x); }
        else if constexpr (std::is_same_v<T, double>) { w.byte(VF64); w.u64(std::bit_cast<std::uint64_t>(x)); }
        else if constexpr (std::is_same_v<T, Bytes>) { w.byte(VBytes); w.varint(x.size()); w.raw(x); }
        else if constexpr (std::is_same_v<T, std::string>) { w.byte(VStr); w.str(x); }
        else if constexpr (std::is_same_v<T, List>) {
          w.byte(VList);
          w.varint(x.size());
          for (auto& e : x) put_value(w, e);
        } else if constexpr (std::is_same_v<T, ValueMap>) {
          w.byte(VMap);
          w.varint(x.size());
          for (auto& [k, e] : x) { w.str(k); put_value(w, e); }
        } else {
          w.byte(VNull);  // container references are never stored
        }
      },
      v.v);
}

// Reads one value written by put_value and returns false on an unknown tag, bad UTF-8, truncated
// bytes or too much nesting. The caller starts with depth 0, and each list or map passes depth + 1
// to its elements, which bounds the recursion on hostile nesting. On false, out must not be used.
bool get_value(Reader& r, Value& out, int depth) {
  switch (r.byte()) {
    case VNull: out.v.emplace<std::monostate>(); return r.ok();
    case VFalse: out.v.emplace<bool>(false); return r.ok();
    case VTrue: out.v.emplace<bool>(true); return r.ok();
    case VI64: out.v.emplace<std::int64_t>(r.zigzag()); return r.ok();
    case VF64: out.v.emplace<double>(std::bit_cast<double>(r.u64())); return r.ok();
    case VBytes: {
      auto n = r.count();
      auto b = r.bytes(n);
      out.v.emplace<Bytes>(b.begin(), b.end());
      return r.ok();
    }
    case VStr: {
      auto s = r.str();
      if (!r.ok() || !utf8_valid(s)) return false;
      out.v.emplace<std::string>(s);
      return true;
    }
    case VList: {
      // At the limit a list is refused even when it is empty, while a scalar at the same depth
      // still passes.
      if (depth >= kMaxValueDepth) return false;
      auto n = r.count();
      List l;  // grown as elements arrive: a forged count cannot allocate ahead
      for (std::size_t i = 0; i < n; ++i) {
        Value e;
        if (!get_value(r, e, depth + 1)) return false;
        l.push_back(std::move(e));
      }
      out.v.emplace<List>(std::move(l));
      return r.ok();
    }
    case VMap: {
      if (depth >= kMaxValueDepth) return false;
      auto n = r.count();
      ValueMap m;
      std::string_view prev;
      for (std::size_t i = 0; i < n; ++i) {
        auto k = r.str();
        // Keys must rise strictly, so "a", "b" passes while "b", "a" and "a", "a" are refused.
        // This rules out duplicates and makes the end hint below correct. The first key skips the
        // comparison because prev starts empty, and an empty first key would otherwise fail
        // against it.
        if (!r.ok() || !utf8_valid(k) || (i > 0 && !(prev < k))) return false;
        Value e;
        if (!get_value(r, e, depth + 1)) return false;
        m.emplace_hint(m.end(), std::string(k), std::move(e));
        prev = k;
      }
      out.v.emplace<ValueMap>(std::move(m));
      return r.ok();
    }
    default: return false;
  }
}

// Collects what the blocks refer to while they are being written. The vectors keep the order in
// which the tables are written out, and the hash maps find an index that was already given.
struct Tables {
  const DocState& s;
  std::vector<PeerId> peers;
  std::unordered_map<PeerId, std::uint32_t> peer_idx;
  std::vector<std::uint32_t> keys;
  std::unordered_map<std::uint32_t, std::uint32_t> key_idx;
  std::vector<std::uint32_t> conts;
  std::unordered_map<std::uint32_t, std::uint32_t> cont_idx;

  // The table size taken before the push becomes the new entry's position, so peers A, B, A yield
  // 0, 1, 0.
  std::uint32_t peer(PeerId p) {
    auto [it, fresh] = peer_idx.try_emplace(p, static_cast<std::uint32_t>(peers.size()));
    if (fresh) peers.push_back(p);
    return it->second;
  }
  std::uint32_t key(std::uint32_t k) {
    auto [it, fresh] = key_idx.try_emplace(k, static_cast<std::uint32_t>(keys.size()));
    if (fresh) keys.push_back(k);
    return it->second;
  }
  // Registers the parent before the container itself, since the decoder accepts a parent only if
  // it stands earlier in the table. For a child whose root is not yet known, the root gets 0 and
  // the child 1. The index must be taken after the recursive call, which may itself grow conts.
  std::uint32_t cont(std::uint32_t c) {
    auto it = cont_idx.find(c);
    if (it != cont_idx.end()) return it->second;
    const Container& k = s.containers[c];
    if (k.parent != kNoParent) cont(k.parent);
    key(k.key);
    auto idx = static_cast<std::uint32_t>(conts.size());
    conts.push_back(c);
    cont_idx.emplace(c, idx);
    return idx;
  }
};

// Builds the payload in its own Writer because its length has to be written in front of it. That
// length lets a reader take over a payload whose type it does not know. Looking up keys and peers
// here also adds them to the tables.
void put_payload(Writer& w, Tables& t, PeerId own, const Op& op) {
  Writer p;
  std::uint8_t type = 0;
  if (auto* ms = std::get_if<MapSetOp>(&op.body)) {
    type = kOpMapSet;
    p.varint(t.key(ms->key));
    // The numeric value of the tag is part of the format: get_op_body reads 0 as Removed, 1 as
    // Plain and 2 as Child. A removal has nothing after this byte.
    p.byte(static_cast<std::uint8_t>(ms->val.tag));
    if (ms->val.tag == EntryVal::Tag::Plain) put_value(p, ms->val.value);
    else if (ms->val.tag == EntryVal::Tag::Child) p.byte(ms->val.child_tag);
  } else if (auto* ins = std::get_if<TextInsOp>(&op.body)) {
    type = kOpTextIns;
    // The leading byte tells whether an origin follows. An insert at the very start of a text has
    // none.
    if (ins->origin) {
      p.byte(1);
      p.varint(t.peer(ins->origin->peer));
      p.varint(static_cast<std::uint64_t>(ins->origin->counter));
    } else {
      p.byte(0);
    }
    p.str(ins->text);
  } else if (auto* del = std::get_if<TextDelOp>(&op.body)) {
    type = kOpTextDel;
    p.varint(del->spans.size());
    for (auto& sp : del->spans) {
      p.varint(t.peer(sp.peer));
      p.varint(static_cast<std::uint64_t>(sp.start));
      // The span is stored as start and length, so 4 to 7 becomes 4 and 3. An empty span would be
      // refused on decoding.
      p.varint(static_cast<std::uint64_t>(sp.end - sp.start));
    }
  } else {
    auto& o = std::get<OpaqueOp>(op.body);
    type = o.type;
    p.raw(o.payload);
  }
  w.byte(type);
  w.varint(p.out.size());
  w.raw(p.out);
}

// Keeps text and opaque ops without exception. A map write stays only while its stamp is one of
// the two the entry still holds, win or rop. Dropping the others leaves counter gaps, which the
// decoder reports through compacted.
bool keep_in_snapshot(const DocState& s, PeerId peer, const Op& op) {
  auto* ms = std::get_if<MapSetOp>(&op.body);
  if (!ms) return true;
  const Container& c = s.containers[op.container];
  auto it = c.entries.find(s.key_names[ms->key]);
  if (it == c.entries.end()) return false;
  Stamp st{op.lamport, peer, op.counter};
  return it->second.win == st || it->second.rop == st;
}

}  // namespace

std::vector<std::uint8_t> encode(const DocState& s, const std::vector<const Change*>& changes, bool snapshot) {
  Tables t{s};
  Writer body;
  std::size_t blocks = 0;
  Writer blk;
  for (std::size_t i = 0; i < changes.size();) {
    // A snapshot merges a run of changes of one peer into one block.
    std::size_t j = i + 1;
    // Only changes that touch are merged: 0 to 3 and 3 to 5 of one peer become a single block from
    // 0 to 5, while a following change that starts at 6 opens a new one.
    if (snapshot)
      while (j < changes.size() && changes[j]->peer == changes[i]->peer && changes[j]->start == changes[j - 1]->end) ++j;
    PeerId peer = changes[i]->peer;
    Counter start = changes[i]->start, end = changes[j - 1]->end;
    Lamport lmax = 0;
    std::vector<OpId> deps;
    for (std::size_t k = i; k < j; ++k) {
      lmax = std::max(lmax, changes[k]->lamport_max);
      for (auto& d : changes[k]->deps) {
        // In a merged run, a dependency on the same peer may point into the block itself, which
        // the decoder refuses.
        if (d.peer == peer) continue;
        // One dependency per peer is enough, the one with the highest counter: B at 4 and B at 9
        // collapse to B at 9.
        auto it = std::find_if(deps.begin(), deps.end(), [&](const OpId& x) { return x.peer == d.peer; });
        if (it == deps.end()) deps.push_back(d);
        else it->counter = std::max(it->counter, d.counter);
      }
    }
    std::sort(deps.begin(), deps.end());
    blk.varint(t.peer(peer));
    blk.varint(static_cast<std::uint64_t>(start));
    blk.varint(static_cast<std::uint64_t>(end - start));
    blk.varint(lmax);
    blk.varint(deps.size());
    for (auto& d : deps) {
      blk.varint(t.peer(d.peer));
      blk.varint(static_cast<std::uint64_t>(d.counter));
    }
    std::vector<const Op*> ops;
    for (std::size_t k = i; k < j; ++k)
      for (auto& op : changes[k]->ops)
        if (!snapshot || keep_in_snapshot(s, peer, op)) ops.push_back(&op);
    blk.varint(ops.size());
    // prev is the counter right after the previous op, so ops without a gap between them store 0.
    // If an op covers 10 to 15 and the write at 15 was dropped, the op at 16 stores 1. Ops must
    // come in rising counter order, or the unsigned cast would turn a negative gap into a huge
    // number.
    Counter prev = start;
    for (auto* op : ops) {
      blk.varint(static_cast<std::uint64_t>(op->counter - prev));
      // lmax is the maximum over the whole run, so this difference cannot go below zero: with lmax
      // 20, an op at 18 stores 2.
      blk.varint(lmax - op->lamport);
      blk.varint(t.cont(op->container));
      put_payload(blk, t, peer, *op);
      prev = op->counter + op->len();
    }
    ++blocks;
    i = j;
  }

  // The header can be written only now, because the loop above was still adding peers, keys and
  // containers to the tables.
  Writer w;
  w.raw(kMagic);
  w.byte(kFormatVersion);
  w.byte(snapshot ? kModeSnapshot : kModeUpdates);
  w.varint(t.peers.size());
  for (auto p : t.peers) w.u64(p);
  w.varint(t.keys.size());
  for (auto k : t.keys) w.str(s.key_names[k]);
  w.varint(t.conts.size());
  for (auto c : t.conts) {
    const Container& k = s.containers[c];
    // Parents are shifted by one so that 0 can mean no parent; a child of table entry 0 stores 1.
    w.varint(k.parent == kNoParent ? 0 : t.cont_idx.at(k.parent) + 1);
    w.varint(t.key_idx.at(k.key));
    w.byte(k.tag);
  }
  w.varint(blocks);
  w.raw(blk.out);
  return std::move(w.out);
}

namespace {

CrdtError malformed() { return {CrdtErrc::Malformed, "malformed document encoding"}; }

// Parses the payload of one of the three known op types. op.counter must already be set, because
// references to the block's own peer are checked against it, and end limits how many counters an
// insert may take.
bool get_op_body(Reader& r, std::uint8_t type, const Decoded& d, const std::vector<PeerId>& peers, PeerId own,
                 Op& op, Counter end) {
  auto peer_at = [&](std::uint64_t i, PeerId& out) {
    if (i >= peers.size()) return false;
    out = peers[static_cast<std::size_t>(i)];
    return true;
  };
  switch (type) {
    case kOpMapSet: {
      // Built in place: a value moved twice more per operation shows on a large load.
      auto& ms = op.body.emplace<MapSetOp>();
      auto k = r.varint();
      if (!r.ok() || k >= d.keys.size()) return false;
      ms.key = static_cast<std::uint32_t>(k);
      auto tag = r.byte();
      if (tag == 0) ms.val.tag = EntryVal::Tag::Removed;
      else if (tag == 1) {
        ms.val.tag = EntryVal::Tag::Plain;
        if (!get_value(r, ms.val.value, 0)) return false;
      } else if (tag == 2) {
        ms.val.tag = EntryVal::Tag::Child;
        ms.val.child_tag = r.byte();
      } else {
        return false;
      }
      return r.ok();
    }
    case kOpTextIns: {
      TextInsOp ins;
      auto has = r.byte();
      if (has == 1) {
        OpId o;
        if (!peer_at(r.varint(), o.peer)) return false;
        auto c = r.varint();
        if (!r.ok() || c >= static_cast<std::uint64_t>(kMaxCounter)) return false;
        o.counter = static_cast<Counter>(c);
        // An insert can follow only text its own peer wrote earlier: the op at counter 12 may name
        // 11 as origin but not 12.
        if (o.peer == own && o.counter >= op.counter) return false;
        ins.origin = o;
      } else if (has != 0) {
        return false;
      }
      auto s = r.str();
      if (!r.ok() || s.empty() || !utf8_valid(s)) return false;
      // Each code point uses up one counter, so the length is counted in code points and not
      // bytes. The result must fit in what is left of the block.
      std::size_t n = utf8_count(s);
      if (n > static_cast<std::size_t>(end - op.counter)) return false;
      ins.text = std::string(s);
      ins.count = static_cast<Counter>(n);
      op.body = std::move(ins);
      return true;
    }
    case kOpTextDel: {
      TextDelOp del;
      auto n = r.count();
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        IdSpan sp;
        if (!peer_at(r.varint(), sp.peer)) return false;
        auto a = r.varint(), len = r.varint();
        // The length is compared with the room left above a, so no sum is formed until it is known
        // to stay within kMaxCounter.
        if (!r.ok() || len == 0 || a >= static_cast<std::uint64_t>(kMaxCounter) ||
            len > static_cast<std::uint64_t>(kMaxCounter) - a)
          return false;
        sp.start = static_cast<Counter>(a);
        sp.end = static_cast<Counter>(a + len);
        if (sp.peer == own && sp.end > op.counter) return false;
        del.spans.push_back(sp);
      }
      op.body = std::move(del);
      return r.ok();
    }
    default: return false;
  }
}

}  // namespace

CrdtResult<Decoded> decode_unchecked(std::span<const std::uint8_t> bytes);

// Parsing may run out of memory on large input. The exception is turned into an error result here,
// so callers have one way to see failure.
CrdtResult<Decoded> decode(std::span<const std::uint8_t> bytes) {
  try {
    return decode_unchecked(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CrdtError{CrdtErrc::LimitExceeded, "document encoding too large for memory"});
  }
}

CrdtResult<Decoded> decode_unchecked(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  auto magic = r.bytes(4);
  // The length check has to come first, since memcmp reads four bytes.
  if (!r.ok() || std::memcmp(magic.data(), kMagic, 4) != 0) return std::unexpected(malformed());
  auto version = r.byte();
  if (!r.ok()) return std::unexpected(malformed());
  if (version != kFormatVersion)
    return std::unexpected(CrdtError{CrdtErrc::UnsupportedVersion, "document encoding of a newer format"});
  Decoded d;
  auto mode = r.byte();
  if (mode != kModeUpdates && mode != kModeSnapshot) return std::unexpected(malformed());
  d.snapshot = mode == kModeSnapshot;

  std::vector<PeerId> peers(r.count());
  for (auto& p : peers) p = r.u64();
  std::size_t nkeys = r.count();
  d.keys.reserve(nkeys);
  for (std::size_t i = 0; i < nkeys && r.ok(); ++i) {
    auto k = r.str();
    if (!utf8_valid(k)) return std::unexpected(malformed());
    d.keys.emplace_back(k);
  }
  std::size_t nconts = r.count();
  std::vector<std::uint8_t> depth;
  for (std::size_t i = 0; i < nconts && r.ok(); ++i) {
    auto parent = r.varint();
    auto key = r.varint();
    auto tag = r.byte();
    // parent is one-based, so entry 2 may name 0 for none, or 1 or 2 for the entries before it.
    // Refusing anything larger rules out cycles and makes the depth lookup below valid.
    if (!r.ok() || parent > i || key >= d.keys.size()) return std::unexpected(malformed());
    std::uint8_t dep = 0;
    if (parent != 0) {
      dep = static_cast<std::uint8_t>(depth[static_cast<std::size_t>(parent - 1)] + 1);
      if (dep > kMaxContainerDepth) return std::unexpected(malformed());
    }
    depth.push_back(dep);
    d.containers.push_back({parent == 0 ? kNoParent : static_cast<std::uint32_t>(parent - 1),
                            static_cast<std::uint32_t>(key), tag});
  }

  std::size_t nblocks = r.count();
  for (std::size_t b = 0; b < nblocks && r.ok(); ++b) {
    Change c;
    auto pi = r.varint();
    auto start = r.varint(), len = r.varint(), lmax = r.varint();
    // Keeps the block within kMaxCounter and the Lamport maximum within 32 bits, so the casts
    // below lose nothing. An empty block is refused.
    if (!r.ok() || pi >= peers.size() || len == 0 || start >= static_cast<std::uint64_t>(kMaxCounter) ||
        len > static_cast<std::uint64_t>(kMaxCounter) - start || lmax == 0 || lmax > 0xffffffffu)
      return std::unexpected(malformed());
    c.peer = peers[static_cast<std::size_t>(pi)];
    c.start = static_cast<Counter>(start);
    c.end = static_cast<Counter>(start + len);
    c.lamport_max = static_cast<Lamport>(lmax);
    std::size_t ndeps = r.count();
    for (std::size_t i = 0; i < ndeps && r.ok(); ++i) {
      auto dp = r.varint();
      auto dc = r.varint();
      if (!r.ok() || dp >= peers.size() || dc >= static_cast<std::uint64_t>(kMaxCounter))
        return std::unexpected(malformed());
      OpId id{peers[static_cast<std::size_t>(dp)], static_cast<Counter>(dc)};
      if (id.peer == c.peer && id.counter >= c.start) return std::unexpected(malformed());
      c.deps.push_back(id);
    }
    std::size_t nops = r.count();
    // Gap, Lamport distance, container, type and payload length take one byte each at the least.
    // Checking before reserve stops a small input from claiming a large allocation.
    if (nops > r.remaining() / 5) return std::unexpected(malformed());  // an op takes at least 5 bytes
    c.ops.reserve(nops);
    Counter prev = c.start;
    Counter covered = 0;
    for (std::size_t i = 0; i < nops && r.ok(); ++i) {
      Op& op = c.ops.emplace_back();
      auto delta = r.varint(), ldelta = r.varint(), ci = r.varint();
      // The gap must leave room for at least one counter: in a block from 10 to 20 with prev at
      // 15, 4 is the largest. Requiring ldelta below lmax keeps the op's Lamport time at 1 or
      // more.
      if (!r.ok() || delta >= static_cast<std::uint64_t>(c.end - prev) || ldelta >= lmax || ci >= d.containers.size())
        return std::unexpected(malformed());
      op.counter = prev + static_cast<Counter>(delta);
      op.lamport = static_cast<Lamport>(lmax - ldelta);
      op.container = static_cast<std::uint32_t>(ci);
      auto type = r.byte();
      auto plen = r.count();
      auto payload = r.bytes(plen);
      if (!r.ok()) return std::unexpected(malformed());
      if (type == kOpMapSet || type == kOpTextIns || type == kOpTextDel) {
        // A separate reader confines parsing to this payload, and at_end refuses leftover bytes.
        Reader pr(payload);
        if (!get_op_body(pr, type, d, peers, c.peer, op, c.end) || !pr.at_end()) return std::unexpected(malformed());
      } else {
        op.body = OpaqueOp{type, Bytes(payload.begin(), payload.end())};
      }
      prev = op.counter + op.len();
      covered += op.len();
    }
    // A block from 10 to 20 whose ops cover 8 counters is marked compacted, as two of its counters
    // have no op.
    c.compacted = covered < c.end - c.start;
    d.changes.push_back(std::move(c));
  }
  // The loops above stop quietly when the reader fails, so this check is what turns truncated
  // input into an error. Trailing bytes are refused too.
  if (!r.ok() || !r.at_end()) return std::unexpected(malformed());
  return d;
}

}  // namespace korvane::vault::crdt::detail
