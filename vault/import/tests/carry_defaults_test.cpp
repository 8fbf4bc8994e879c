// An export file's hosts keep what its own defaults gave them.
#include "vault/import/carry_defaults.h"

#include <gtest/gtest.h>

namespace korvane::vault::import {
namespace {

using records::ConnectionParams;
using records::Group;
using records::Host;

// Only the id, name, address and group are set. The params stay empty, so whatever a test finds
// there afterwards was either set by the test or copied from the defaults.
Host host(std::optional<RecordId> group = std::nullopt) {
  Host h;
  h.id = RecordId::make();
  h.name = "h";
  h.address = "h.example";
  h.group_id = group;
  return h;
}

Group group(std::optional<RecordId> parent = std::nullopt) {
  Group g;
  g.id = RecordId::make();
  g.name = "g";
  g.parent_id = parent;
  return g;
}

// One host per row goes through with 2222 as the file's default port. An empty `want` means the
// host is left without a port of its own, because the local defaults already give it the same
// 2222.
TEST(CarryDefaults, PortTable) {
  struct Case {
    const char* what;
    std::optional<std::uint16_t> own;
    // The two layers differ: an empty outer one passes no local defaults at all, an empty inner
    // one passes local defaults without a port. The fourth row therefore spells out the inner
    // type; a bare std::nullopt would empty the outer layer.
    std::optional<std::optional<std::uint16_t>> local;  // none: no local defaults given
    std::optional<std::uint16_t> want;
  };
  const std::vector<Case> cases = {
      {"no local defaults", std::nullopt, std::nullopt, 2222},
      {"local says 22", std::nullopt, std::optional<std::uint16_t>(22), 2222},
      {"local says 2222 too", std::nullopt, std::optional<std::uint16_t>(2222), std::nullopt},
      {"local sets no port", std::nullopt, std::optional<std::uint16_t>(), 2222},
      {"the host's own port", 2200, std::nullopt, 2200},
  };
  ConnectionParams src;
  src.port = 2222;
  for (const auto& c : cases) {
    std::vector<Host> hosts{host()};
    hosts[0].params.port = c.own;
    ConnectionParams local;
    if (c.local) local.port = *c.local;
    std::map<RecordId, vault::Value> pw;
    // The pointers are, in order, the imported groups, the file's defaults, the local defaults,
    // the group passwords and the file's default password. Null means that part is not given.
    auto r = carry_defaults_into_hosts(hosts, {nullptr, &src, c.local ? &local : nullptr, nullptr, nullptr}, pw);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(hosts[0].params.port, c.want) << c.what;
    // The result tells whether a parameter was copied: true where 2222 was written, false where
    // the host kept 2200 or needed nothing.
    EXPECT_EQ(*r, !c.own && c.want.has_value()) << c.what;
  }
}

TEST(CarryDefaults, GroupsAboveAndEnvByName) {
  Group parent = group();
  parent.params.user = "from-parent";
  parent.params.env = {{"C", "p"}};
  Group child = group(parent.id);
  std::vector<Group> groups{parent, child};
  ConnectionParams src;
  src.user = "source";
  src.env = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  std::vector<Host> hosts{host(child.id), host(RecordId::make())};  // the second's group is not imported
  hosts[0].params.env = {{"A", "x"}};
  std::map<RecordId, vault::Value> pw;
  auto r = carry_defaults_into_hosts(hosts, {&groups, &src, nullptr, nullptr, nullptr}, pw);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(hosts[0].params.user.has_value());  // the parent's user applies
  // Variables are merged by name. A is the host's own, B is copied, and C is held back because the
  // parent of the host's group sets it; a copy on the host would override "p" with "3".
  EXPECT_EQ(hosts[0].params.env, (std::map<std::string, std::optional<std::string>>{{"A", "x"}, {"B", "2"}}));
  EXPECT_EQ(hosts[1].params.user, "source");
  // No group in the list stands above this host, so the user and all three variables are copied.
  EXPECT_EQ(hosts[1].params.env.size(), 3u);
}

TEST(CarryDefaults, GroupChainsEndAtSixteen) {
  std::vector<Group> groups;
  std::optional<RecordId> parent;
  for (int i = 0; i < 17; ++i) {
    // groups[0] has no parent and groups[i] names groups[i - 1]. A host in groups[15] thus has 16
    // groups above it, one in groups[16] has 17.
    groups.push_back(group(parent));
    parent = groups.back().id;
  }
  ConnectionParams src;
  src.user = "u";
  std::map<RecordId, vault::Value> pw;
  std::vector<Host> sixteen{host(groups[15].id)};
  EXPECT_TRUE(carry_defaults_into_hosts(sixteen, {&groups, &src, nullptr, nullptr, nullptr}, pw));
  std::vector<Host> seventeen{host(groups[16].id)};
  auto r = carry_defaults_into_hosts(seventeen, {&groups, &src, nullptr, nullptr, nullptr}, pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::invalid("parent_id"));
  // A group that is its own parent has no top to reach; it ends in the same error as a chain that
  // is too long.
  Group self = group();
  self.parent_id = self.id;
  std::vector<Group> loop{self};
  std::vector<Host> looped{host(self.id)};
  EXPECT_EQ(carry_defaults_into_hosts(looped, {&loop, &src, nullptr, nullptr, nullptr}, pw).error(),
            VaultError::invalid("parent_id"));
}

TEST(CarryDefaults, TheFilesDefaultPasswordGoesWhereNoOtherApplies) {
  Group g = group();
  std::vector<Group> groups{g};
  std::map<RecordId, vault::Value> group_pw{{g.id, "sealed-group"}};
  const vault::Value source_pw = "sealed-default";
  std::vector<Host> hosts{host(g.id), host()};
  std::map<RecordId, vault::Value> pw;
  auto r = carry_defaults_into_hosts(hosts, {&groups, nullptr, nullptr, &group_pw, &source_pw}, pw);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // a password is no parameter change
  // The first host already gets a password from its group, so it has no entry in `pw`. The second
  // has nothing else and receives the default's value unchanged.
  EXPECT_FALSE(pw.contains(hosts[0].id));
  EXPECT_EQ(pw.at(hosts[1].id), source_pw);
}

TEST(CarryDefaults, ACopiedValueIsCheckedLikeAnyOther) {
  ConnectionParams src;
  // Zero fits the field's type, so only a check of the value can refuse it.
  src.port = 0;
  std::vector<Host> hosts{host()};
  std::map<RecordId, vault::Value> pw;
  auto r = carry_defaults_into_hosts(hosts, {nullptr, &src, nullptr, nullptr, nullptr}, pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::invalid("port"));
}

}  // namespace
}  // namespace korvane::vault::import
