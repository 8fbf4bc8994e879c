// The document handle: transactions, versions, export, import and fork.
#include "vault/crdt/document.h"

#include <algorithm>
#include <deque>

#include "common/crypto/random.h"
#include "vault/crdt/access.h"
#include "vault/crdt/codec.h"

namespace korvane::vault::crdt {

using detail::Change;
using detail::DocState;
using Lock = std::lock_guard<std::mutex>;

namespace {

std::shared_ptr<DocState> fresh_state() {
  auto s = std::make_shared<DocState>();
  s->peer = crypto::random_u64();
  return s;
}

// Copies the container and key tables (not their content), so indices agree.
void copy_tables(const DocState& from, DocState& to) {
  to.key_names = from.key_names;
  to.key_ids = from.key_ids;
  to.containers.reserve(from.containers.size());
  for (auto& c : from.containers) {
    detail::Container e;
    e.parent = c.parent;
    e.key = c.key;
    e.tag = c.tag;
    e.depth = c.depth;
    // push_back reproduces the old indices only because the target has no containers yet. Entries,
    // live counts, runs and pool stay at their defaults: fork copies them in afterwards, fork_at
    // rebuilds them by replaying changes.
    to.containers.push_back(std::move(e));
  }
  to.container_ids = from.container_ids;
  to.roots = from.roots;
}

// Reads without locking, so callers must already hold mu, which is not recursive. Slots without a
// change are skipped, and sorting makes the result independent of slot order.
std::vector<IdSpan> held_spans(const DocState& s) {
  std::vector<IdSpan> out;
  for (auto& c : s.held)
    if (c) out.push_back({c->peer, c->start, c->end});
  std::sort(out.begin(), out.end());
  return out;
}

// Walks dependencies back from the frontier to the exclusive counter end each peer must reach.
// With changes [0,5) and [5,8) of one peer, frontier counter 6 gives end 7 and queues the deps of
// both changes; meeting counter 3 of that peer later adds nothing.
CrdtResult<VersionVector> closure(const DocState& s, const Frontiers& f) {
  VersionVector t;
  std::vector<OpId> stack;
  for (auto& id : f.ids()) {
    if (!s.vv.includes(id))
      return std::unexpected(CrdtError{CrdtErrc::UnknownFrontier, "frontier names an unknown operation"});
    stack.push_back(id);
  }
  while (!stack.empty()) {
    OpId id = stack.back();
    stack.pop_back();
    Counter have = t.get(id.peer);
    if (have > id.counter) continue;
    // Raised before the dependencies are queued, so shared history is walked once. `have` keeps
    // the old end, which limits the scan below to changes not covered yet.
    t.set(id.peer, id.counter + 1);
    auto pit = s.by_peer.find(id.peer);
    if (pit == s.by_peer.end()) continue;
    const auto& pos = pit->second;
    auto it = std::partition_point(pos.begin(), pos.end(), [&](std::uint32_t p) { return s.log[p].end <= have; });
    for (; it != pos.end() && s.log[*it].start <= id.counter; ++it)
      for (auto& d : s.log[*it].deps) stack.push_back(d);
  }
  return t;
}

}  // namespace

Doc::Doc() : state_(fresh_state()) {}

CrdtResult<Doc> Doc::from_bytes(std::span<const std::uint8_t> bytes) {
  Doc d;
  TRY(d.import(bytes));
  return d;
}

PeerId Doc::peer() const {
  Lock l(state_->mu);
  return state_->peer;
}

Map Doc::root(std::string_view name) const {
  Lock l(state_->mu);
  return Map(state_, state_->root(name));
}

std::vector<std::string> Doc::root_names() const {
  Lock l(state_->mu);
  std::vector<std::string> out;
  // Roots are keyed by (name, kind), so one name with two kinds gives neighbouring entries;
  // comparing with the last name is enough to drop the repeat.
  for (auto& [k, idx] : state_->roots)
    if (out.empty() || out.back() != k.first) out.push_back(k.first);
  return out;
}

ValueMap Doc::root_value() const {
  Lock l(state_->mu);
  ValueMap out;
  for (auto& [k, idx] : state_->roots)
    out.emplace(k.first, ContainerRef{kind_from_tag(k.second), detail::container_id_text(*state_, idx)});
  return out;
}

void Doc::commit() {
  Lock l(state_->mu);
  detail::commit_txn(*state_);
}

std::size_t Doc::pending_ops() const {
  Lock l(state_->mu);
  auto& t = state_->txn;
  return t ? static_cast<std::size_t>(t->end - t->start) : 0;
}

VersionVector Doc::version_vector() const {
  Lock l(state_->mu);
  return state_->vv;
}

Frontiers Doc::frontiers() const {
  Lock l(state_->mu);
  return Frontiers(state_->heads);
}

std::vector<std::uint8_t> Doc::export_snapshot() const {
  Lock l(state_->mu);
  // Pending edits sit in txn, not in the log, so they must be committed before the log is read.
  detail::commit_txn(*state_);
  std::vector<const Change*> all;
  all.reserve(state_->log.size());
  for (auto& c : state_->log) all.push_back(&c);
  return detail::encode(*state_, all, true);
}

std::vector<std::uint8_t> Doc::export_updates(const VersionVector& since) const {
  Lock l(state_->mu);
  DocState& s = *state_;
  detail::commit_txn(s);
  std::vector<std::uint32_t> picked;
  for (auto& [peer, end] : s.vv.entries()) {
    Counter have = since.get(peer);
    if (have >= end) continue;
    const auto& pos = s.by_peer[peer];
    auto it = std::partition_point(pos.begin(), pos.end(), [&](std::uint32_t p) { return s.log[p].end <= have; });
    picked.insert(picked.end(), it, pos.end());
  }
  // Picking went peer by peer; sorting log positions restores the applied order, in which
  // dependencies come before the changes that need them.
  std::sort(picked.begin(), picked.end());
  std::deque<Change> cut;  // changes that `since` covers in part
  std::vector<const Change*> list;
  for (auto p : picked) {
    const Change& c = s.log[p];
    Counter have = since.get(c.peer);
    if (have > c.start) {
      // With `since` at 14, a change [10,20) is sent as [14,20). The deque keeps earlier elements
      // in place on push_back, so pointers already in the list stay valid.
      cut.push_back(detail::slice_change(c, have, c.end));
      list.push_back(&cut.back());
    } else {
      list.push_back(&c);
    }
  }
  return detail::encode(s, list, false);
}

CrdtResult<ImportStatus> Doc::import(std::span<const std::uint8_t> bytes) {
  // Decoding comes before the lock and any change to the state, so malformed bytes return here
  // with even the open transaction left uncommitted.
  auto decoded = TRY(detail::decode(bytes));
  Lock l(state_->mu);
  DocState& s = *state_;
  detail::commit_txn(s);
  auto& d = decoded;
  std::vector<std::uint32_t> keys(d.keys.size()), conts(d.containers.size());
  // A child written by a change may not be in the table (an empty one is not),
  // so room is made for those too: the table grows once, not while applying.
  std::size_t children = 0;
  for (auto& c : d.changes)
    for (auto& op : c.ops)
      if (auto* ms = std::get_if<detail::MapSetOp>(&op.body); ms && ms->val.tag == detail::EntryVal::Tag::Child)
        ++children;
  // Grow geometrically: a journal replay imports many small pieces.
  std::size_t need = s.containers.size() + d.containers.size() + children;
  if (need > s.containers.capacity()) s.containers.reserve(std::max(need, 2 * s.containers.capacity()));
  s.container_ids.reserve(need);
  if (d.keys.size() > 64) s.key_ids.reserve(s.key_names.size() + d.keys.size());
  for (std::size_t i = 0; i < d.keys.size(); ++i) keys[i] = s.intern_key(std::move(d.keys[i]));
  for (std::size_t i = 0; i < d.containers.size(); ++i) {
    auto& c = d.containers[i];
    // conts[c.parent] must be filled already, so the decoded table has to list parents before
    // children.
    conts[i] = s.container(c.parent == detail::kNoParent ? detail::kNoParent : conts[c.parent], keys[c.key], c.tag);
  }
  ImportStatus st;
  for (auto& c : d.changes) {
    for (auto& op : c.ops) {
      // Rewrites indices local to the bytes into this document's own. It has to precede holding
      // too, since a held change is applied later without these tables.
      op.container = conts[op.container];
      if (auto* ms = std::get_if<detail::MapSetOp>(&op.body)) ms->key = keys[ms->key];
    }
    Counter have = s.vv.get(c.peer);
    if (c.end <= have) continue;
    // Starting at or below `have` means no gap in the peer's counters. With `have` at 14, [10,20)
    // can apply from 14 on, while [16,20) is held until 14 and 15 arrive.
    if (c.start <= have && detail::change_ready(s, c, have)) {
      st.changes_applied += detail::apply_and_settle(s, std::move(c));
      continue;
    }
    detail::hold(s, std::move(c));
  }
  st.pending = held_spans(s);
  return st;
}

std::vector<IdSpan> Doc::pending_changes() const {
  Lock l(state_->mu);
  return held_spans(*state_);
}

CrdtResult<Doc> Doc::fork_at(const Frontiers& f) const {
  Lock l(state_->mu);
  DocState& s = *state_;
  detail::commit_txn(s);
  auto t = TRY(closure(s, f));
  // Compacted changes have lost overwritten writes, so a state that takes in only part of them
  // cannot be rebuilt.
  if (!t.covers(s.compacted))
    return std::unexpected(CrdtError{CrdtErrc::HistoryCompacted, "history before these frontiers was compacted"});
  auto ns = fresh_state();
  copy_tables(s, *ns);
  for (auto& c : s.log) {
    Counter limit = t.get(c.peer);
    if (c.start >= limit) continue;
    // Log order is causal, so each change finds its dependencies applied. With limit 7, a change
    // [5,8) is cut to [5,7).
    detail::apply_change(*ns, c.end <= limit ? c : detail::slice_change(c, c.start, limit));
  }
  return Doc(std::move(ns));
}

Doc Doc::fork() const {
  Lock l(state_->mu);
  DocState& s = *state_;
  detail::commit_txn(s);
  auto ns = fresh_state();
  copy_tables(s, *ns);
  for (std::size_t i = 0; i < s.containers.size(); ++i) {
    // Keys are views: the copy views the new document's own names (same ids).
    auto& to = ns->containers[i].entries;
    for (auto& [k, e] : s.containers[i].entries)
      to.emplace_hint(to.end(), ns->key_names[s.key_ids.find(k)->second], e);
    ns->containers[i].live = s.containers[i].live;
    ns->containers[i].runs = s.containers[i].runs;
    ns->containers[i].pool = s.containers[i].pool;
  }
  // Text runs name their peers by index into this table.
  ns->peers = s.peers;
  ns->peer_index = s.peer_index;
  ns->vv = s.vv;
  ns->heads = s.heads;
  ns->max_lamport = s.max_lamport;
  // The positions in by_peer and the container indices inside the ops stay valid because log order
  // and tables are the same in both documents.
  ns->log = s.log;
  ns->by_peer = s.by_peer;
  ns->compacted = s.compacted;
  for (auto& h : s.held)
    if (h) detail::hold(*ns, *h);
  return Doc(std::move(ns));
}

}  // namespace korvane::vault::crdt
