/*
 * Checks how a host's effective connection settings are worked out from layers: the host itself,
 * its groups, the defaults, and built-in values under them. group_chain turns a group id into the
 * groups to consult, and merge then picks the nearest value set for a parameter and records beside
 * it the layer it came from. Environment variables are combined across the layers instead of being
 * picked whole. The records live in memory, so the lookup is a plain lambda and no vault is
 * opened. The last tests cover the destination a saved password is tied to and its printed form.
 */
#include <gtest/gtest.h>

#include "vault/ops/params_merge.h"

namespace korvane::vault {
namespace {

using params::ParamsLayer;
using params::Source;

// An empty chain and a null defaults pointer leave the built-ins alone to answer. The user, the
// startup snippet and the password source have no built-in, so they come out empty.
TEST(ParamsMerge, BuiltInsWhenNothingIsSet) {
  Host h;
  h.id = RecordId::make();
  auto e = params::merge(h, {}, nullptr);
  EXPECT_EQ(e.port.value, 22);
  EXPECT_EQ(e.port.source.kind, Source::Kind::builtin);
  EXPECT_EQ(e.auth_order.value,
            (std::vector{AuthMethod::public_key, AuthMethod::keyboard_interactive, AuthMethod::password}));
  // Unset keys come out as an empty list, not as NoKeys, which is the explicit choice of no key.
  EXPECT_EQ(e.key_ids.value, KeySelection(std::vector<RecordId>{}));
  EXPECT_EQ(e.jump.value, JumpSpec(JumpNone{}));
  EXPECT_EQ(e.keepalive_interval_s.value, 30u);
  EXPECT_EQ(e.connect_timeout_s.value, 15u);
  EXPECT_EQ(e.theme_id.value, "korvane-dark");
  EXPECT_EQ(e.image_upload_dir.value, "~/.cache/korvane/images");
  EXPECT_EQ(e.session_attach.value, SessionAttach::ask);
  EXPECT_EQ(e.transport.value, ConnectProtocol::ssh);
  EXPECT_FALSE(e.user.value);
  EXPECT_FALSE(e.startup_snippet_id.value);
  EXPECT_FALSE(e.password_source);
}

TEST(ParamsMerge, NearestLayerWinsAndExplicitNoneStopsTheWalk) {
  Group parent, child;
  parent.id = RecordId::make();
  child.id = RecordId::make();
  child.parent_id = parent.id;
  parent.params.user = "root";
  parent.params.port = 2200;
  parent.params.key_ids = std::vector<RecordId>{RecordId::make()};
  parent.params.startup_snippet_id = StartupSnippet::snippet(RecordId::make());
  child.params.port = 2222;
  // NoKeys and none() count as set values: the walk ends at the child, and the parent's key and
  // snippet are not reached.
  child.params.key_ids = NoKeys{};
  child.params.startup_snippet_id = StartupSnippet::none();
  ConnectionParams defaults;
  defaults.user = "admin";
  defaults.theme_id = "light";
  Host h;
  h.id = RecordId::make();
  h.group_id = child.id;
  // The value equals the built-in one, so only the recorded source can show that the host set it.
  h.params.jump = JumpNone{};

  auto chain = params::group_chain(h.group_id, [&](const RecordId& id) -> const Group* {
    return id == child.id ? &child : id == parent.id ? &parent : nullptr;
  });
  ASSERT_EQ(chain.size(), 2u);
  auto e = params::merge(h, chain, &defaults);
  EXPECT_EQ(e.port.value, 2222);
  EXPECT_EQ(e.port.source, (Source{Source::Kind::group, child.id}));
  EXPECT_EQ(e.user.value, "root");
  EXPECT_EQ(e.user.source, (Source{Source::Kind::group, parent.id}));
  EXPECT_EQ(e.key_ids.value, KeySelection(NoKeys{}));
  EXPECT_FALSE(e.startup_snippet_id.value);
  // An empty value with a group as its source tells an explicit none from a parameter that was not
  // set at all.
  EXPECT_EQ(e.startup_snippet_id.source.kind, Source::Kind::group);
  EXPECT_EQ(e.theme_id.value, "light");
  EXPECT_EQ(e.theme_id.source.kind, Source::Kind::defaults);
  EXPECT_EQ(e.jump.source.kind, Source::Kind::host);
}

TEST(ParamsMerge, EnvironmentCombinedTowardsTheHost) {
  Group g;
  g.id = RecordId::make();
  g.params.env = {{"A", "group"}, {"B", std::nullopt}, {"C", "group"}};
  ConnectionParams defaults;
  defaults.env = {{"A", "defaults"}, {"B", "defaults"}, {"D", "defaults"}};
  Host h;
  h.id = RecordId::make();
  h.params.env = {{"C", std::nullopt}, {"E", "host"}};
  // A nullopt removes what a farther layer set. A goes from "defaults" to "group"; B comes from
  // the defaults and is removed by the group; C comes from the group and is removed by the host; D
  // and E are set once and stay.
  auto e = params::merge(h, {&g}, &defaults);
  EXPECT_EQ(e.env, (std::map<std::string, std::string>{{"A", "group"}, {"D", "defaults"}, {"E", "host"}}));
}

TEST(ParamsMerge, GroupChainStopsAtCycleAndMissingParent) {
  Group a, b;
  a.id = RecordId::make();
  b.id = RecordId::make();
  a.parent_id = b.id;
  b.parent_id = a.id;
  auto lookup = [&](const RecordId& id) -> const Group* { return id == a.id ? &a : id == b.id ? &b : nullptr; };
  // From a the walk goes to b and then back to a, which it has already seen, so it ends with two
  // groups. An id the lookup does not find gives an empty chain.
  EXPECT_EQ(params::group_chain(a.id, lookup).size(), 2u);
  EXPECT_TRUE(params::group_chain(RecordId::make(), lookup).empty());
}

TEST(ParamsMerge, PasswordSourceIsTheFirstLayerWithOne) {
  Host h;
  h.id = RecordId::make();
  Group g;
  g.id = RecordId::make();
  ConnectionParams d;
  // The three parameter sets are empty, so the has_password flag alone decides. The group wins
  // over the defaults while its flag is set.
  std::vector<params::Layer> layers = {{{ParamsLayer::Kind::host, h.id}, &h.params, false},
                                       {{ParamsLayer::Kind::group, g.id}, &g.params, true},
                                       {{ParamsLayer::Kind::defaults, {}}, &d, true}};
  EXPECT_EQ(params::merge_layers(layers).password_source, (ParamsLayer{ParamsLayer::Kind::group, g.id}));
  layers[1].has_password = false;
  EXPECT_EQ(params::merge_layers(layers).password_source, (ParamsLayer{ParamsLayer::Kind::defaults, {}}));
}

// A true result means the change may go ahead; the error means the recorded password would be sent
// somewhere new. A new port on the same address counts as somewhere new too.
TEST(Destination, ChangedOnlyWhenTheSamePasswordWouldMove) {
  params::ParamsLayer host_pw{ParamsLayer::Kind::host, RecordId::make()};
  hosts::Destination recorded{"a.example", "bob", 22, JumpNone{}, host_pw};
  auto moved = recorded;
  moved.address = "b.example";
  EXPECT_EQ(hosts::destination_changed(recorded, moved).error(),
            VaultError::of(VaultError::Kind::password_target_changed));
  auto port = recorded;
  port.port = 2222;
  EXPECT_FALSE(hosts::destination_changed(recorded, port));
  EXPECT_TRUE(hosts::destination_changed(recorded, recorded));
  // The address differs, but the password now comes from another layer, so the recorded one does
  // not move along.
  auto rebound = moved;
  rebound.password_source = ParamsLayer{ParamsLayer::Kind::defaults, {}};
  EXPECT_TRUE(hosts::destination_changed(recorded, rebound));
  auto no_pw = recorded;
  no_pw.password_source.reset();
  EXPECT_TRUE(hosts::destination_changed(no_pw, moved));
}

TEST(Destination, Format) {
  EXPECT_EQ(hosts::format_destination("example.org", "bob", 22), "bob@example.org:22");
  // The brackets keep the colons of an IPv6 address apart from the one before the port. Without a
  // user there is no "@" either.
  EXPECT_EQ(hosts::format_destination("2001:db8::1", std::nullopt, 2222), "[2001:db8::1]:2222");
}

}  // namespace
}  // namespace korvane::vault
