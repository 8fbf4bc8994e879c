// Snapshots, updates since a version, pending dependencies, fork, re-created
// children and refusal of malformed bytes.
#include <gtest/gtest.h>

#include <random>

#include "vault/crdt/access.h"
#include "vault/crdt/document.h"
#include "vault/crdt/json.h"
#include "vault/crdt/written.h"

using namespace korvane::vault::crdt;

namespace {

std::string dump(const Doc& d) {
  std::string out;
  for (auto& name : d.root_names()) out += name + "=" + deep_json(d.root(name)).dump() + "\n";
  return out;
}

void write_host(Doc& d, const std::string& id, int i) {
  auto h = *d.root("hosts").child_map(id);
  ASSERT_TRUE(h.set("name", "host" + std::to_string(i)));
  ASSERT_TRUE(h.set("port", std::int64_t{22 + i}));
  ASSERT_TRUE(h.child_text("notes")->update("note " + std::to_string(i)));
  ASSERT_TRUE(h.child_map("params")->set("user", "u" + std::to_string(i % 3)));
  d.commit();
}

}  // namespace

TEST(CrdtHistory, SnapshotRoundTripAndDeterminism) {
  Doc d;
  for (int i = 0; i < 30; ++i) write_host(d, "h" + std::to_string(i % 7), i);
  ASSERT_TRUE(d.root("hosts").remove("h3"));
  ASSERT_TRUE(d.root("meta").set("schema", 1));
  auto snap = d.export_snapshot();
  EXPECT_EQ(snap, d.export_snapshot());  // deterministic
  auto e = Doc::from_bytes(snap);
  ASSERT_TRUE(e);
  EXPECT_EQ(dump(*e), dump(d));
  EXPECT_EQ(e->version_vector(), d.version_vector());
  EXPECT_EQ(e->frontiers(), d.frontiers());
  EXPECT_EQ(e->root("hosts").keys(), d.root("hosts").keys());
  // A snapshot of the re-read document decodes to the same document again, and
  // compaction left out the overwritten values.
  auto e2 = Doc::from_bytes(e->export_snapshot());
  ASSERT_TRUE(e2);
  EXPECT_EQ(dump(*e2), dump(d));
  EXPECT_LT(snap.size(), d.export_updates({}).size());
  // Importing a snapshot into a document that already holds part of it.
  Doc part;
  ASSERT_TRUE(part.import(d.export_updates({})));
  ASSERT_TRUE(part.import(snap));
  EXPECT_EQ(dump(part), dump(d));
}

TEST(CrdtHistory, UpdatesSinceCarryExactlyWhatIsMissing) {
  Doc a;
  for (int i = 0; i < 10; ++i) write_host(a, "h" + std::to_string(i), i);
  Doc b = *Doc::from_bytes(a.export_snapshot());
  auto vv = a.version_vector();
  // Nothing is missing: the export holds no change.
  auto none = b.import(a.export_updates(vv));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->changes_applied, 0u);
  for (int i = 0; i < 3; ++i) write_host(a, "h" + std::to_string(i), 100 + i);
  auto upd = a.export_updates(vv);
  // The updates alone cannot apply to an empty document: they need what vv covers.
  Doc fresh;
  auto st = fresh.import(upd);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->changes_applied, 0u);
  EXPECT_TRUE(st->has_pending());
  EXPECT_TRUE(deep_json(fresh.root("hosts")).empty());
  // At vv they apply fully.
  auto st2 = b.import(upd);
  ASSERT_TRUE(st2);
  EXPECT_EQ(st2->changes_applied, 3u);
  EXPECT_FALSE(st2->has_pending());
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(b.version_vector(), a.version_vector());
  // A version covering part of one change gets the rest of it.
  VersionVector mid = vv;
  mid.set(a.peer(), vv.get(a.peer()) + 2);
  Doc c = *a.fork_at(Frontiers({OpId{a.peer(), mid.get(a.peer()) - 1}}));
  EXPECT_EQ(c.version_vector(), mid);
  ASSERT_TRUE(c.import(a.export_updates(mid)));
  EXPECT_EQ(dump(c), dump(a));
}

TEST(CrdtHistory, PendingDependenciesAreHeldThenApplied) {
  Doc a;
  write_host(a, "h1", 1);
  auto v1 = a.version_vector();
  write_host(a, "h1", 2);
  auto v2 = a.version_vector();
  write_host(a, "h2", 3);
  // Deliver the last piece first, then the middle, then the beginning.
  Doc b;
  auto p3 = b.import(a.export_updates(v2));
  ASSERT_TRUE(p3);
  EXPECT_TRUE(p3->has_pending());
  ASSERT_EQ(p3->pending.size(), 1u);
  EXPECT_EQ(p3->pending[0].peer, a.peer());
  EXPECT_EQ(p3->pending[0].start, v2.get(a.peer()));
  EXPECT_EQ(b.root("hosts").size(), 0u);
  EXPECT_TRUE(b.version_vector().empty());
  Doc upto2 = *a.fork_at(Frontiers({OpId{a.peer(), v2.get(a.peer()) - 1}}));
  auto mid = b.import(upto2.export_updates(v1));
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->pending.size(), 2u);
  EXPECT_EQ(mid->changes_applied, 0u);
  Doc upto1 = *a.fork_at(Frontiers({OpId{a.peer(), v1.get(a.peer()) - 1}}));
  auto all = b.import(upto1.export_updates({}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->changes_applied, 3u);
  EXPECT_FALSE(all->has_pending());
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(b.version_vector(), a.version_vector());
}

TEST(CrdtHistory, ForkHoldsExactlyAPastState) {
  Doc d;
  write_host(d, "h1", 1);
  auto f1 = d.frontiers();
  auto state1 = dump(d);
  auto vv1 = d.version_vector();
  write_host(d, "h1", 2);
  ASSERT_TRUE(d.root("hosts").remove("h1"));
  ASSERT_TRUE(d.root("settings").set("x", 1));  // pending, committed by the fork
  auto f = d.fork_at(f1);
  ASSERT_TRUE(f);
  EXPECT_EQ(dump(*f), state1 + "settings={}\n");
  EXPECT_EQ(f->version_vector(), vv1);
  EXPECT_NE(f->peer(), d.peer());
  // The fork goes on with its own peer: its counters never collide with the dropped change.
  ASSERT_TRUE(f->root("hosts").child_map("h1")->set("name", "after rollback"));
  f->commit();
  EXPECT_EQ(f->version_vector().get(d.peer()), vv1.get(d.peer()));
  Doc merged = d.fork();
  ASSERT_TRUE(merged.import(f->export_updates({})));
  EXPECT_FALSE(merged.pending_changes().size());
  // Unknown frontiers are refused.
  EXPECT_EQ(d.fork_at(Frontiers({OpId{12345, 0}})).error().code, CrdtErrc::UnknownFrontier);
  // A document read from a snapshot forks at its own frontiers, not before them.
  Doc s = *Doc::from_bytes(d.export_snapshot());
  auto sf = s.frontiers();
  ASSERT_TRUE(s.root("meta").set("v", 2));
  s.commit();
  auto back = s.fork_at(sf);
  ASSERT_TRUE(back);
  EXPECT_EQ(deep_json(back->root("hosts")), deep_json(d.root("hosts")));
  EXPECT_EQ(deep_json(back->root("settings")), deep_json(d.root("settings")));
  EXPECT_EQ(back->root("meta").size(), 0u);
  EXPECT_EQ(s.fork_at(f1).error().code, CrdtErrc::HistoryCompacted);
  // The empty frontiers fork an empty document.
  EXPECT_EQ(d.fork_at(Frontiers{})->version_vector(), VersionVector{});
}

TEST(CrdtHistory, RecreatedChildStartsEmpty) {
  Doc d;
  auto access = d.root("access");
  auto pw = *access.child_map("password");
  ASSERT_TRUE(pw.set("key_version", 1));
  ASSERT_TRUE(pw.set("salt", "s1"));
  ASSERT_TRUE(pw.child_map("kdf")->set("m", 1));
  d.commit();
  ASSERT_TRUE(access.remove("password"));
  d.commit();
  EXPECT_TRUE(access.get("password").absent());
  EXPECT_TRUE(pw.detached());
  EXPECT_EQ(pw.set("x", 1).error().code, CrdtErrc::Detached);
  auto again = *access.child_map("password");
  EXPECT_EQ(again.size(), 0u);
  EXPECT_TRUE(again.get("salt").absent());
  ASSERT_TRUE(again.set("key_version", 1));
  d.commit();
  EXPECT_EQ(deep_json(access).dump(), R"({"password":{"key_version":1}})");
  // The old handle names the same container and sees the new content.
  EXPECT_FALSE(pw.detached());
  EXPECT_EQ(pw.keys(), std::vector<std::string>{"key_version"});
  // Survives snapshot and merge.
  auto e = *Doc::from_bytes(d.export_snapshot());
  EXPECT_EQ(deep_json(e.root("access")).dump(), R"({"password":{"key_version":1}})");
  auto u = *Doc::from_bytes(d.export_updates({}));
  EXPECT_EQ(deep_json(u.root("access")).dump(), R"({"password":{"key_version":1}})");
  // A plain value over a child, then the child again: also empty.
  ASSERT_TRUE(again.set("salt", "s2"));
  ASSERT_TRUE(access.set("password", "plain"));
  EXPECT_EQ(access.child_map("password").error().code, CrdtErrc::KindMismatch);
  ASSERT_TRUE(access.remove("password"));
  EXPECT_EQ(access.child_map("password")->size(), 0u);
}

TEST(CrdtHistory, RemoveAgainstConcurrentEdit) {
  // Whatever the order, both replicas agree: the higher stamp decides.
  for (int trial = 0; trial < 10; ++trial) {
    Doc base;
    ASSERT_TRUE(base.root("access").child_map("password")->set("a", 1));
    base.commit();
    Doc x = *Doc::from_bytes(base.export_snapshot()), y = *Doc::from_bytes(base.export_snapshot());
    ASSERT_TRUE(x.root("access").remove("password"));
    x.commit();
    ASSERT_TRUE(y.root("access").child_map("password")->set("b", 2));
    y.commit();
    ASSERT_TRUE(x.import(y.export_updates(x.version_vector())));
    ASSERT_TRUE(y.import(x.export_updates(y.version_vector())));
    EXPECT_EQ(dump(x), dump(y));
    // The edit did not write the key "password", so the remove holds.
    EXPECT_TRUE(deep_json(x.root("access")).empty());
    // Re-created, the child shows the concurrent edit only when it outranks the
    // remove: same Lamport value, so the peer order decides.
    ASSERT_TRUE(x.root("access").child_map("password"));
    x.commit();
    ASSERT_TRUE(y.import(x.export_updates(y.version_vector())));
    std::string want = y.peer() > x.peer() ? R"({"password":{"b":2}})" : R"({"password":{}})";
    EXPECT_EQ(deep_json(x.root("access")).dump(), want);
    EXPECT_EQ(deep_json(y.root("access")).dump(), want);
  }
}

TEST(CrdtHistory, MalformedBytesAreRefused) {
  Doc d;
  write_host(d, "h1", 1);
  write_host(d, "h2", 2);
  auto snap = d.export_snapshot();
  Doc target;
  write_host(target, "mine", 9);
  auto before = dump(target);
  auto vv = target.version_vector();
  for (std::size_t n = 0; n < snap.size(); ++n) {
    std::vector<std::uint8_t> cut(snap.begin(), snap.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = target.import(cut);
    EXPECT_FALSE(r) << "prefix " << n;
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    auto bad = snap;
    bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    (void)target.import(bad);  // may decode as something else; must not crash
  }
  Doc clean;
  write_host(clean, "mine", 9);
  auto fresh = clean.import(std::vector<std::uint8_t>{'K', 'V', 'C', 'D', 2, 1});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().code, CrdtErrc::UnsupportedVersion);
  auto junk = clean.import(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().code, CrdtErrc::Malformed);
  EXPECT_EQ(dump(clean), before);
  (void)vv;
}

TEST(CrdtHistory, UnknownContainerKindsDecodeAsUnknown) {
  Doc d;
  ASSERT_TRUE(d.root("hosts").child_map("future")->set("x", 1));
  d.commit();
  // Turn the child into a kind this version does not know (tag 42).
  auto& s = DocAccess::state(d);
  for (auto& c : s.log)
    for (auto& op : c.ops)
      if (auto* ms = std::get_if<detail::MapSetOp>(&op.body))
        if (ms->val.tag == detail::EntryVal::Tag::Child) ms->val.child_tag = 42;
  for (auto& c : s.containers)
    if (c.parent != detail::kNoParent) c.tag = 42;
  auto e = Doc::from_bytes(d.export_updates({}));
  ASSERT_TRUE(e);
  auto entry = e->root("hosts").get("future");
  ASSERT_TRUE(entry.is_container());
  EXPECT_EQ(entry.container_kind, ContainerKind::Unknown);
  EXPECT_EQ(e->root("hosts").child_map("future").error().code, CrdtErrc::KindMismatch);
  auto j = deep_json(e->root("hosts"));
  EXPECT_TRUE(j["future"].is_string());
  // It passes on unchanged.
  auto again = Doc::from_bytes(e->export_snapshot());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->root("hosts").get("future").container_kind, ContainerKind::Unknown);
}

TEST(CrdtHistory, ChangesArrivingInReverseAllApplyAtTheEnd) {
  // Two peers whose changes depend on each other in a chain; every change
  // travels alone, and they arrive last first.
  Doc a, b;
  std::vector<std::vector<std::uint8_t>> pieces;
  for (int i = 0; i < 60; ++i) {
    Doc& d = i % 2 ? b : a;
    Doc& o = i % 2 ? a : b;
    auto before = d.version_vector();
    auto t = *d.root("r").child_text("t");
    ASSERT_TRUE(t.update(t.to_string() + static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(d.root("r").set("k" + std::to_string(i % 5), i));
    d.commit();
    pieces.push_back(d.export_updates(before));
    ASSERT_TRUE(o.import(pieces.back()));
  }
  Doc c;
  for (std::size_t i = pieces.size(); i-- > 1;) {
    auto st = c.import(pieces[i]);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->changes_applied, 0u);
  }
  EXPECT_EQ(c.pending_changes().size(), pieces.size() - 1);
  auto st = c.import(pieces[0]);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->changes_applied, pieces.size());
  EXPECT_TRUE(c.pending_changes().empty());
  EXPECT_EQ(dump(c), dump(a));
  EXPECT_EQ(c.version_vector(), a.version_vector());
  EXPECT_EQ(dump(*Doc::from_bytes(c.export_snapshot())), dump(a));
}

TEST(CrdtHistory, ForkInsideAChangeAndAtConcurrentHeads) {
  Doc d;
  auto t = *d.root("r").child_text("t");
  ASSERT_TRUE(t.update("h\xc3\xa9llo"));  // one insertion of five code points
  d.commit();
  auto start = d.version_vector().get(d.peer()) - 5;
  auto f = d.fork_at(Frontiers({OpId{d.peer(), start + 2}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->root("r").get_text("t")->to_string(), "h\xc3\xa9l");
  ASSERT_TRUE(f->import(d.export_updates(f->version_vector())));
  EXPECT_EQ(f->root("r").get_text("t")->to_string(), "h\xc3\xa9llo");

  // Two concurrent heads after a merge; forking at them keeps everything.
  Doc a = *Doc::from_bytes(d.export_snapshot()), b = *Doc::from_bytes(d.export_snapshot());
  ASSERT_TRUE(a.root("r").set("a", 1));
  ASSERT_TRUE(b.root("r").set("b", 2));
  a.commit();
  b.commit();
  ASSERT_TRUE(a.import(b.export_updates(a.version_vector())));
  EXPECT_EQ(a.frontiers().size(), 2u);
  auto g = a.fork_at(a.frontiers());
  ASSERT_TRUE(g);
  EXPECT_EQ(dump(*g), dump(a));
  // A new commit on top depends on both heads.
  ASSERT_TRUE(a.root("r").set("c", 3));
  a.commit();
  EXPECT_EQ(a.frontiers().size(), 1u);
}

// Where the changes a version misses wrote: each root's entries, whether the
// write was at the entry or below it, from this peer or another one imported.
TEST(CrdtHistory, WrittenSinceNamesTheEntriesEachRootsChangesReached) {
  Doc a;
  for (int i = 0; i < 5; ++i) write_host(a, "h" + std::to_string(i), i);
  const auto vv = a.version_vector();
  EXPECT_EQ(written_since(a, vv), Written{});
  ASSERT_TRUE(a.root("hosts").get_map("h1")->get_map("params")->set("user", "root"));
  ASSERT_TRUE(a.root("hosts").get_map("h2")->get_text("notes")->insert(0, "x"));
  ASSERT_TRUE(a.root("hosts").remove("h3"));
  ASSERT_TRUE(a.root("meta").set("schema", 2));
  a.commit();
  EXPECT_EQ(written_since(a, vv), (Written{{"hosts", {"h1", "h2", "h3"}}, {"meta", {"schema"}}}));
  // Pending edits count: reading commits them.
  const auto vv2 = a.version_vector();
  ASSERT_TRUE(a.root("tombstones").set("h3", "deleted"));
  EXPECT_EQ(written_since(a, vv2), (Written{{"tombstones", {"h3"}}}));

  // Another peer's change, imported.
  Doc b = a.fork();
  const auto before = b.version_vector();
  write_host(a, "h4", 40);
  ASSERT_TRUE(b.import(a.export_updates(before)));
  EXPECT_EQ(written_since(b, before), (Written{{"hosts", {"h4"}}}));
  // Nothing known: all of it, from the start.
  auto all = written_since(b, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("hosts"), (std::set<std::string>{"h0", "h1", "h2", "h3", "h4"}));

  // A snapshot drops overwritten writes: what its changes wrote is not all known.
  auto compacted = Doc::from_bytes(a.export_snapshot());
  ASSERT_TRUE(compacted);
  EXPECT_EQ(written_since(*compacted, {}), std::nullopt);
  EXPECT_EQ(written_since(*compacted, compacted->version_vector()), Written{});
}
