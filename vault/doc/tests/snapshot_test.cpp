/*
 * Tests the snapshot, a read of the whole document into typed hosts, groups and defaults that also
 * notes what it had to leave out. Each omission is a container, an entry id and a member label,
 * collected in the set "fields". Hosts touched by an omission, directly or through a jump, a group
 * or a tunnel, land in commented_hosts. A malformed record key fails the snapshot instead of being
 * noted. The later tests cover the caller's normaliser hook and strip_omitted, which removes the
 * noted members from a JSON form.
 */
#include <gtest/gtest.h>

#include <functional>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/doc/snapshot.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;
using O = doc::DocSnapshot::Omission;

doc::VaultDoc fresh() { return *init_meta(RecordId::make(), 1); }

// The caller supplies the id because the tests need it beforehand, for jump chains, groups and
// expected omissions.
records::Host host(const RecordId& id, std::optional<RecordId> group = std::nullopt) {
  records::Host h;
  h.id = id;
  h.name = "h";
  h.address = "example.org";
  h.group_id = group;
  return h;
}

TEST(Snapshot, EmptyDocument) {
  auto vd = fresh();
  auto s = snapshot(vd, {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_TRUE(s->hosts.empty());
  EXPECT_TRUE(s->groups.empty());
  EXPECT_TRUE(s->fields.empty());
  EXPECT_TRUE(s->commented_hosts.empty());
  // With no defaults stored, the snapshot carries default-constructed parameters.
  EXPECT_EQ(s->defaults, records::ConnectionParams{});
}

// The jumps run c to b to a, and d stands alone. Damage to a therefore has to reach c through b,
// while d stays unmarked.
TEST(Snapshot, BadParameterIsOmittedAndCommentsTheHostAndItsJumpUsers) {
  auto vd = fresh();
  auto a = RecordId::make(), b = RecordId::make(), c = RecordId::make(), d = RecordId::make();
  ASSERT_TRUE(put(vd, a, host(a)));
  records::Host hb = host(b);
  hb.params.jump = records::JumpChain{{a}};
  ASSERT_TRUE(put(vd, b, hb));
  records::Host hc = host(c);
  hc.params.jump = records::JumpChain{{b}};
  ASSERT_TRUE(put(vd, c, hc));
  ASSERT_TRUE(put(vd, d, host(d)));
  auto params = *vd.doc.root("hosts").get_map(a.to_string())->child_map("params");
  (void)params.set("port", "twenty-two");
  (void)params.set("user", "ann");
  (void)vd.doc.root("hosts").get_map(a.to_string())->set("future_field", 1);
  auto s = snapshot(vd, {});
  ASSERT_TRUE(s) << s.error().display();
  // A host with an omission is still exported; only the bad member is dropped.
  EXPECT_EQ(s->hosts.size(), 4u);
  EXPECT_TRUE(s->fields.contains(O{"hosts", a.to_string(), "params.port"}));
  EXPECT_TRUE(s->fields.contains(O{"hosts", a.to_string(), "future_field"}));
  EXPECT_EQ(s->fields.size(), 2u);
  // Only a lost members of its own; b jumps through a and c through b, so all three are marked.
  EXPECT_EQ(s->commented_hosts, (std::set<RecordId>{a, b, c}));
  auto it = std::find_if(s->hosts.begin(), s->hosts.end(), [&](const records::Host& h) { return h.id == a; });
  // The good user beside the bad port survives, and the port reads as unset.
  EXPECT_EQ(it->params.user, "ann");
  EXPECT_FALSE(it->params.port);
}

// The two groups are each other's parent, so following parents from h must stop by itself. The
// unknown member is on g2, and h, a member of g1, meets it only one step up.
TEST(Snapshot, GroupOmissionsAndCycles) {
  auto vd = fresh();
  auto g1 = RecordId::make(), g2 = RecordId::make(), h = RecordId::make();
  records::Group a;
  a.id = g1;
  a.name = "a";
  a.parent_id = g2;
  records::Group b = a;
  b.id = g2;
  b.parent_id = g1;
  ASSERT_TRUE(put(vd, g1, a));
  ASSERT_TRUE(put(vd, g2, b));
  ASSERT_TRUE(put(vd, h, host(h, g1)));
  (void)vd.doc.root("groups").get_map(g2.to_string())->set("mystery", true);
  auto s = snapshot(vd, {});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->commented_hosts.contains(h));
  // A cycle does not remove the groups from the snapshot.
  EXPECT_EQ(s->groups.size(), 2u);
}

TEST(Snapshot, RootsDeploymentsAndBadKeys) {
  auto vd = fresh();
  (void)vd.doc.root("future_things").set("x", 1);
  // Deployment keys are not record ids, so "k:h" is accepted here, though a key like that would
  // fail under "hosts".
  auto dep = *vd.doc.root("key_deployments").child_map("k:h");
  (void)dep.set("state", std::int64_t{42});
  (void)dep.set("extra", 1);
  auto s = snapshot(vd, {});
  ASSERT_TRUE(s);
  // An unknown root is noted once for the whole root, with an empty id and "*" as its label.
  EXPECT_TRUE(s->fields.contains(O{"future_things", "", "*"}));
  // A state of the wrong type is noted in the same way as a member that is not known.
  EXPECT_TRUE(s->fields.contains(O{"key_deployments", "k:h", "state"}));
  EXPECT_TRUE(s->fields.contains(O{"key_deployments", "k:h", "extra"}));
  auto bad = fresh();
  (void)bad.doc.root("hosts").child_map("01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A5B");
  EXPECT_EQ(snapshot(bad, {}).error().kind, K::document_invalid);
  // Deletion is no excuse: the entry and its tombstone share a malformed key, and the snapshot
  // still fails.
  auto tomb = fresh();
  (void)tomb.doc.root("tags").child_map("not-an-id");
  (void)tomb.doc.root("tombstones").set("not-an-id", true);
  EXPECT_EQ(snapshot(tomb, {}).error().kind, K::document_invalid);
}

// The host itself loses nothing. It is marked because a tunnel that names it in host_id has a
// dropped member.
TEST(Snapshot, NormaliserDropsCommentHosts) {
  auto vd = fresh();
  auto h = RecordId::make(), t = RecordId::make(), k = RecordId::make();
  ASSERT_TRUE(put(vd, h, host(h)));
  auto tun = *vd.doc.root("tunnels").child_map(t.to_string());
  (void)tun.set("host_id", h.to_string());
  (void)tun.set("odd", 1);
  (void)vd.doc.root("keys").child_map(k.to_string())->set("private_key", "x");
  doc::ExportNormaliser n;
  // The hook gets the container name and the record as JSON, and returns the record to keep with
  // the labels it dropped. Those labels become omissions under the same container and id.
  n.read_record = [](std::string_view container, const Json& rec) -> VaultResult<doc::ExportNormaliser::Result> {
    doc::ExportNormaliser::Result r{rec, {}};
    if (rec.contains("odd")) r.dropped.push_back("odd");
    return r;
  };
  auto s = snapshot(vd, n);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->fields.contains(O{"tunnels", t.to_string(), "odd"}));
  EXPECT_TRUE(s->commented_hosts.contains(h));
}

// A host or group with every member set reads back as it was put; what the
// record cannot carry is noted and the rest of it still kept.
TEST(Snapshot, RecordsReadBackWholeAndLoseOnlyWhatTheyCannotCarry) {
  const auto g = RecordId::make(), jump_to = RecordId::make(), key = RecordId::make(), tag = RecordId::make();
  records::Group group;
  group.id = g;
  group.name = "g";
  group.notes = "n";
  group.sort_key = "b";
  group.params.user = "grp";
  group.params.startup_snippet_id = records::StartupSnippet::none();
  // The values are set explicitly, so a member that gets lost shows up as an inequality with the
  // stored host.
  records::Host full = host(RecordId::make(), g);
  full.created_at = 5;
  full.updated_at = 6;
  full.tag_ids = {{tag, true}};
  full.notes = "notes ✓";
  full.allow_rsa_sha1 = true;
  full.keep_password_in_memory = false;
  full.clipboard = records::HostClipboardPolicy::deny;
  full.clipboard_read_ask = true;
  full.terminal_notifications = false;
  full.scrollback_lines = 5000;
  full.ssh_config_alias = "alias";
  full.ssh_config_extra = {{"Compression", "yes"}};
  full.sort_key = "a";
  auto& p = full.params;
  p.startup_snippet_id = records::StartupSnippet::snippet(RecordId::make());
  p.user = "ann";
  p.port = 2222;
  p.auth_order = std::vector{records::AuthMethod::password, records::AuthMethod::public_key};
  p.key_ids = records::KeySelection(std::vector{key});
  p.jump = records::JumpChain{{jump_to}};
  p.forward_agent = false;
  // A variable without a value is not the same as a missing one and must survive the round trip.
  p.env = {{"LANG", "C"}, {"UNSET", std::nullopt}};
  p.transport = records::ConnectProtocol::mosh_preferred;
  p.session_attach = records::SessionAttach::never;
  p.keepalive_interval_s = 30;
  p.connect_timeout_s = 9;
  p.theme_id = "dark";
  p.tmux_path = "/usr/bin/tmux";
  p.herdr_path = "/opt/herdr";
  p.tmux_socket = "s";
  p.image_upload_dir = "/tmp/up";

  // Each edit leaves the known members as they were, so the host must read back equal in all the
  // cases and only the omissions differ.
  struct Case {
    const char* what;
    std::function<void(crdt::Map&)> edit;  // on the stored host
    std::vector<std::string> omitted;      // the host's labels
  };
  const std::vector<Case> cases = {
      {"as put", [](crdt::Map&) {}, {}},
      {"a stored password beside the parameters",
       [](crdt::Map& h) { (void)h.child_map("params")->set("password", "sealed elsewhere"); }, {}},
      {"a member of the route the record does not know",
       [&](crdt::Map& h) {
         // The route is replaced by the same chain to jump_to plus one extra member. The label
         // names the full path, params.jump.via, and the chain itself is kept.
         crdt::ValueMap jump{{"type", crdt::Value(std::string("chain"))},
                             {"value", crdt::Value(crdt::List{crdt::Value(jump_to.to_string())})},
                             {"via", crdt::Value(std::int64_t{1})}};
         (void)h.child_map("params")->set("jump", crdt::Value(std::move(jump)));
       },
       {"params.jump.via"}},
      {"an unknown member of the host", [](crdt::Map& h) { (void)h.set("future", 1); }, {"future"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vd = fresh();
    ASSERT_TRUE(put(vd, g, group));
    ASSERT_TRUE(put(vd, full.id, full));
    // This is a handle into the document, not a copy, so the edit is visible to the snapshot
    // below.
    auto stored = *vd.doc.root("hosts").get_map(full.id.to_string());
    c.edit(stored);
    auto s = snapshot(vd, {});
    ASSERT_TRUE(s) << s.error().display();
    // Fatal, because the next line indexes the first host.
    ASSERT_EQ(s->hosts.size(), 1u);
    EXPECT_EQ(s->hosts[0], full);
    EXPECT_EQ(s->groups.at(g), group);
    std::set<O> want;
    for (const auto& label : c.omitted) want.insert(O{"hosts", full.id.to_string(), label});
    EXPECT_EQ(s->fields, want);
    // The host is marked exactly when something was omitted; the stored password is neither noted
    // nor a reason to mark it.
    EXPECT_EQ(s->commented_hosts.contains(full.id), !want.empty());
  }
}

TEST(Snapshot, StripOmittedSwapRemoves) {
  doc::DocSnapshot s;
  auto id = RecordId::make();
  // The same omission given twice is kept once, so three calls leave two fields.
  s.omit("hosts", id.to_string(), "params.user");
  s.omit("hosts", id.to_string(), "params.user");
  s.omit("hosts", id.to_string(), "b");
  EXPECT_EQ(s.fields.size(), 2u);
  auto j = Json::parse(R"({"a":1,"b":2,"c":3,"params":{"user":"u","port":1,"x":2}})");
  s.strip_omitted("hosts", id, j);
  // A removed member's place is taken by the last one. Taking "b" out of a, b, c, params gives a,
  // params, c; taking "user" out of user, port, x gives x, port. Code that compares the dumped
  // text depends on this order.
  EXPECT_EQ(j.dump(), R"({"a":1,"params":{"x":2,"port":1},"c":3})");
  auto none = Json::parse(R"({"a":1})");
  // Labels the form does not contain are ignored.
  s.strip_omitted("hosts", id, none);
  EXPECT_EQ(none.dump(), R"({"a":1})");
}

}  // namespace
}  // namespace korvane::vault::doc
