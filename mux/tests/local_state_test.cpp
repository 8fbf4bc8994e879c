/*
 * Checks how LocalState is written to JSON, read back, pruned by age and extended with own
 * clients. from_json returns a state and not an error, so unusable text shows up as a value equal
 * to LocalState{}. full() supplies the populated state for the round trip, while the prune and
 * own-client tests build small states by hand.
 */
#include "mux/local_state.h"

#include <gtest/gtest.h>

namespace korvane::mux {
namespace {

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr const char* kEmpty = "{\"schema\":1,\"hosts\":{},\"notify_on_done\":[],\"agent_hint_off\":false}";

// Some optional values are set and others stay nullopt, so the round trip covers both the present
// and the absent form.
LocalState full() {
  LocalState s;
  auto& h = s.hosts[kHost];
  MuxDiscovery d;
  d.host_id = kHost;
  d.at = 5;
  d.tmux = TmuxFound{"/usr/bin/tmux", "3.3a", std::nullopt, true};
  d.herdr_tui = HerdrTuiFound{"/bin/herdr", std::nullopt, {"/s/herdr.sock"}, 2, {"a", "b"}};
  d.herdr_core = HerdrCoreFound{"/bin/hc", "1.0", true};
  d.sessions = {RemoteSession{.host_id = kHost, .name = "main", .last_seen_device = kHost, .key = "tmux:1:$1@/s"}};
  h.discovery = d;
  h.last_attached_key = "tmux:1:$1@/s";
  h.own_clients = {OwnClient{"c", 10, 9, 7}};
  h.agent_hint_shown = true;
  s.notify_on_done = {"a", "b"};
  s.agent_hint_off = true;
  return s;
}

TEST(LocalStateTest, RoundTripsAndTheEmptyForm) {
  EXPECT_EQ(LocalState{}.to_json(), kEmpty);
  EXPECT_EQ(LocalState::from_json(kEmpty), LocalState{});
  const auto text = full().to_json();
  EXPECT_EQ(LocalState::from_json(text), full()) << text;
  EXPECT_EQ(LocalState::from_json(text).to_json(), text);
}

// Each text either reads as something (checked below) or is unusable: the empty state.
TEST(LocalStateTest, OneBadRecordEmptiesTheFile) {
  const std::string host = std::string("\"") + kHost + "\"";
  // disc is left without its closing brace, so a case can close it as it is or add a sessions list
  // first.
  const std::string disc = "{\"host_id\":" + host + ",\"at\":1,\"partial\":false,\"unsupported\":false";
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. The upper-case host id is refused
  // although the same id in lower case is a valid key.
  const std::string unusable[] = {
      "{\"schema\":2}",
      "{\"hosts\":{}}",
      "{\"schema\":\"1\"}",
      "[1]",
      std::string(kEmpty) + "x",
      "{\"schema\":1,\"hosts\":{" + host + ":{\"discovery\":" + disc + "}}}",  // no "sessions"
      "{\"schema\":1,\"hosts\":{" + host + ":{\"own_clients\":[{\"name\":\"c\",\"pid\":4294967296,\"at\":1}]}}}",
      "{\"schema\":1,\"hosts\":{" + host + ":{\"own_clients\":[{\"name\":\"c\",\"pid\":1,\"at\":1.5}]}}}",
      "{\"schema\":1,\"hosts\":{\"01890A5D-AC96-774B-BCCE-B302099A8057\":{}}}",
      "{\"schema\":1,\"hosts\":{" + host + ":{\"agent_hint_shown\":true,\"agent_hint_shown\":false}}}",
      "{\"schema\":1,\"hosts\":{" + host + ":{\"discovery\":" + disc +
          ",\"sessions\":[{\"host_id\":" + host + "}]}}}",  // a bad session inside
  };
  for (const auto& t : unusable) EXPECT_EQ(LocalState::from_json(t), LocalState{}) << t;

  auto s = LocalState::from_json("{\"schema\":1}");
  EXPECT_EQ(s, LocalState{});
  // A host may also be an array read by position: null is no discovery, then "k" is the last
  // attached key. Unknown keys are skipped and the repeated "b" collapses in the set.
  s = LocalState::from_json("{\"schema\":1,\"extra\":[1],\"notify_on_done\":[\"b\",\"a\",\"b\"],\"hosts\":{" + host +
                            ":{\"note\":1},\"01890a5d-ac96-774b-bcce-b302099a8058\":[null,\"k\"]}}");
  EXPECT_EQ(s.notify_on_done, (std::set<std::string>{"a", "b"}));
  ASSERT_EQ(s.hosts.size(), 2u);
  EXPECT_TRUE(s.hosts[kHost].empty());
  EXPECT_EQ(s.hosts["01890a5d-ac96-774b-bcce-b302099a8058"].last_attached_key, "k");
  s.prune(0);
  EXPECT_EQ(s.hosts.size(), 1u);  // the empty host went
  EXPECT_EQ(s.to_json().find("note"), std::string::npos);
}

TEST(LocalStateTest, PruneAtThirtyDays) {
  struct Case {
    std::int64_t at, now;
    bool kept;
  };
  // A record aged exactly the limit stays and one millisecond more drops it. A wrapped max - min
  // would give -1 and pass for a record from the future, hence the saturation.
  const Case cases[] = {
      {0, kLocalStateMaxAgeMs, true},
      {0, kLocalStateMaxAgeMs + 1, false},
      {100, 0, true},  // in the future
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), false},  // saturates
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), true},
  };
  for (const auto& c : cases) {
    LocalState s;
    s.hosts[kHost].discovery = MuxDiscovery{.host_id = kHost, .at = c.at};
    s.hosts[kHost].own_clients = {OwnClient{"c", 1, 0, c.at}};
    s.prune(c.now);
    if (c.kept) {
      ASSERT_EQ(s.hosts.size(), 1u) << c.at << " " << c.now;
      EXPECT_TRUE(s.hosts[kHost].discovery);
      EXPECT_EQ(s.hosts[kHost].own_clients.size(), 1u);
    } else {
      // With the discovery and the client entry both expired, the host itself has to go too.
      EXPECT_TRUE(s.hosts.empty()) << c.at << " " << c.now;
    }
  }
}

TEST(LocalStateTest, OwnClientsAreBoundedAndOnce) {
  LocalState s;
  EXPECT_TRUE(s.add_own_client(kHost, OwnClient{"c", 1, 9, 0}, 100));
  EXPECT_FALSE(s.add_own_client(kHost, OwnClient{"c", 1, 9, 0}, 200));
  // The time passed to add_own_client replaces the 0 in the entry, and the refused repeat at 200
  // does not refresh it.
  EXPECT_EQ(s.hosts[kHost].own_clients[0].recorded_ms, 100);
  // The same client of another server is another entry.
  LocalState other;
  EXPECT_TRUE(other.add_own_client(kHost, OwnClient{"c", 1, 9, 0}, 100));
  EXPECT_TRUE(other.add_own_client(kHost, OwnClient{"c", 1, 8, 0}, 100));
  EXPECT_EQ(other.hosts[kHost].own_clients.size(), 2u);
  // Pid 1 and pids 2 to 33 make 33 entries, one over the cap. Pid 1 goes although its time, 100,
  // is the latest, so the order of adding decides and not the recorded time.
  for (std::uint32_t i = 2; i <= 33; ++i) EXPECT_TRUE(s.add_own_client(kHost, OwnClient{"c", i, 9, 0}, i));
  const auto& list = s.hosts[kHost].own_clients;
  ASSERT_EQ(list.size(), kMaxOwnClients);
  EXPECT_EQ(list.front().pid, 2u);
  EXPECT_EQ(list.back().pid, 33u);
}

}  // namespace
}  // namespace korvane::mux
