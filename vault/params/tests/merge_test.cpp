#include <gtest/gtest.h>

#include "vault/params/merge.h"

namespace korvane::vault {
namespace {

TEST(ParamsMerge, NearestLayerWinsElseBuiltIn) {
  Host h;
  h.id = RecordId::make();
  h.address = "example.org";
  h.params.port = 2200;
  Group near, far;
  near.id = RecordId::make();
  far.id = RecordId::make();
  near.params.port = 2300;
  far.params.user = "ops";
  ConnectionParams defaults;
  defaults.user = "root";
  defaults.keepalive_interval_s = 5;
  auto e = params::merge(h, {near, far}, defaults);
  EXPECT_EQ(e.values.port, 2200);
  EXPECT_EQ(e.sources["port"].kind, ParamSource::Kind::host);
  EXPECT_EQ(e.values.user, "ops");
  EXPECT_EQ(e.sources["user"], (ParamSource{ParamSource::Kind::group, far.id}));
  EXPECT_EQ(e.values.keepalive_interval_s, 5u);
  EXPECT_EQ(e.sources["keepalive_interval_s"].kind, ParamSource::Kind::defaults);
  EXPECT_EQ(e.values.connect_timeout_s, 15u);
  EXPECT_EQ(e.values.theme_id, "korvane-dark");
  EXPECT_EQ(e.values.forward_agent, false);
  EXPECT_EQ(e.sources["connect_timeout_s"].kind, ParamSource::Kind::builtin);
  EXPECT_FALSE(e.values.tmux_path);
  EXPECT_FALSE(e.password_source);
  EXPECT_TRUE(e.missing_refs.empty());
}

TEST(FormatDestination, BracketsUserAndPort) {
  EXPECT_EQ(hosts::format_destination("example.org", std::nullopt, 22), "example.org:22");
  EXPECT_EQ(hosts::format_destination("::1", std::string("me"), 2222), "me@[::1]:2222");
}

}  // namespace
}  // namespace korvane::vault
