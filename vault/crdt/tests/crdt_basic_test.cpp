/*
 * Exercises the document through its public handles: map entries, plain values, text edits,
 * versions, the JSON view and use from several threads. Edits go through a Map or Text handle
 * taken from a Doc; they can be read at once but enter the version vector and frontiers only with
 * a commit. Several tests export a document and read it back with from_bytes to compare the two.
 * Failures are checked by their CrdtErrc code, since edits return a result instead of throwing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;

namespace {

// Wraps the number 1 in depth lists: nested(0) is 1 and nested(2) is [[1]].
Value nested(int depth) {
  Value v = 1;
  for (int i = 0; i < depth; ++i) v = List{v};
  return v;
}

}  // namespace

TEST(CrdtMap, EntriesKindsAndKeyOrder) {
  Doc d;
  Map hosts = d.root("hosts");
  EXPECT_TRUE(hosts.get("a").absent());
  EXPECT_EQ(hosts.size(), 0u);
  ASSERT_TRUE(hosts.set("b", "two"));
  ASSERT_TRUE(hosts.set("a", std::int64_t{1}));
  ASSERT_TRUE(hosts.set("\xc3\xa9", true));
  ASSERT_TRUE(hosts.set("B", nullptr));
  auto m = hosts.child_map("rec");
  ASSERT_TRUE(m);
  auto t = hosts.child_text("notes");
  ASSERT_TRUE(t);
  // Keys come in byte order, not in order of insertion: "B" is 0x42, "a" is 0x61, and the accented
  // letter starts with 0xC3, after all of ASCII.
  EXPECT_EQ(hosts.keys(), (std::vector<std::string>{"B", "a", "b", "notes", "rec", "\xc3\xa9"}));
  EXPECT_EQ(hosts.size(), 6u);
  // A stored null is a value and differs from an absent entry.
  EXPECT_TRUE(hosts.get("B").is_value());
  EXPECT_TRUE(hosts.get("B").value.is_null());
  auto rec = hosts.get("rec");
  ASSERT_TRUE(rec.is_container());
  EXPECT_EQ(rec.container_kind, ContainerKind::Map);
  EXPECT_EQ(hosts.get("notes").container_kind, ContainerKind::Text);

  // get-or-create returns the same child; another kind or a plain value refuses.
  ASSERT_TRUE(m->set("x", 5));
  EXPECT_EQ(hosts.child_map("rec")->get("x").value, Value(5));
  EXPECT_EQ(hosts.child_text("rec").error().code, CrdtErrc::KindMismatch);
  EXPECT_EQ(hosts.child_map("notes").error().code, CrdtErrc::KindMismatch);
  EXPECT_EQ(hosts.child_map("a").error().code, CrdtErrc::KindMismatch);

  // Looking a child up never creates one.
  EXPECT_TRUE(hosts.get_map("rec"));
  // The entry exists but is a text, so a lookup as a map finds nothing.
  EXPECT_FALSE(hosts.get_map("notes"));
  EXPECT_TRUE(hosts.get_text("notes"));
  EXPECT_FALSE(hosts.get_map("nothing"));
  d.commit();
  EXPECT_FALSE(hosts.get_map("nothing"));
  // The commit before the lookup set the count to zero, so an operation recorded by get_map would
  // show here.
  EXPECT_EQ(d.pending_ops(), 0u);
  EXPECT_TRUE(hosts.get("nothing").absent());

  ASSERT_TRUE(hosts.remove("a"));
  // Removing a key that is not there succeeds, and the size falls from 6 to 5 through "a" alone.
  ASSERT_TRUE(hosts.remove("missing"));
  EXPECT_TRUE(hosts.get("a").absent());
  EXPECT_EQ(hosts.size(), 5u);
}

TEST(CrdtMap, ValuesAndJsonView) {
  Doc d;
  Map r = d.root("r");
  // The smallest 64-bit integer is written as a difference because its magnitude does not fit the
  // signed type.
  ASSERT_TRUE(r.set("i", std::int64_t{-9223372036854775807LL - 1}));
  ASSERT_TRUE(r.set("f", 1.5));
  // Infinity and NaN are accepted as values; they turn into null only in the JSON view.
  ASSERT_TRUE(r.set("inf", std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(r.set("nan", std::nan("")));
  ASSERT_TRUE(r.set_bytes("b", std::vector<std::uint8_t>{0, 7, 255}));
  ASSERT_TRUE(r.set("l", List{1, "x", nullptr}));
  ASSERT_TRUE(r.set("m", ValueMap{{"z", 1}, {"a", false}}));
  ASSERT_TRUE(r.child_text("t")->update("h\xc3\xa9llo"));
  ASSERT_TRUE(r.child_map("c")->set("k", "v"));
  auto j = deep_json(r);
  EXPECT_EQ(j.dump(),
            R"({"b":[0,7,255],"c":{"k":"v"},"f":1.5,"i":-9223372036854775808,"inf":null,"l":[1,"x",null],)"
            R"("m":{"a":false,"z":1},"nan":null,"t":)" "\"h\xc3\xa9llo\"}");
  // The shallow value names children by reference.
  auto shallow = r.value();
  auto* ref = shallow.at("c").get_if<ContainerRef>();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->kind, ContainerKind::Map);
  EXPECT_EQ(ref->id, r.child_map("c")->ref().id);
  EXPECT_EQ(to_json(shallow.at("c")), ref->id);

  // Limits: 128 levels are fine, 129 are not; bad UTF-8 is refused.
  EXPECT_TRUE(r.set("deep", nested(128)));
  EXPECT_EQ(r.set("deeper", nested(129)).error().code, CrdtErrc::InvalidValue);
  EXPECT_EQ(r.set("s", std::string("\xff")).error().code, CrdtErrc::InvalidValue);
  // C0 AF is an overlong encoding of the slash. Keys are checked for valid UTF-8 just as values
  // are.
  EXPECT_EQ(r.set(std::string("\xc0\xaf"), 1).error().code, CrdtErrc::InvalidValue);
  // A reference only describes an existing child and cannot be stored as a plain value.
  EXPECT_EQ(r.set("ref", ContainerRef{}).error().code, CrdtErrc::InvalidValue);
}

TEST(CrdtDoc, TransactionAndVersions) {
  Doc d;
  EXPECT_TRUE(d.version_vector().empty());
  EXPECT_TRUE(d.frontiers().empty());
  Map r = d.root("meta");
  ASSERT_TRUE(r.set("a", 1));
  ASSERT_TRUE(r.set("b", 2));
  EXPECT_EQ(d.pending_ops(), 2u);
  EXPECT_TRUE(d.version_vector().empty());  // pending edits are not in the version yet
  d.commit();
  EXPECT_EQ(d.pending_ops(), 0u);
  // The two writes took counters 0 and 1. The version vector holds the exclusive end, 2, while the
  // frontier names the last operation, 1.
  EXPECT_EQ(d.version_vector().get(d.peer()), 2);
  EXPECT_EQ(d.frontiers(), Frontiers({OpId{d.peer(), 1}}));
  // Setting the same value again is no operation; a commit with nothing pending changes nothing.
  ASSERT_TRUE(r.set("a", 1));
  EXPECT_EQ(d.pending_ops(), 0u);
  auto vv = d.version_vector();
  d.commit();
  EXPECT_EQ(d.version_vector(), vv);
  // The next transaction opens at once.
  ASSERT_TRUE(r.set("a", 3));
  EXPECT_EQ(d.pending_ops(), 1u);
  d.commit();
  EXPECT_EQ(d.version_vector().get(d.peer()), 3);
  EXPECT_EQ(d.version_vector().compare(vv), std::partial_ordering::greater);
  EXPECT_EQ(vv.compare(d.version_vector()), std::partial_ordering::less);

  auto enc = d.version_vector().encode();
  EXPECT_EQ(VersionVector::decode(enc), d.version_vector());
  EXPECT_EQ(Frontiers::decode(d.frontiers().encode()), d.frontiers());
  EXPECT_FALSE(VersionVector::decode(std::vector<std::uint8_t>{0x56, 5}));
}

TEST(CrdtDoc, RootsListEveryName) {
  Doc d;
  d.root("meta");
  ASSERT_TRUE(d.root("zz_future").set("x", 1));
  EXPECT_EQ(d.root_names(), (std::vector<std::string>{"meta", "zz_future"}));
  // Merely asking for a root adds its name to this document's list, as the next line shows.
  EXPECT_EQ(d.root("never").size(), 0u);
  EXPECT_EQ(d.root_names(), (std::vector<std::string>{"meta", "never", "zz_future"}));
  // Exports carry the roots that hold something; reading a root leaves no trace.
  auto d2 = Doc::from_bytes(d.export_snapshot());
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->root_names(), (std::vector<std::string>{"zz_future"}));
  auto rv = d2->root_value();
  ASSERT_TRUE(rv.count("zz_future"));
  EXPECT_EQ(rv.at("zz_future").get_if<ContainerRef>()->kind, ContainerKind::Map);
  // The document that was read gets a peer of its own, so new edits in the two cannot claim the
  // same counters.
  EXPECT_NE(d2->peer(), d.peer());
}

TEST(CrdtText, UpdateIsACodePointDifference) {
  Doc d;
  auto t = d.root("r").child_text("notes");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->update("hello world"));
  d.commit();
  EXPECT_EQ(t->to_string(), "hello world");
  EXPECT_EQ(t->length(), 11u);
  // One character in the middle is one insertion.
  ASSERT_TRUE(t->update("hello, world"));
  EXPECT_EQ(d.pending_ops(), 1u);
  d.commit();
  ASSERT_TRUE(t->update("h\xc3\xa9llo, w\xf0\x9f\x98\x80rld!"));
  EXPECT_EQ(t->to_string(), "h\xc3\xa9llo, w\xf0\x9f\x98\x80rld!");
  // Length counts code points: 13 here, although the text takes 17 bytes.
  EXPECT_EQ(t->length(), 13u);
  ASSERT_TRUE(t->update(""));
  EXPECT_EQ(t->to_string(), "");
  EXPECT_EQ(t->update("\xed\xa0\x80").error().code, CrdtErrc::InvalidValue);  // a surrogate
  ASSERT_TRUE(t->insert(0, "abc"));
  // A position past the end is clamped, so "abc" becomes "abcZ", and erasing one character at 1
  // leaves "acZ".
  ASSERT_TRUE(t->insert(99, "Z"));
  ASSERT_TRUE(t->erase(1, 1));
  EXPECT_EQ(t->to_string(), "acZ");
}

TEST(CrdtText, LargeRewriteStaysCorrect) {
  Doc d;
  auto t = d.root("r").child_text("t");
  std::string a, b;
  for (int i = 0; i < 6000; ++i) {
    // Steps of 7 and 11 through the alphabet agree only where i is a multiple of 13, so the two
    // texts share few letters in place and the rewrite touches nearly everything.
    a.push_back(static_cast<char>('a' + (i * 7) % 26));
    b.push_back(static_cast<char>('a' + (i * 11) % 26));
  }
  ASSERT_TRUE(t->update(a));
  ASSERT_TRUE(t->update(b));
  EXPECT_EQ(t->to_string(), b);
}

TEST(CrdtDoc, SharedHandleIsSafeAcrossThreads) {
  Doc d;
  Doc other;
  ASSERT_TRUE(other.root("hosts").set("from_other", 1));
  auto upd = other.export_updates({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      Map m = d.root("hosts");
      for (int i = 0; i < 200; ++i) {
        (void)m.set("t" + std::to_string(t) + "_" + std::to_string(i % 10), i);
        if (i % 17 == 0) d.commit();
        // The same update is imported four times, at i = 0, 50, 100 and 150; the repeats must
        // change nothing.
        if (t == 0 && i % 50 == 0) (void)d.import(upd);
        (void)m.keys();
        (void)d.version_vector();
      }
    });
  }
  for (auto& th : threads) th.join();
  d.commit();
  // Four threads write ten keys each, as i % 10 repeats, and the imported "from_other" makes 41.
  EXPECT_EQ(d.root("hosts").size(), 41u);
  auto again = Doc::from_bytes(d.export_snapshot());
  ASSERT_TRUE(again);
  EXPECT_EQ(deep_json(again->root("hosts")), deep_json(d.root("hosts")));
}

TEST(CrdtJson, FromJsonFollowsTheValueTable) {
  auto j = nlohmann::ordered_json::parse(
      R"({"n":null,"b":true,"i":-1,"big":9223372036854775808,"max":9223372036854775807,"f":1.25,"s":"x","l":[1,[2]],"o":{"k":"v"}})");
  auto v = from_json(j);
  ASSERT_TRUE(v);
  const auto& m = *v->get_if<ValueMap>();
  EXPECT_TRUE(m.at("n").is_null());
  EXPECT_EQ(m.at("b"), Value(true));
  EXPECT_EQ(m.at("i"), Value(std::int64_t{-1}));
  // One above the largest signed 64-bit integer, so it becomes a double; being a power of two, it
  // is held exactly. The entry "max" just below the limit stays an integer.
  EXPECT_EQ(m.at("big"), Value(9223372036854775808.0));
  EXPECT_EQ(m.at("max"), Value(std::int64_t{9223372036854775807LL}));
  EXPECT_EQ(m.at("f"), Value(1.25));
  EXPECT_EQ(m.at("l"), Value(List{1, List{2}}));
  // The parsed object kept its written order, but the value map sorts its keys, so the output is
  // in byte order.
  EXPECT_EQ(to_json(*v).dump(), R"({"b":true,"big":9.223372036854776e+18,"f":1.25,"i":-1,"l":[1,[2]],"max":9223372036854775807,"n":null,"o":{"k":"v"},"s":"x"})");
  nlohmann::ordered_json deep = 1;
  for (int i = 0; i < 128; ++i) deep = nlohmann::ordered_json::array({deep});
  EXPECT_TRUE(from_json(deep));
  // One more array around the 128 that were accepted crosses the depth limit.
  deep = nlohmann::ordered_json::array({deep});
  EXPECT_EQ(from_json(deep).error().code, CrdtErrc::InvalidValue);
}
