// The imported hosts and groups a field left out of the export can touch:
// named ones, and what lies below them in the group chain or behind them as
// a jump host.
#include <gtest/gtest.h>

#include "vault/import/affected_records.h"

namespace korvane::vault::import {
namespace {

using doc::Json;
using records::Group;
using records::Host;

RecordId id(int n) {
  return *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a" + std::string(n < 10 ? "0" : "") + std::to_string(n));
}

Json omissions(std::vector<std::array<std::string, 3>> fields) {
  Json f = Json::array();
  for (const auto& [c, i, path] : fields) f.push_back(Json::array({c, i, path}));
  return Json{{"fields", f}, {"commented_hosts", Json::array()}};
}

TEST(AffectedRecords, TheChainBelowAndTheHostsBehindAreTouched) {
  // Groups P > Q > R (R names P again: no loop), host h1 in Q, host J, h2
  // jumping through J, group G2 jumping through J, host h3 in no group.
  Group p{.id = id(1)}, q{.id = id(2)}, g2{.id = id(3)};
  q.parent_id = p.id;
  Host h1{.id = id(10)}, j{.id = id(11)}, h2{.id = id(12)}, h3{.id = id(13)};
  h1.group_id = q.id;
  h2.params.jump = records::JumpSpec(records::JumpChain{{j.id}});
  g2.params.jump = records::JumpSpec(records::JumpChain{{j.id}});
  p.parent_id = q.id;  // each the other's parent
  const std::vector<Host> hosts{h1, j, h2, h3};
  const std::vector<Group> groups{p, q, g2};
  const std::set<RecordId> all_hosts{h1.id, j.id, h2.id, h3.id}, all_groups{p.id, q.id, g2.id};
  struct Case {
    const char* what;
    std::vector<std::array<std::string, 3>> fields;
    AffectedSets want;
  };
  const Case cases[] = {
      {"a group's field", {{"groups", q.id.to_string(), "params.user"}}, {{h1.id}, {p.id, q.id}}},
      {"a jump host's field", {{"hosts", j.id.to_string(), "address"}}, {{j.id, h2.id}, {g2.id}}},
      {"a host no record depends on", {{"hosts", h3.id.to_string(), "notes"}}, {{h3.id}, {}}},
      {"an id no imported record carries", {{"hosts", id(40).to_string(), "notes"}}, {{id(40)}, {}}},
      {"the host defaults", {{"settings", "defaults", "defaults.user"}}, {all_hosts, all_groups}},
      {"the host key policy", {{"settings", "settings", "host_key_policy"}}, {all_hosts, all_groups}},
      {"the defaults as a whole", {{"settings", "defaults", "defaults"}}, {}},
      // Every host, and through J the group that jumps through it; no other group.
      {"a server key", {{"known_hosts", id(41).to_string(), "comment"}}, {all_hosts, {g2.id}}},
      {"a snippet", {{"snippets", id(42).to_string(), "body"}}, {}},
  };
  for (const auto& c : cases) {
    const auto o = omissions(c.fields);
    auto got = affected_records(&o, hosts, groups);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->hosts, c.want.hosts) << c.what;
    EXPECT_EQ(got->groups, c.want.groups) << c.what;
  }
  EXPECT_EQ(affected_records(nullptr, hosts, groups).value(), AffectedSets{});
  const auto upper = omissions({{"hosts", "01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A10", "notes"}});
  EXPECT_EQ(affected_records(&upper, hosts, groups).error(), VaultError::invalid("json_import"));
}

}  // namespace
}  // namespace korvane::vault::import
