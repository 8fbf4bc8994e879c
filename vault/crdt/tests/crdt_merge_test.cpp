// Replicas that edit apart and exchange updates converge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;

namespace {

using Bytes8 = std::vector<std::uint8_t>;
// Both state checks below loop over these names, and random_edit writes under these three roots. A
// root added there but not here could differ between replicas without failing a test.
const char* kRoots[] = {"hosts", "access", "settings"};

std::string dump(const Doc& d) {
  std::string out;
  for (auto* r : kRoots) out += std::string(r) + "=" + deep_json(d.root(r)).dump() + "\n";
  return out;
}

// The child maps of a root are listed right after it, one level deep, so params is not covered
// here. Vectors compare in order, so replicas must agree on the order of keys() as well as on the
// keys.
std::vector<std::vector<std::string>> key_lists(const Doc& d) {
  std::vector<std::vector<std::string>> out;
  for (auto* r : kRoots) {
    Map m = d.root(r);
    out.push_back(m.keys());
    for (auto& k : m.keys()) {
      auto e = m.get(k);
      // child_map makes a child where there is none, so the kind is checked first and this read
      // edits nothing.
      if (e.is_container() && e.container_kind == ContainerKind::Map) out.push_back(m.child_map(k)->keys());
    }
  }
  return out;
}

Value random_value(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The full 64 bits are kept, so negative and very large integers come up too.
    case 2: return static_cast<std::int64_t>(rng());
    case 3: return (rng() % 5 == 0) ? std::numeric_limits<double>::infinity() : static_cast<double>(rng() % 1000) / 7;
    // The zero in the middle and the 255, which no UTF-8 text contains, catch code that handles
    // bytes as a C string or as text.
    case 4: return Bytes{static_cast<std::uint8_t>(rng()), 0, 255};
    case 5: return List{static_cast<std::int64_t>(rng() % 10), "x"};
    case 6: return ValueMap{{"k", static_cast<std::int64_t>(rng() % 3)}};
    default: return std::string("s") + std::to_string(rng() % 100) + "\xc3\xa4";
  }
}

// Returns the whole new text, not an edit; the caller hands it to update, which has to work out
// the difference. Positions are byte offsets into the UTF-8 string.
std::string random_text_edit(std::mt19937_64& rng, const std::string& cur) {
  std::u32string u;
  for (unsigned char c : cur) u.push_back(c);  // byte-wise view is enough for ASCII-only edits below
  std::string s = cur;
  int what = static_cast<int>(rng() % 3);
  std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
  // Edit only at ASCII boundaries: the texts below contain one two-byte character, kept whole.
  while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xc0) == 0x80) --pos;
  // An empty text has nothing to erase, so it gets an insert whatever was drawn.
  if (what == 0 || s.empty()) {
    static const char* words[] = {"a", "bc", "def", "\xc3\xb6", " "};
    s.insert(pos, words[rng() % 5]);
  } else {
    std::size_t n = 1 + rng() % 3;
    // The end is clamped to the text, so a position at the very end erases nothing. It then moves
    // past continuation bytes: in "a\xc3\xb6" with pos 1 and n 1, end goes from 2 to 3 and both
    // bytes of the character are removed.
    std::size_t end = std::min(s.size(), pos + n);
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) ++end;
    s.erase(pos, end - pos);
  }
  return s;
}

// One random edit of the vault-like layout: hosts/<id>/{fields, params/, notes}, access/password.
void random_edit(Doc& d, std::mt19937_64& rng) {
  // With so few ids and fields, replicas often write the same key while apart, which is where
  // merging has conflicts to settle.
  static const char* ids[] = {"h0", "h1", "h2", "h3"};
  static const char* fields[] = {"name", "port", "user", "flag"};
  Map hosts = d.root("hosts");
  std::string id = ids[rng() % 4];
  // Nothing is committed here; run_session does that on its own schedule, so one change can hold
  // several edits. Whole-record removes (1 in 30) and plain values over a record (1 in 40) are
  // kept rare so that records live long enough to collect content.
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2: {
      auto h = hosts.child_map(id);
      if (h) (void)h->set(fields[rng() % 4], random_value(rng));
      break;
    }
    case 3: {
      auto h = hosts.child_map(id);
      if (!h) break;
      auto t = h->child_text("notes");
      if (t) (void)t->update(random_text_edit(rng, t->to_string()));
      break;
    }
    case 4: {
      auto h = hosts.child_map(id);
      if (!h) break;
      auto p = h->child_map("params");
      if (p) (void)p->set(fields[rng() % 4], random_value(rng));
      break;
    }
    case 5: {
      auto h = hosts.child_map(id);
      if (h) (void)h->remove(fields[rng() % 4]);
      break;
    }
    case 6:
      if (rng() % 3 == 0) (void)hosts.remove(id);
      break;
    case 7: {
      auto acc = d.root("access");
      if (rng() % 3 == 0) {
        (void)acc.remove("password");
      } else if (auto p = acc.child_map("password")) {
        (void)p->set("key_version", static_cast<std::int64_t>(rng() % 5));
      }
      break;
    }
    case 8:
      // A plain value where others may hold a child: a kind conflict resolved by the stamp.
      if (rng() % 4 == 0) (void)hosts.set(id, "plain");
      break;
    default:
      (void)d.root("settings").set(fields[rng() % 4], random_value(rng));
  }
}

// shipped starts empty, so the first update export covers the whole history. It records what was
// sent, not what arrived: pieces may still wait in an inbox.
struct Replica {
  Doc doc;
  VersionVector shipped;  // what this replica has already put on the wire
};

// Runs a random session of `n` replicas; pieces of updates travel shuffled,
// duplicated and split; then everyone meets everyone once more.
void run_session(std::uint64_t seed, int n) {
  // Every draw comes from this one generator, so adding or moving an rng() call changes all later
  // choices of a seed.
  std::mt19937_64 rng(seed);
  std::vector<Replica> reps(static_cast<std::size_t>(n));
  std::vector<std::vector<Bytes8>> inbox(static_cast<std::size_t>(n));
  for (int step = 0; step < 160; ++step) {
    auto& r = reps[rng() % reps.size()];
    random_edit(r.doc, rng);
    if (rng() % 3 == 0) r.doc.commit();
    if (rng() % 25 == 0) {
      // A restart: the device reads its saved snapshot (compacted history, new peer).
      auto again = Doc::from_bytes(r.doc.export_snapshot());
      ASSERT_TRUE(again);
      // There is no commit before this restart, so the snapshot must also carry edits of the
      // change still open.
      ASSERT_EQ(dump(*again), dump(r.doc));
      // shipped and the inbox stay as they were: the reloaded document goes on from the same
      // shipment point and still receives the waiting pieces.
      r.doc = *again;
    }
    if (rng() % 6 == 0) {
      // Ship what is new since the last shipment, in one piece, or as a snapshot.
      r.doc.commit();
      Bytes8 piece = rng() % 5 == 0 ? r.doc.export_snapshot() : r.doc.export_updates(r.shipped);
      // Taken after the commit and the export. Moved ahead of the export, it would make the update
      // piece leave out the very changes it should carry.
      r.shipped = r.doc.version_vector();
      for (std::size_t to = 0; to < reps.size(); ++to) {
        if (&reps[to] == &r) continue;
        inbox[to].push_back(piece);
        if (rng() % 4 == 0) inbox[to].push_back(piece);  // duplicated
      }
    }
    if (rng() % 7 == 0) {
      std::size_t to = rng() % reps.size();
      // A later piece can now come before one it builds on, and import must accept it all the
      // same. The pending_changes check at the end proves that nothing stayed waiting.
      std::shuffle(inbox[to].begin(), inbox[to].end(), rng);
      std::size_t take = inbox[to].empty() ? 0 : rng() % (inbox[to].size() + 1);
      for (std::size_t i = 0; i < take; ++i) ASSERT_TRUE(reps[to].doc.import(inbox[to][i]));
      inbox[to].erase(inbox[to].begin(), inbox[to].begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  for (std::size_t to = 0; to < reps.size(); ++to) {
    std::shuffle(inbox[to].begin(), inbox[to].end(), rng);
    for (auto& p : inbox[to]) ASSERT_TRUE(reps[to].doc.import(p));
  }
  // Everyone meets everyone: updates since the receiver's version.
  for (int round = 0; round < 2; ++round)
    for (auto& a : reps)
      for (auto& b : reps)
        if (&a != &b) {
          // The last steps may have left edits uncommitted, and no commit is made here, so the
          // export has to include them for the replicas to agree.
          ASSERT_TRUE(b.doc.import(a.doc.export_updates(b.doc.version_vector())));
        }
  auto want = dump(reps[0].doc);
  for (auto& r : reps) {
    EXPECT_TRUE(r.doc.pending_changes().empty()) << "seed " << seed;
    EXPECT_EQ(dump(r.doc), want) << "seed " << seed;
    EXPECT_EQ(r.doc.version_vector(), reps[0].doc.version_vector()) << "seed " << seed;
    EXPECT_EQ(key_lists(r.doc), key_lists(reps[0].doc)) << "seed " << seed;
    // A snapshot of the merged state reads back identically.
    auto again = Doc::from_bytes(r.doc.export_snapshot());
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(*again), want) << "seed " << seed;
    EXPECT_EQ(again->version_vector(), r.doc.version_vector());
  }
}

}  // namespace

TEST(CrdtMerge, TwoReplicasConverge) {
  // A failed ASSERT leaves run_session but not this loop, so the remaining seeds still run.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) run_session(seed, 2);
}

TEST(CrdtMerge, ThreeReplicasConverge) {
  for (std::uint64_t seed = 100; seed <= 130; ++seed) run_session(seed, 3);
}

TEST(CrdtMerge, ImportIsIdempotentAndCommutative) {
  Doc a, b, c;
  ASSERT_TRUE(a.root("hosts").child_map("h")->set("name", "a"));
  ASSERT_TRUE(b.root("hosts").child_map("h")->set("port", 22));
  ASSERT_TRUE(b.root("hosts").child_map("h")->child_text("notes")->update("xyz"));
  // An empty version vector asks for everything. Neither document has committed, so the export
  // must pick up the open edits.
  auto ua = a.export_updates({}), ub = b.export_updates({});
  Doc x, y;
  ASSERT_TRUE(x.import(ua));
  ASSERT_TRUE(x.import(ub));
  ASSERT_TRUE(x.import(ub));
  ASSERT_TRUE(y.import(ub));
  ASSERT_TRUE(y.import(ua));
  ASSERT_TRUE(y.import(ua));
  EXPECT_EQ(dump(x), dump(y));
  EXPECT_EQ(x.version_vector(), y.version_vector());
  // Concurrent creation of one record gives one map with both fields.
  EXPECT_EQ(deep_json(x.root("hosts")).dump(), R"({"h":{"name":"a","notes":"xyz","port":22}})");
  auto again = x.import(ua);
  ASSERT_TRUE(again);
  // A repeated import succeeds and reports zero changes, which is different from a failed one.
  EXPECT_EQ(again->changes_applied, 0u);
}

TEST(CrdtMerge, ChangeSetWinsAsAUnit) {
  // Either side may win, so the test names no winner and repeats the race.
  for (int trial = 0; trial < 20; ++trial) {
    Doc base;
    ASSERT_TRUE(base.root("hosts").child_map("h")->set("name", "base"));
    base.commit();
    Doc a = *Doc::from_bytes(base.export_snapshot());
    Doc b = *Doc::from_bytes(base.export_snapshot());
    auto ha = *a.root("hosts").child_map("h");
    auto hb = *b.root("hosts").child_map("h");
    // Both rewrite the whole record concurrently, in one commit each.
    for (auto* f : {"name", "user", "port"}) {
      ASSERT_TRUE(ha.set(f, std::string("A-") + f));
      ASSERT_TRUE(hb.set(f, std::string("B-") + f));
    }
    a.commit();
    b.commit();
    ASSERT_TRUE(a.import(b.export_updates(a.version_vector())));
    // Here b gets the full history, including the base and its own change, which must do no harm.
    ASSERT_TRUE(b.import(a.export_updates({})));
    auto j = deep_json(a.root("hosts"))["h"];
    EXPECT_EQ(j, deep_json(b.root("hosts"))["h"]);
    // If name ends as "A-name", the prefix is "A-", and user and port must be "A-user" and
    // "A-port". A mix of both sides fails.
    std::string winner = j["name"].get<std::string>().substr(0, 2);
    for (auto* f : {"name", "user", "port"}) EXPECT_EQ(j[f].get<std::string>(), winner + f);
  }
}

TEST(CrdtMerge, ConcurrentTypingMergesCharacterWise) {
  Doc base;
  ASSERT_TRUE(base.root("hosts").child_map("h")->child_text("notes")->update("hello world"));
  base.commit();
  auto snap = base.export_snapshot();
  Doc a = *Doc::from_bytes(snap), b = *Doc::from_bytes(snap);
  auto ta = *a.root("hosts").child_map("h")->child_text("notes");
  auto tb = *b.root("hosts").child_map("h")->child_text("notes");
  // Typed at the same place, in several commits each: runs stay whole.
  ASSERT_TRUE(ta.update("hello abc world"));
  a.commit();
  ASSERT_TRUE(ta.update("hello abcdef world"));
  a.commit();
  ASSERT_TRUE(tb.update("hello XYZ world!"));
  b.commit();
  ASSERT_TRUE(a.import(b.export_updates(a.version_vector())));
  ASSERT_TRUE(b.import(a.export_updates(b.version_vector())));
  // Both handles were taken before the imports and must show the merged text.
  EXPECT_EQ(ta.to_string(), tb.to_string());
  auto s = ta.to_string();
  EXPECT_NE(s.find("abcdef"), std::string::npos) << s;
  EXPECT_NE(s.find("XYZ"), std::string::npos) << s;
  // "hello world" has 11 characters, a adds 7 ("abcdef" and a space) and b adds 5 ("XYZ", a space
  // and "!"): 23, so nothing is lost or doubled.
  EXPECT_EQ(s.size(), 23u) << s;
  EXPECT_TRUE(s.starts_with("hello ") && s.ends_with(" world!")) << s;
  // A deletion concurrent with an insertion inside the deleted range keeps the insertion.
  ASSERT_TRUE(ta.update("hello"));
  // a deletes everything from offset 5 on, and b inserts at offset 7, inside that range. The two
  // underscores survive, right after "hello".
  ASSERT_TRUE(tb.update(s.substr(0, 7) + "__" + s.substr(7)));
  a.commit();
  b.commit();
  ASSERT_TRUE(a.import(b.export_updates(a.version_vector())));
  ASSERT_TRUE(b.import(a.export_updates(b.version_vector())));
  EXPECT_EQ(ta.to_string(), "hello__");
  EXPECT_EQ(tb.to_string(), "hello__");
}

TEST(CrdtMerge, RandomConcurrentTextEditsConverge) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(seed);
    std::vector<Doc> reps(3);
    for (int round = 0; round < 12; ++round) {
      for (auto& d : reps) {
        auto t = *d.root("r").child_text("t");
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
          auto target = random_text_edit(rng, t.to_string());
          ASSERT_TRUE(t.update(target));
          // Before any merge, update must give exactly the text asked for, multi-byte characters
          // included.
          ASSERT_EQ(t.to_string(), target);
          if (rng() % 2) d.commit();
        }
        d.commit();
      }
      // Partial exchange: a random pair only.
      auto& x = reps[rng() % 3];
      auto& y = reps[rng() % 3];
      // Both picks can land on the same replica; that round then has no exchange and the replicas
      // drift further apart.
      if (!x.same(y)) {
          ASSERT_TRUE(y.import(x.export_updates(y.version_vector())));
        }
    }
    for (int k = 0; k < 2; ++k)
      for (auto& x : reps)
        for (auto& y : reps)
          if (!x.same(y)) {
          ASSERT_TRUE(y.import(x.export_updates(y.version_vector())));
        }
    auto want = reps[0].root("r").child_text("t")->to_string();
    for (auto& d : reps) EXPECT_EQ(d.root("r").child_text("t")->to_string(), want) << "seed " << seed;
  }
}

TEST(CrdtMerge, DeleteAcrossManyRunsOfSeveralPeers) {
  Doc a, b;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    Doc& d = i % 2 ? b : a;
    Doc& o = i % 2 ? a : b;
    auto t = *d.root("r").child_text("t");
    std::string add = i % 2 ? "cd" : "ab";
    ASSERT_TRUE(t.update(t.to_string() + add));
    d.commit();
    // Each append reaches the other side before its turn, so the text grows as "abcdabcd" with the
    // peers alternating every two characters.
    ASSERT_TRUE(o.import(d.export_updates(o.version_vector())));
    want += add;
  }
  auto t = *a.root("r").get_text("t");
  ASSERT_EQ(t.to_string(), want);
  // One update removes the middle, which spans many runs of both peers.
  std::string cut = want.substr(0, 3) + want.substr(want.size() - 3);
  ASSERT_TRUE(t.update(cut));
  // Checked before the commit: the delete must be one op, not one for each run it crosses.
  EXPECT_EQ(a.pending_ops(), 1u);
  EXPECT_EQ(t.to_string(), cut);
  a.commit();
  ASSERT_TRUE(b.import(a.export_updates(b.version_vector())));
  EXPECT_EQ(b.root("r").get_text("t")->to_string(), cut);
  EXPECT_EQ(Doc::from_bytes(a.export_snapshot())->root("r").get_text("t")->to_string(), cut);
}
