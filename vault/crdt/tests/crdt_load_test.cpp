// Loading saved bytes gives back the document that was saved: whatever order
// its keys were written in, as one large change or many small ones, into an
// empty document or one that already holds part of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;

namespace {

// Every map's content, live size and key list, depth first.
void walk(const Map& m, const std::string& path, std::string& out) {
  auto keys = m.keys();
  out += path + " size=" + std::to_string(m.size()) + " keys=" + std::to_string(keys.size()) + "\n";
  for (auto& k : keys) {
    auto e = m.get(k);
    if (e.is_value()) out += path + "/" + k + "=" + deep_json(m).at(k).dump() + "\n";
    else if (auto c = m.get_map(k)) walk(*c, path + "/" + k, out);
    else if (auto t = m.get_text(k)) out += path + "/" + k + "~" + t->to_string() + "\n";
  }
}

std::string state(const Doc& d) {
  std::string out;
  for (auto& name : d.root_names()) walk(d.root(name), name, out);
  return out;
}

std::vector<std::string> keys_in(const std::string& order, int n) {
  std::vector<std::string> k;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%04d", i);
    k.push_back(buf);
  }
  if (order == "descending") std::reverse(k.begin(), k.end());
  if (order == "shuffled") std::shuffle(k.begin(), k.end(), std::mt19937(7));
  return k;
}

// A map of records written in `order`; `per_commit` writes per change.
void records(Doc& d, const std::string& order, int n, int per_commit) {
  auto root = d.root("hosts");
  int w = 0;
  for (auto& k : keys_in(order, n)) {
    auto h = *root.child_map(k);
    ASSERT_TRUE(h.set("name", "record " + k));
    ASSERT_TRUE(h.set("address", k + ".example.org"));
    ASSERT_TRUE(h.child_map("params")->set("user", "admin"));
    (void)h.child_map("tag_ids");  // an empty child
    if (++w % per_commit == 0) d.commit();
  }
  d.commit();
}

// Rewrites, removes and kind changes over the records: the last write of a
// key must win over the ones before it, in the same change or not.
void rewrites(Doc& d, const std::string& order, int n, int per_commit) {
  auto root = d.root("hosts");
  int w = 0;
  for (auto& k : keys_in(order, n)) {
    int i = std::stoi(k.substr(1));
    auto h = *root.child_map(k);
    ASSERT_TRUE(h.set("name", "first"));
    ASSERT_TRUE(h.set("name", "second " + k));
    if (i % 5 == 0) {
      ASSERT_TRUE(h.set("params", "plain over a child"));
    }
    if (i % 7 == 0) {
      ASSERT_TRUE(h.remove("address"));
      ASSERT_TRUE(h.child_text("address")->update("now a text " + k));
    }
    if (i % 3 == 0) {
      ASSERT_TRUE(root.remove(k));
      if (i % 2 == 0) {
        ASSERT_TRUE(root.child_map(k)->set("again", true));  // re-created after its remove
      }
    }
    if (++w % per_commit == 0) d.commit();
  }
  d.commit();
}

}  // namespace

TEST(CrdtLoad, SavedBytesLoadToTheSavedDocument) {
  using Fill = std::function<void(Doc&, const std::string&, int, int)>;
  struct Case {
    const char* what;
    Fill first;
    Fill then;  // may be empty
  };
  const Case cases[] = {
      {"records", records, nullptr},
      {"records then rewrites", records, rewrites},
      {"rewrites alone", rewrites, nullptr},
  };
  for (auto& c : cases)
    for (std::string order : {"ascending", "descending", "shuffled"})
      for (int per_commit : {1, 400}) {
        SCOPED_TRACE(std::string(c.what) + ", " + order + ", " + std::to_string(per_commit) + " per change");
        Doc src;
        c.first(src, order, 120, per_commit);
        auto first_snap = src.export_snapshot();
        if (c.then) c.then(src, order == "ascending" ? "descending" : "ascending", 120, per_commit);
        const std::string want = state(src);
        auto snap = src.export_snapshot();
        auto updates = src.export_updates({});

        auto from_snap = Doc::from_bytes(snap);
        ASSERT_TRUE(from_snap);
        EXPECT_EQ(state(*from_snap), want);
        EXPECT_EQ(from_snap->version_vector(), src.version_vector());
        // Saved again, the loaded document gives the same bytes.
        EXPECT_EQ(from_snap->export_snapshot(), snap);

        auto from_updates = Doc::from_bytes(updates);
        ASSERT_TRUE(from_updates);
        EXPECT_EQ(state(*from_updates), want);

        // Into a document that holds the first part already (its keys exist).
        for (auto* bytes : {&snap, &updates}) {
          auto part = Doc::from_bytes(first_snap);
          ASSERT_TRUE(part);
          ASSERT_TRUE(part->import(*bytes));
          EXPECT_EQ(state(*part), want);
        }
      }
}

TEST(CrdtLoad, AForkOutlivesTheDocumentItCameFrom) {
  // Map keys refer to their document's key names: a fork must hold its own.
  std::optional<Doc> fork;
  std::string want;
  {
    auto src = Doc::from_bytes([] {
      Doc d;
      records(d, "shuffled", 50, 7);
      rewrites(d, "descending", 50, 7);
      return d.export_snapshot();
    }());
    ASSERT_TRUE(src);
    want = state(*src);
    fork = src->fork();
  }
  EXPECT_EQ(state(*fork), want);
  auto root = fork->root("hosts");
  ASSERT_TRUE(root.child_map("k0001")->set("name", "after"));
  ASSERT_TRUE(root.child_map("a new key past the short size")->set("x", 1));
  fork->commit();
  auto again = Doc::from_bytes(fork->export_snapshot());
  ASSERT_TRUE(again);
  EXPECT_EQ(state(*again), state(*fork));
  EXPECT_EQ(again->root("hosts").get_map("k0001")->get("name").value, Value("after"));
}
