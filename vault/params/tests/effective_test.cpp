/*
 * Checks effective parameters against a real vault document: which layer wins, when a saved
 * password is offered, which references count as missing, how jump chains unfold and what a host
 * listing gets. The tests store groups and hosts through the fixture, then read them back through
 * the resolver functions. `Chain` adds a row of hosts that can be rewired and stored again, and
 * `listed_effective` plays the part of the host list.
 */
#include "vault/params/effective.h"

#include "vault/doc/list.h"
#include "vault/doc/settings.h"
#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
using Src = params::ParamSource::Kind;

using Effective = HostVault;

// Three nested groups set overlapping fields, so a wrong walk order shows up as a wrong value or a
// wrong source.
TEST_F(Effective, LayersNearestFirstWithTheirSources) {
  records::Group top = group(), mid = group(top.id), near = group(mid.id);
  top.params.user = "deploy";
  top.params.port = 2022;
  mid.params.port = 2200;
  near.params.keepalive_interval_s = 10;
  for (const auto* g : {&top, &mid, &near}) store(*g);
  records::Host h = host("a.example", near.id);
  // Set on the nearest group as well (10), so the 5 expected below proves that the host comes
  // before its groups.
  h.params.keepalive_interval_s = 5;
  store(h);
  auto e = params::hosts::effective_params_for(s->vdoc(), h.id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->host_id, h.id);
  EXPECT_EQ(e->keepalive_interval_s.value, 5u);
  EXPECT_EQ(e->keepalive_interval_s.source.kind, Src::host);
  // `near` sets no port, so the walk goes on to `mid`, whose 2200 hides the 2022 of `top`.
  EXPECT_EQ(e->port.value, 2200);
  EXPECT_EQ(e->port.source, (params::ParamSource{Src::group, mid.id}));
  EXPECT_EQ(e->user.value, "deploy");
  EXPECT_EQ(e->user.source, (params::ParamSource{Src::group, top.id}));
  // No layer sets this one yet; the defaults stored next will move its source from built-in to
  // defaults.
  EXPECT_EQ(e->connect_timeout_s.source.kind, Src::builtin);

  // The host defaults sit below every group.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) {
    records::ConnectionParams d;
    // Must lose to the "deploy" of the farthest group, while the timeout, which no group sets,
    // must come through.
    d.user = "nobody";
    d.connect_timeout_s = 40;
    return doc::put_settings_defaults(vd, d);
  }));
  e = params::hosts::effective_params_for(s->vdoc(), h.id);
  EXPECT_EQ(e->user.source, (params::ParamSource{Src::group, top.id}));
  EXPECT_EQ(e->connect_timeout_s.value, 40u);
  EXPECT_EQ(e->connect_timeout_s.source.kind, Src::defaults);

  // An id that was never stored and a tombstoned host give the same error.
  EXPECT_EQ(params::hosts::effective_params_for(s->vdoc(), RecordId::make()).error(), VaultError::invalid("id"));
  tombstone(h.id);
  EXPECT_EQ(params::hosts::effective_params_for(s->vdoc(), h.id).error(), VaultError::invalid("id"));
}

// Passwords are saved from the farthest layer inwards, so each save must take the source over from
// the one before.
TEST_F(Effective, PasswordSourceAndTheHostsOwnOnlyWhenStored) {
  records::Group g = group();
  store(g);
  records::Host h = host("a.example", g.id);
  store(h);
  EXPECT_FALSE(params::hosts::effective_params_for(s->vdoc(), h.id)->password_source);
  save_password(defaults_layer(), "d");
  EXPECT_EQ(params::hosts::effective_params_for(s->vdoc(), h.id)->password_source, defaults_layer());
  save_password(group_layer(g.id), "g");
  EXPECT_EQ(params::hosts::effective_params_for(s->vdoc(), h.id)->password_source, group_layer(g.id));
  save_password(host_layer(h.id), "h");
  EXPECT_EQ(params::hosts::effective_params_for(s->vdoc(), h.id)->password_source, host_layer(h.id));
  // The host's password is in the vault, yet with `stored` false its layer is skipped and the
  // group's is found.
  EXPECT_EQ(params::hosts::effective_params(s->vdoc(), h, false)->password_source, group_layer(g.id));
}

TEST_F(Effective, ResolveCheckedOffersThePasswordOnlyToTheSameDestination) {
  records::Host h = host("a.example");
  store(h);
  save_password(host_layer(h.id), "pw");
  struct Case {
    const char* what;
    std::function<void(records::Host&)> edit;
    bool keeps_password;
  };
  // The first two edits leave the destination alone; each of the others changes one part of it, so
  // a part left out of the comparison fails under its own name.
  const Case cases[] = {
      {"name only", [](records::Host& x) { x.name = "renamed"; }, true},
      {"notes only", [](records::Host& x) { x.notes = "n"; }, true},
      {"address", [](records::Host& x) { x.address = "b.example"; }, false},
      {"user", [](records::Host& x) { x.params.user = "root"; }, false},
      {"port", [](records::Host& x) { x.params.port = 2222; }, false},
      {"route", [](records::Host& x) { x.params.jump = records::ProxyCommand{"nc %h %p"}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the stored host, so edits do not add up.
    records::Host edited = h;
    c.edit(edited);
    auto e = params::hosts::resolve_checked(*s, edited);
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_EQ(e->password_source.has_value(), c.keeps_password);
  }
  // A host that was never saved has no password to offer, even from a group.
  records::Group g = group();
  store(g);
  save_password(group_layer(g.id), "g");
  // The group's password is really there and the walk finds it; `resolve_checked` has to drop it
  // because the host has no stored destination.
  auto fresh = params::hosts::resolve_checked(*s, host("c.example", g.id));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->password_source);

  records::Host bad = h;
  bad.address = "not an address";
  // The host exists and has a password, so the error can only come from the validation that runs
  // before the lookups.
  EXPECT_EQ(params::hosts::resolve_checked(*s, bad).error(), VaultError::invalid("address"));
  s->set_closed(true);
  // The same host resolves when the storage is open, so the closed flag alone causes the failure;
  // reopening it below brings the password source back.
  EXPECT_EQ(params::hosts::resolve_checked(*s, h).error().kind, K::storage_failed);
  EXPECT_EQ(params::hosts::resolve(*s, h.id).error().kind, K::storage_failed);
  s->set_closed(false);
  EXPECT_EQ(params::hosts::resolve(*s, h.id)->password_source, host_layer(h.id));
}

// Covers the ways a reference can dangle: a tombstoned key, and a key, a snippet and a jump host
// that were never stored.
TEST_F(Effective, MissingReferences) {
  const RecordId live_key = RecordId::make(), dead_key = RecordId::make(), absent_key = RecordId::make();
  const RecordId snippet = RecordId::make();
  records::Host jump = host("jump.example");
  store(jump);
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // The value is no key record on purpose: presence asks for the key in the container, not for a
    // readable record.
    for (const auto& id : {live_key, dead_key})
      if (!vd.doc.root("keys").set(id.to_string(), "anything")) return verr(K::document_invalid);
    // The dead key stays in its container, so the tombstone alone must make it count as missing.
    if (!vd.doc.root("tombstones").set(dead_key.to_string(), true)) return verr(K::document_invalid);
    return {};
  }));
  const RecordId gone_jump = RecordId::make();
  records::Host h = host("a.example");
  h.params.key_ids = std::vector{live_key, dead_key, absent_key};
  h.params.startup_snippet_id = records::StartupSnippet::snippet(snippet);
  h.params.jump = records::JumpChain{{jump.id, gone_jump}};
  store(h);
  auto e = params::hosts::effective_params_for(s->vdoc(), h.id);
  ASSERT_TRUE(e);
  // Exact equality also proves that the live key and the stored jump host are not reported, and
  // that missing references do not fail the call.
  EXPECT_EQ(e->missing_refs, (std::set{dead_key, absent_key, snippet, gone_jump}));
}

// A chain of hosts jumping through each other, built in one commit.
struct Chain : HostVault {
  std::vector<records::Host> hosts;
  void build(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hosts.push_back(host("h" + std::to_string(i) + ".example"));
  }
  // Puts every host again under its own id, so a test can change routes in `hosts` and call this
  // once more to replace the stored ones.
  void store_all() {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      for (const auto& h : hosts)
        TRY(doc::put(vd, h.id, h));
      return {};
    }));
  }
  VaultResult<std::vector<params::EffectiveParams>> resolve_from(const records::Host& start) {
    auto e = TRY(params::hosts::effective_params_for(s->vdoc(), start.id));
    // The path has to begin with the start host, or a route leading back to it would not be seen
    // as a loop at once.
    std::vector<RecordId> path{start.id};
    std::vector<params::EffectiveParams> out;
    TRY(params::hosts::resolve_jump_chain(s->vdoc(), e, path, out));
    // Checks that the recursion took off every host it had put on the path. A failed resolve
    // returns before this line.
    EXPECT_EQ(path, std::vector{start.id});
    return out;
  }
};

TEST_F(Chain, DiallingOrderAndTheBoundOfEight) {
  // h0 jumps through h1..h8 with h1 itself behind h9: nine jump hosts in all.
  build(10);
  std::vector<RecordId> direct;
  for (int i = 1; i <= 8; ++i) direct.push_back(hosts[i].id);
  // h9 and h1 to h7 are resolved when h8 comes up: one host on the path plus eight resolved makes
  // 9, over the bound of 8.
  hosts[0].params.jump = records::JumpChain{direct};
  hosts[1].params.jump = records::JumpChain{{hosts[9].id}};
  store_all();
  EXPECT_EQ(resolve_from(hosts[0]).error(), VaultError::invalid("jump"));

  // Without h8 it is eight in all, h9 dialled before h1.
  direct.pop_back();
  // Now h7 is the last: one on the path plus h9 and h1 to h6 makes 8, which still passes.
  hosts[0].params.jump = records::JumpChain{direct};
  store_all();
  auto r = resolve_from(hosts[0]);
  ASSERT_TRUE(r) << r.error().display();
  std::vector<RecordId> order;
  for (const auto& e : *r) order.push_back(e.host_id);
  // h1 can only be reached through h9, so h9 leads although h0's own list starts with h1.
  std::vector<RecordId> want{hosts[9].id};
  for (int i = 1; i <= 7; ++i) want.push_back(hosts[i].id);
  EXPECT_EQ(order, want);

  // A host with no jump hosts resolves to nothing.
  EXPECT_TRUE(resolve_from(hosts[9])->empty());
}

TEST_F(Chain, LoopsAndMissingHosts) {
  // The four hosts give three separate failures: h0 and h1 form a cycle, h3 points to a host that
  // is not stored, and h2 lists h3 twice.
  build(4);
  hosts[0].params.jump = records::JumpChain{{hosts[1].id}};
  hosts[1].params.jump = records::JumpChain{{hosts[0].id}};  // back to the start
  hosts[2].params.jump = records::JumpChain{{hosts[3].id, hosts[1].id, hosts[3].id}};  // h3 twice
  hosts[3].params.jump = records::JumpChain{{RecordId::make()}};
  store_all();
  EXPECT_EQ(resolve_from(hosts[0]).error(), VaultError::invalid("jump_loop"));
  EXPECT_EQ(resolve_from(hosts[3]).error(), VaultError::invalid("id"));
  // Both routes are cleared so that h2 gets as far as its repeated h3. Otherwise the missing host
  // behind h3 would end the walk first with "invalid id".
  hosts[3].params.jump = records::JumpNone{};
  hosts[1].params.jump = records::JumpNone{};
  store_all();
  // Here h3 is no longer on the path when it comes up again, so the search of the resolved hosts
  // has to catch it.
  EXPECT_EQ(resolve_from(hosts[2]).error(), VaultError::invalid("jump_loop"));
}

// Every live host read, then their effective keys and destinations added.
VaultResult<params::hosts::HostList> listed_effective(const doc::VaultDoc& vd) {
  params::hosts::HostList out;
  for (auto& entry : TRY(doc::list<records::Host>(vd)))
    if (auto* h = std::get_if<records::Host>(&entry)) out.hosts.push_back(std::move(*h));
  // Pointers are taken once `out.hosts` is complete, since a later push could move the hosts.
  // `add_effective` gets the same `out` but leaves that vector alone.
  std::vector<const records::Host*> hosts;
  for (const auto& h : out.hosts) hosts.push_back(&h);
  TRY(params::hosts::add_effective(vd, hosts, out));
  return out;
}

TEST_F(Effective, HostListKeysAndDestinations) {
  const RecordId key = RecordId::make();
  records::Group g = group();
  g.params.user = "ops";
  g.params.key_ids = std::vector{key};
  store(g);
  // An address with colons, to see the brackets in the destination.
  records::Host in_group = host("2001:db8::1", g.id);
  in_group.params.port = 2222;
  records::Host plain = host("b.example");
  records::Host no_keys = host("c.example", g.id);
  // Overrides the group's key, so this host must be missing from `key_ids` while the group's user
  // still reaches its destination.
  no_keys.params.key_ids = records::NoKeys{};
  for (const auto* h : {&in_group, &plain, &no_keys}) store(*h);
  // Tombstoned after being stored, so three of the four hosts remain and this one gets no
  // destination.
  tombstone(plain.id);
  records::Host live = host("d.example");
  store(live);

  // As the host list reads them: the live hosts, then their effective values.
  auto list = listed_effective(s->vdoc());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->hosts.size(), 3u);
  EXPECT_EQ(list->key_ids, (std::map<RecordId, std::vector<RecordId>>{{in_group.id, {key}}}));
  EXPECT_EQ(list->destinations.at(in_group.id), "ops@[2001:db8::1]:2222");
  EXPECT_EQ(list->destinations.at(no_keys.id), "ops@c.example:22");
  // No layer sets a user or a port here: the text has no "@" part and shows the built-in 22.
  EXPECT_EQ(list->destinations.at(live.id), "d.example:22");
  EXPECT_FALSE(list->destinations.contains(plain.id));
}

// Hosts the caller read already get what the listing gives them, and only they do.
TEST_F(Effective, EffectiveOfHostsReadAlready) {
  const RecordId key = RecordId::make();
  // User and keys sit two levels above the hosts and the port one level, so the whole group chain
  // has to be read.
  records::Group parent = group();
  parent.params.user = "ops";
  parent.params.key_ids = std::vector{key};
  store(parent);
  records::Group child = group(parent.id);
  child.params.port = 2200;
  store(child);
  records::Host deep = host("a.example", child.id);
  records::Host own = host("b.example", child.id);
  own.params.user = "me";
  // Equal to the built-in value but set explicitly, so it must beat the child group's 2200.
  own.params.port = 22;
  records::Host left_out = host("c.example");
  for (const auto* h : {&deep, &own, &left_out}) store(*h);

  params::hosts::HostList got;
  // `left_out` is stored but not passed in; the exact comparisons below would show it if the call
  // went through the vault's hosts itself.
  ASSERT_TRUE(params::hosts::add_effective(s->vdoc(), {&deep, &own}, got));
  // The caller owns the host rows, so this part of the result stays empty.
  EXPECT_TRUE(got.hosts.empty());
  EXPECT_EQ(got.destinations, (std::map<RecordId, std::string>{{deep.id, "ops@a.example:2200"}, {own.id, "me@b.example:22"}}));
  EXPECT_EQ(got.key_ids, (std::map<RecordId, std::vector<RecordId>>{{deep.id, {key}}, {own.id, {key}}}));

  auto listed = listed_effective(s->vdoc());
  ASSERT_TRUE(listed);
  // Both routes to the same host must give the same text, whether two hosts are passed or the full
  // listing.
  for (const auto& [id, text] : got.destinations) EXPECT_EQ(listed->destinations.at(id), text);
  EXPECT_EQ(listed->destinations.at(left_out.id), "c.example:22");
}

}  // namespace
}  // namespace korvane::vault
