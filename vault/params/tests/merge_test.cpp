/*
 * Checks how settings from a host, its groups and the defaults collapse into one effective set
 * that records where each value came from. Groups are passed nearest first, so argument order
 * decides the outcome. Other tests find the layer that supplies the password and compare two
 * destinations, refusing when a password bound to one target would be used for another. The last
 * fixes a destination's text form.
 */
#include <gtest/gtest.h>

#include "vault/params/destination.h"
#include "vault/params/merge.h"

namespace korvane::vault {
namespace {

using Src = params::ParamSource::Kind;

// The expected values are the built-ins themselves, so changing a built-in means changing this
// test. Settings without a built-in, such as the user, stay empty.
TEST(ParamsMerge, BuiltInsWhenNothingIsSet) {
  records::Host h;
  h.id = RecordId::make();
  h.address = "example.org";
  auto e = params::merge(h, {}, records::ConnectionParams{});
  EXPECT_EQ(e.host_id, h.id);
  EXPECT_EQ(e.address, "example.org");
  EXPECT_EQ(e.port.value, 22);
  EXPECT_EQ(e.port.source.kind, Src::builtin);
  EXPECT_EQ(e.auth_order.value,
            (std::vector{records::AuthMethod::public_key, records::AuthMethod::keyboard_interactive, records::AuthMethod::password}));
  EXPECT_EQ(e.key_ids.value, records::KeySelection(std::vector<RecordId>{}));
  EXPECT_EQ(e.jump.value, records::JumpSpec(records::JumpNone{}));
  EXPECT_EQ(e.keepalive_interval_s.value, 30u);
  EXPECT_EQ(e.connect_timeout_s.value, 15u);
  EXPECT_EQ(e.theme_id.value, "korvane-dark");
  EXPECT_EQ(e.image_upload_dir.value, "~/.cache/korvane/images");
  EXPECT_EQ(e.session_attach.value, records::SessionAttach::ask);
  EXPECT_EQ(e.transport.value, records::ConnectProtocol::ssh);
  EXPECT_FALSE(e.forward_agent.value);
  EXPECT_FALSE(e.user.value);
  EXPECT_FALSE(e.tmux_path.value);
  EXPECT_FALSE(e.startup_snippet_id.value);
  EXPECT_FALSE(e.password_source);
  EXPECT_TRUE(e.missing_refs.empty());
}

// The walk goes host, child, parent, defaults, built-in and stops at the first layer that sets a
// value. Port 2222 on the child hides 2200 on the parent, while the user is taken from the parent
// before the default "admin" is reached.
TEST(ParamsMerge, NearestLayerWinsAndExplicitNoneStopsTheWalk) {
  records::Group parent, child;
  parent.id = RecordId::make();
  child.id = RecordId::make();
  child.parent_id = parent.id;
  parent.params.user = "root";
  parent.params.port = 2200;
  parent.params.key_ids = std::vector<RecordId>{RecordId::make()};
  parent.params.startup_snippet_id = records::StartupSnippet::snippet(RecordId::make());
  child.params.port = 2222;
  // An explicit "no keys" counts as a set value. Leaving key_ids unset here would let the parent's
  // list through.
  child.params.key_ids = records::NoKeys{};
  child.params.startup_snippet_id = records::StartupSnippet::none();
  records::ConnectionParams defaults;
  defaults.user = "admin";
  defaults.theme_id = "light";
  defaults.keepalive_interval_s = 5;
  records::Host h;
  h.id = RecordId::make();
  h.group_id = child.id;
  // This equals the built-in value, so the source checked below is what shows that the host set
  // it.
  h.params.jump = records::JumpNone{};

  auto e = params::merge(h, {child, parent}, defaults);
  EXPECT_EQ(e.port.value, 2222);
  EXPECT_EQ(e.port.source, (params::ParamSource{Src::group, child.id}));
  EXPECT_EQ(e.user.value, "root");
  EXPECT_EQ(e.user.source, (params::ParamSource{Src::group, parent.id}));
  EXPECT_EQ(e.key_ids.value, records::KeySelection(records::NoKeys{}));
  EXPECT_TRUE(e.key_list().empty());
  EXPECT_FALSE(e.startup_snippet_id.value);
  EXPECT_EQ(e.startup_snippet_id.source.kind, Src::group);
  EXPECT_EQ(e.theme_id.value, "light");
  EXPECT_EQ(e.theme_id.source.kind, Src::defaults);
  EXPECT_EQ(e.keepalive_interval_s.value, 5u);
  EXPECT_EQ(e.jump.source.kind, Src::host);
  EXPECT_EQ(e.connect_timeout_s.source.kind, Src::builtin);

  // A value equal to the built-in one set on the host is still the host's.
  h.params.port = 22;
  EXPECT_EQ(params::merge(h, {child, parent}, defaults).port.source.kind, Src::host);
}

// Unlike the other settings, env is merged name by name, and an entry without a value removes the
// name inherited from farther layers. The group removes B and the host removes C; A is replaced by
// the group, while D and E keep their own sources.
TEST(ParamsMerge, EnvironmentCombinedTowardsTheHost) {
  records::Group g;
  g.id = RecordId::make();
  g.params.env = {{"A", "group"}, {"B", std::nullopt}, {"C", "group"}};
  records::ConnectionParams defaults;
  defaults.env = {{"A", "defaults"}, {"B", "defaults"}, {"D", "defaults"}};
  records::Host h;
  h.id = RecordId::make();
  h.params.env = {{"C", std::nullopt}, {"E", "host"}};
  auto e = params::merge(h, {g}, defaults);
  std::map<std::string, params::Sourced<std::string>> want{{"A", {"group", {Src::group, g.id}}},
                                                   {"D", {"defaults", {Src::defaults, {}}}},
                                                   {"E", {"host", {Src::host, {}}}}};
  EXPECT_EQ(e.env, want);
}

TEST(ParamsMerge, PasswordSourceIsTheFirstLayerWithOne) {
  records::Host h;
  h.id = RecordId::make();
  records::Group g;
  g.id = RecordId::make();
  records::ConnectionParams d;
  // Each layer points at its parameters, so h, g and d must outlive the vector. The last member
  // says whether that layer has a password; the host has none, so the walk goes on to the group.
  std::vector<params::Layer> layers = {{{params::ParamLayer::Kind::host, h.id}, &h.params, false},
                                       {{params::ParamLayer::Kind::group, g.id}, &g.params, true},
                                       {{params::ParamLayer::Kind::defaults, {}}, &d, true}};
  EXPECT_EQ(params::merge_layers(layers).password_source, (params::ParamLayer{params::ParamLayer::Kind::group, g.id}));
  layers[1].has_password = false;
  EXPECT_EQ(params::merge_layers(layers).password_source, (params::ParamLayer{params::ParamLayer::Kind::defaults, {}}));
}

TEST(Destination, ChangedOnlyWhenTheSamePasswordWouldMove) {
  params::ParamLayer host_pw{params::ParamLayer::Kind::host, RecordId::make()};
  params::hosts::Destination recorded{"a.example", "bob", 22, records::JumpNone{}, host_pw};
  auto moved = recorded;
  moved.address = "b.example";
  // A refusal comes back as an error, so EXPECT_FALSE below means refused and EXPECT_TRUE means
  // allowed.
  EXPECT_EQ(params::hosts::destination_changed(recorded, moved).error(),
            VaultError::of(VaultError::Kind::password_target_changed));
  auto port = recorded;
  port.port = 2222;
  EXPECT_FALSE(params::hosts::destination_changed(recorded, port));
  auto route = recorded;
  route.jump = records::JumpChain{{RecordId::make()}};
  EXPECT_FALSE(params::hosts::destination_changed(recorded, route));
  EXPECT_TRUE(params::hosts::destination_changed(recorded, recorded));
  auto rebound = moved;
  rebound.password_source = params::ParamLayer{params::ParamLayer::Kind::defaults, {}};
  // The address differs here too, but the password now comes from another layer, so the recorded
  // one is not carried to a new target.
  EXPECT_TRUE(params::hosts::destination_changed(recorded, rebound));
  auto no_pw = recorded;
  no_pw.password_source.reset();
  EXPECT_TRUE(params::hosts::destination_changed(no_pw, moved));
}

TEST(FormatDestination, BracketsUserAndPort) {
  EXPECT_EQ(params::hosts::format_destination("example.org", std::nullopt, 22), "example.org:22");
  EXPECT_EQ(params::hosts::format_destination("example.org", "bob", 22), "bob@example.org:22");
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(params::hosts::format_destination("::1", std::string("me"), 2222), "me@[::1]:2222");
  EXPECT_EQ(params::hosts::format_destination("2001:db8::1", std::nullopt, 2222), "[2001:db8::1]:2222");
}

}  // namespace
}  // namespace korvane::vault
