/*
 * Tests how a host's jump chain becomes a route, how a connection is described for a host that may
 * not be saved yet, and which group gives an inherited value. Hosts and groups are stored in a
 * real vault first; effective parameters are then resolved from it and passed to the route code.
 * The aliases in a description are compared with those of the full ssh_config export, as both must
 * name the same host alike.
 */
#include <gtest/gtest.h>

#include <regex>

#include "vault/doc/write_value.h"
#include "vault/ops/config_file.h"
#include "vault/ops/config_input.h"
#include "vault/ops/host_routes.h"
#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {

using K = VaultError::Kind;
using test_access::HostVault;
namespace routes = ops::hosts;

struct HostRoutes : HostVault {
  // A created time of 0 keeps the time that host() gave. Tests that depend on alias order pass
  // one, since aliases are handed out by creation time.
  records::Host saved(std::string address, std::string name, std::vector<RecordId> jumps = {},
                      std::int64_t created = 0) {
    records::Host h = host(std::move(address));
    h.name = std::move(name);
    if (created) h.created_at = h.updated_at = created;
    if (!jumps.empty()) h.params.jump = records::JumpSpec{records::JumpChain{std::move(jumps)}};
    store(h);
    return h;
  }
  // A host entry as a newer writer stores it: this version cannot read it.
  void damage(const RecordId& id) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("hosts").child_map(id.to_string());
      if (!m) return verr(K::document_invalid);
      // The address becomes the number 7 where text is expected. The entry stays under its id, so
      // chains that name it still find something there, but it cannot be read as a host.
      return doc::write_value(*m, doc::Json::object(),
                              Value{{"id", id.to_string()}, {"name", "future"}, {"address", 7}});
    }));
  }
  params::EffectiveParams effective(const RecordId& id) { return params::hosts::resolve(*s, id).value(); }
  // The alias every Host line of the ssh_config export gives, by address.
  std::map<std::string, std::string> exported_aliases() {
    auto text = ops::config_export::write_config(ops::config_export::config_input(*s).value()).value();
    std::map<std::string, std::string> out;
    // Relies on HostName standing directly under its Host line. The map is keyed by address, so
    // two hosts with the same address would overwrite each other.
    std::regex block("Host ([^\n]+)\n    HostName ([^\n]+)\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it)
      out[(*it)[2]] = (*it)[1];
    return out;
  }
};

TEST_F(HostRoutes, ADamagedJumpHostRefusesTheRouteUntilItIsRepaired) {
  auto j1 = saved("j1.example", "j1");
  auto j2 = saved("j2.example", "j2");
  auto j3 = saved("j3.example", "j3");
  auto target = saved("db.example", "db", {j1.id, j2.id, j3.id});
  auto route = routes::resolve_route(*s, effective(target.id));
  ASSERT_TRUE(route) << route.error().display();
  std::vector<RecordId> ids;
  for (const auto& j : *route) ids.push_back(j.host_id);
  // The route keeps the order of the stored chain, first hop first.
  EXPECT_EQ(ids, (std::vector<RecordId>{j1.id, j2.id, j3.id}));
  // A host without jumps has an empty route, which is a success and not an error.
  EXPECT_TRUE(routes::resolve_route(*s, effective(j1.id)).value().empty());

  damage(j3.id);
  EXPECT_TRUE(routes::alias_index(*s).value()->damaged.contains(j3.id));
  // The damaged host is the last of three hops. Leaving it out would give a shorter route than the
  // one stored, so the whole route is refused.
  EXPECT_EQ(routes::resolve_route(*s, effective(target.id)).error().kind, K::newer_writer_required);
  EXPECT_EQ(routes::connection_description(*s, target).error().kind, K::newer_writer_required);
  // The host itself is clean: only its route is refused.
  EXPECT_TRUE(routes::resolve_route(*s, effective(j2.id)));

  // Another change writes it again in a form this version reads.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Removal and rewrite share one commit, so the vault is never stored with the jump host
    // absent.
    if (!vd.doc.root("hosts").remove(j3.id.to_string())) return verr(K::document_invalid);
    return doc::put(vd, j3.id, j3);
  }));
  // The index follows the commit: asked again, it no longer counts the host as damaged.
  EXPECT_FALSE(routes::alias_index(*s).value()->damaged.contains(j3.id));
  EXPECT_TRUE(routes::resolve_route(*s, effective(target.id)));
  EXPECT_TRUE(routes::connection_description(*s, target));
}

TEST_F(HostRoutes, AnEditedHostTakesItsNewNameAndItsJumpHostsTheExportsAliases) {
  // Two hosts named alike: the export hands out "web" and "web-2" in
  // creation order, whatever their ids.
  auto later = saved("b.example", "web", {}, 1700000000002);
  auto first = saved("a.example", "web", {}, 1700000000001);
  auto gw = saved("gw.example", "gw", {}, 1700000000003);
  auto db = saved("db.example", "db", {later.id, first.id, gw.id}, 1700000000004);
  auto exported = exported_aliases();
  ASSERT_EQ(exported["a.example"], "web");
  ASSERT_EQ(exported["b.example"], "web-2");

  // The edit is not stored. The description must use the record passed in, with its new name, and
  // take the jump hosts from the vault.
  records::Host edited = db;
  edited.name = "GW";  // taken by the jump host, which was there first
  auto d = routes::connection_description(*s, edited);
  ASSERT_TRUE(d) << d.error().display();
  // "GW" lower-cases to gw, which is in use, so the edited host becomes gw-2. ProxyJump follows
  // the chain order: later, first, gw, hence web-2 before web.
  EXPECT_EQ(d->block, "Host gw-2\n    HostName db.example\n    ProxyJump web-2,web,gw\n");
  EXPECT_EQ(d->destination, "db.example:22");
  EXPECT_EQ(d->jump_destinations, (std::vector<std::string>{"b.example:22", "a.example:22", "gw.example:22"}));
  // None of the jump hosts sets a user, so the first in the chain is reported.
  EXPECT_EQ(d->first_jump_without_user, "b.example:22");

  // A host never saved comes last in the export and meets every alias taken.
  records::Host fresh = host("new.example");
  // Both web and web-2 are held by stored hosts, so this one gets web-3.
  fresh.name = "web";
  fresh.created_at = 1700000000009;
  fresh.params.user = "ops";
  fresh.params.port = 2200;
  d = routes::connection_description(*s, fresh);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->block, "Host web-3\n    HostName new.example\n    User \"ops\"\n    Port 2200\n");
  EXPECT_EQ(d->destination, "ops@new.example:2200");
  EXPECT_TRUE(d->has_user);
  EXPECT_TRUE(d->direct_without_agent);
}

TEST_F(HostRoutes, DescriptionsTheExportCannotWrite) {
  auto proxied = host("p.example");
  proxied.name = "p";
  proxied.params.jump = records::JumpSpec{records::ProxyCommand{"nc -X 5 -x proxy:1080 %h %p"}};
  store(proxied);
  auto via_proxied = saved("v.example", "v", {proxied.id});
  auto a = host("a.example");
  auto b = host("b.example");
  // Both ids exist before either host is stored, which is what lets the two chains point at each
  // other.
  a.params.jump = records::JumpSpec{records::JumpChain{{b.id}}};
  b.params.jump = records::JumpSpec{records::JumpChain{{a.id}}};
  store(a);
  store(b);
  records::Host missing = host("m.example");
  missing.params.jump = records::JumpSpec{records::JumpChain{{RecordId::make()}}};
  records::Host unnamed = host("u.example");
  unnamed.name.clear();
  struct Case {
    const char* what;
    records::Host h;
    VaultError error;
  };
  // Each cause has its own field name. The second row has a valid chain itself; the refusal comes
  // from the host that the chain leads to.
  const std::vector<Case> cases = {
      {"a proxy command at the host", proxied, VaultError::invalid("proxy_command")},
      {"a proxy command at its jump host", via_proxied, VaultError::invalid("proxy_command")},
      {"a loop", a, VaultError::invalid("jump_loop")},
      {"a jump host not there", missing, VaultError::invalid("id")},
      {"a host that is not valid", unnamed, VaultError::invalid("name")},
  };
  for (const auto& c : cases) {
    auto d = routes::connection_description(*s, c.h);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error(), c.error) << c.what << ": " << d.error().display();
  }
}

TEST_F(HostRoutes, InheritedDefaultsNameTheGroupThatGivesEachValue) {
  auto parent = group(std::nullopt, "Production");
  parent.params.user = "ops";
  parent.params.forward_agent = true;
  store(parent);
  auto child = group(parent.id, "Databases");
  child.params.port = 2222;
  store(child);
  auto zero = group(std::nullopt, "Port zero");
  // Port 0 is stored on the group on purpose, to see how a value that is no usable port is shown.
  zero.params.port = 0;
  store(zero);

  auto none = routes::inherited_defaults(*s, std::nullopt);
  ASSERT_TRUE(none) << none.error().display();
  // The pair is the value and the name of the group it comes from. No group name means that
  // nothing was inherited: the user stays empty and the port shows the default 22.
  EXPECT_EQ(none->user, (routes::Inherited<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(none->port, (routes::Inherited<std::string>{"22", std::nullopt}));
  EXPECT_EQ(none->forward_agent.group, std::nullopt);

  // The value comes from the nearest group that sets it: the port from Databases itself, the user
  // and agent forwarding from its parent Production.
  auto in_child = routes::inherited_defaults(*s, child.id).value();
  EXPECT_EQ(in_child.user, (routes::Inherited<std::optional<std::string>>{"ops", "Production"}));
  EXPECT_EQ(in_child.port, (routes::Inherited<std::string>{"2222", "Databases"}));
  EXPECT_EQ(in_child.forward_agent, (routes::Inherited<bool>{true, "Production"}));
  EXPECT_EQ(in_child.jump.group, std::nullopt);

  // A zero port gives empty text, neither "0" nor the default 22, and the group is still named as
  // its source.
  EXPECT_EQ(routes::inherited_defaults(*s, zero.id).value().port, (routes::Inherited<std::string>{"", "Port zero"}));

  // A closed store must be reported as a storage error and not as "nothing inherited", which would
  // look like valid defaults.
  s->set_closed(true);
  EXPECT_EQ(routes::inherited_defaults(*s, child.id).error().kind, K::storage_failed);
  s->set_closed(false);
}

}  // namespace
}  // namespace korvane::vault
