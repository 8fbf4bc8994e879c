// The routes of an imported export: jump hosts named, and a route that leads
// to a jump host neither the file nor the vault holds left out (with what it
// misses) while the rest of the file imports and still reaches its jump hosts.
#include <gtest/gtest.h>

#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/params/effective.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::doc::Json;
using vault::records::Group;
using vault::records::Host;
using vault::records::JumpChain;
namespace storage = vault::storage;

const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a98");

Host host(std::string name, std::vector<RecordId> via = {}) {
  auto h = vault::records::hosts::new_host(name + ".example", 1);
  h.name = std::move(name);
  if (!via.empty()) h.params.jump = JumpChain{std::move(via)};
  return h;
}

struct JsonImportRoutes : vault::test_access::VaultFixture {
  testsupport::TempDir src_dir;
  std::unique_ptr<storage::Storage> src;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    src = testing::source_vault(src_dir, kSourceId);
    ASSERT_TRUE(src);
  }
  template <class T>
  void put(storage::Storage& into, const std::vector<T>& records) {
    ASSERT_TRUE(storage::journal::commit(into, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (const auto& r : records) TRY(vault::doc::put(vd, r.id, r));
      return {};
    }));
  }
  // The source's export, with every host's jump chain that names `from` naming `to` instead.
  std::string exported(const std::optional<std::pair<RecordId, RecordId>>& moved = std::nullopt) {
    auto bytes = vault::exchange::write(*src, 1700000000500, vault::exchange::Secrets::omitted);
    EXPECT_TRUE(bytes) << bytes.error().display();
    if (!bytes) return {};
    auto tree = Json::parse(bytes->view());
    if (moved)
      for (auto* list : {&tree["hosts"], &tree["groups"]})
        for (auto& r : *list) {
          auto& jump = r["params"]["jump"];
          if (jump.is_object() && jump["type"] == "chain")
            for (auto& id : jump["value"])
              if (id == moved->first.to_string()) id = moved->second.to_string();
        }
    return tree.dump();
  }
  const Analysis::SkippedRoute* skipped(const Analysis& a, std::string_view name) {
    for (const auto& r : a.routes_skipped)
      if (r.name == name) return &r;
    return nullptr;
  }
  bool in(const Analysis& a, std::string_view name) {
    for (const auto& e : a.hosts)
      if (e.record.name == name) return true;
    return false;
  }
};

// gate ← app ← api (api through app through gate), lone, and "lost" through
// a host nowhere; then "deep" through "lost": both are left out, named with
// the jump host each misses; the rest imports and resolves.
TEST_F(JsonImportRoutes, ARouteToAJumpHostNowhereIsLeftOutAndTheRestImports) {
  auto gate = host("gate"), lone = host("lone");
  auto app = host("app", {gate.id});
  auto api = host("api", {app.id});
  const RecordId nowhere = RecordId::make(), placeholder = RecordId::make();
  auto ghost = host("ghost");
  ghost.id = placeholder;
  auto lost = host("lost", {placeholder});
  auto deep = host("deep", {lost.id});
  put(*src, std::vector{gate, lone, ghost});
  put(*src, std::vector{app, api, lost, deep});
  // The export names "lost"'s jump host by an id nothing holds, and leaves "ghost" out.
  auto text = exported(std::pair{placeholder, nowhere});
  {
    auto tree = Json::parse(text);
    auto& hosts = tree["hosts"];
    for (auto it = hosts.begin(); it != hosts.end(); ++it)
      if ((*it)["name"] == "ghost") {
        hosts.erase(it);
        break;
      }
    text = tree.dump();
  }
  const auto a = testing::analysed_by(*s, text);
  for (const char* name : {"gate", "app", "api", "lone"}) EXPECT_TRUE(in(a, name)) << name;
  EXPECT_FALSE(in(a, "lost"));
  EXPECT_FALSE(in(a, "deep"));
  const auto* l = skipped(a, "lost");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->missing, nowhere);
  EXPECT_FALSE(l->kept);
  const auto* d = skipped(a, "deep");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->missing, lost.id) << "deep misses the host left out";
  // Jump hosts by name, from the file.
  EXPECT_EQ(a.jump_names.at(gate.id), "gate");
  EXPECT_EQ(a.jump_names.at(app.id), "app");

  EXPECT_EQ(testing::committed_to(*s, a), 4u);
  for (const auto& id : {lost.id, deep.id}) EXPECT_FALSE(vault::doc::get<Host>(s->vdoc(), id).value());
  EXPECT_TRUE(vault::params::hosts::check_resolvable(s->vdoc(), {gate.id, app.id, api.id, lone.id}));
}

// A host here whose file route leads nowhere keeps its saved route; a new
// host through a jump host of this vault (not in the file) imports, named by
// the vault's name; a group of the file whose route leads nowhere is left
// out with its hosts.
TEST_F(JsonImportRoutes, AHostHereKeepsItsRouteAndAGroupWithNoWayIsLeftOutWithItsHosts) {
  auto bastion = host("bastion");
  auto kept = host("kept", {bastion.id});
  put(*s, std::vector{bastion, kept});
  auto moved = kept;
  moved.params.jump = JumpChain{{RecordId::make()}};
  auto via_here = host("via-here", {bastion.id});
  Group far;
  far.id = RecordId::make();
  far.name = "far";
  far.params.jump = JumpChain{{RecordId::make()}};
  auto member = host("member");
  member.group_id = far.id;
  put(*src, std::vector{far});
  put(*src, std::vector{moved, via_here, member});
  const auto a = testing::analysed_by(*s, exported());

  const auto* k = skipped(a, "kept");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->kept);
  ASSERT_TRUE(in(a, "kept"));
  for (const auto& c : a.host_changes) EXPECT_FALSE(c.path.starts_with("params.jump")) << c.path;
  EXPECT_TRUE(in(a, "via-here"));
  EXPECT_EQ(a.jump_names.at(bastion.id), "bastion");
  const auto* g = skipped(a, "far");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->group);
  EXPECT_TRUE(a.groups.empty());
  const auto* m = skipped(a, "member");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->missing, g->missing);
  EXPECT_FALSE(in(a, "member"));

  testing::committed_to(*s, a);
  auto stored = vault::doc::get<Host>(s->vdoc(), kept.id).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->params.jump, kept.params.jump);
  EXPECT_TRUE(vault::params::hosts::check_resolvable(s->vdoc(), {kept.id, via_here.id}));
  EXPECT_FALSE(vault::doc::get<Group>(s->vdoc(), far.id).value());
}

// The check every host write ends with: a host deleted stops it there, a
// loop of jump hosts is the resolver's error, an empty list passes.
TEST_F(JsonImportRoutes, TheResolutionCheckStopsAtTheFirstHostThatDoesNotResolve) {
  auto a = host("a"), b = host("b");
  a.params.jump = JumpChain{{b.id}};
  b.params.jump = JumpChain{{a.id}};
  auto ok = host("ok");
  put(*s, std::vector{ok, a, b});
  const auto& vd = s->vdoc();
  EXPECT_TRUE(vault::params::hosts::check_resolvable(vd, {}));
  EXPECT_TRUE(vault::params::hosts::check_resolvable(vd, {ok.id}));
  EXPECT_EQ(vault::params::hosts::check_resolvable(vd, {ok.id, a.id}).error(), VaultError::invalid("jump_loop"));
  EXPECT_EQ(vault::params::hosts::check_resolvable(vd, {RecordId::make(), a.id}).error(), VaultError::invalid("id"));
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
