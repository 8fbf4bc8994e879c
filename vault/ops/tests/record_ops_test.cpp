/*
 * Exercises saving, listing and deleting hosts, tunnels and snippets against a vault on disk, and
 * the rules that tie them together. Operations read and change the open document through the
 * journal, so the tests check both the document's contents and the number of journal files.
 * Deleting leaves a tombstone, which bars the id from being used again. Where a state cannot be
 * reached through the operations under test, such as duplicate tags or a stored password, the test
 * commits it to the document directly and then runs the operation.
 */
#include <gtest/gtest.h>

#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/params/stored.h"
#include "vault/records/certificate.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;

struct RecordOps : test_access::VaultFixture {
  // Counts the regular files in the journal directory. Tests compare the count before and after a
  // call: one more file means one change was written, the same count means nothing was.
  std::size_t entries() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(s->journal_dir())) n += e.is_regular_file();
    return n;
  }
  // Saves the host with creation time 10 and no tags. It uses EXPECT since a function that returns
  // a value cannot use ASSERT.
  records::Host saved_host(const char* address) {
    records::Host h = records::hosts::new_host(address, 10);
    EXPECT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 10));
    return h;
  }
  // Builds a valid tunnel with a fresh id but does not save it, so that a test can first spoil a
  // field or replace the id.
  records::Tunnel tunnel_for(const records::Host& h) {
    records::Tunnel t;
    t.id = RecordId::make();
    t.name = "t";
    t.host_id = h.id;
    t.listen = {records::TcpEndpoint{"127.0.0.1", 8080}};
    t.target = records::Endpoint{records::TcpEndpoint{"localhost", 80}};
    return t;
  }
  bool tombstoned(const RecordId& id) { return doc::is_tombstoned(s->vdoc(), id.to_string()); }
};

TEST_F(RecordOps, HostDeleteCascades) {
  records::Host h = saved_host("a.example");
  records::Host other = saved_host("b.example");
  records::Tunnel t1 = tunnel_for(h), t2 = tunnel_for(h), keep = tunnel_for(other);
  for (auto* t : {&t1, &t2, &keep}) ASSERT_TRUE(ops::tunnels::save(*s, *t));
  std::string key_id = RecordId::make().to_string();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto dep = vd.doc.root("key_deployments");
    // The first key has the deleted host after the colon, the second has it before. Only the first
    // is a deployment to that host, so the cascade must match the second half and leave the other
    // entry alone.
    for (auto k : {key_id + ":" + h.id.to_string(), h.id.to_string() + ":" + other.id.to_string()}) {
      auto m = dep.child_map(k);
      if (!m || !m->set("state", "deployed")) return verr(K::document_invalid);
    }
    return {};
  }));
  // Taken after all the set-up commits, so the difference below belongs to the deletion alone.
  std::size_t before = entries();
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 99));
  // The host, its two tunnels and the deployment go in a single journal entry, so no part of the
  // cascade is stored without the rest.
  EXPECT_EQ(entries(), before + 1);
  EXPECT_TRUE(tombstoned(h.id));
  EXPECT_TRUE(tombstoned(t1.id));
  EXPECT_TRUE(tombstoned(t2.id));
  EXPECT_FALSE(tombstoned(keep.id));
  auto dep_keys = s->vdoc().doc.root("key_deployments").keys();
  EXPECT_EQ(dep_keys, std::vector<std::string>{h.id.to_string() + ":" + other.id.to_string()});
  auto tomb = crdt::deep_json(*s->vdoc().doc.root("tombstones").get_map(h.id.to_string()));
  EXPECT_EQ(tomb["kind"], "host");
  EXPECT_EQ(tomb["deleted_at"], 99);
  EXPECT_EQ(tomb["device_id"], s->header().device_id.to_string());

  // Absent or already deleted: success, nothing written.
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 100));
  ASSERT_TRUE(ops::hosts::remove(*s, RecordId::make(), 100));
  EXPECT_EQ(entries(), before + 1);
  // A deleted id is never written again.
  EXPECT_EQ(ops::hosts::save_with_tags(*s, h, {}, 101).error(), VaultError::invalid("id"));
}

TEST_F(RecordOps, TunnelsAndSnippets) {
  records::Host h = saved_host("a.example");
  records::Tunnel t = tunnel_for(h);
  ASSERT_TRUE(ops::tunnels::save(*s, t));
  auto rows = ops::tunnels::list(*s).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<records::Tunnel>(rows[0]), t);
  records::Tunnel bad = tunnel_for(h);
  // Port 0 is refused for a listener; the rest of the tunnel is valid, so the error can only come
  // from this field.
  bad.listen = {records::TcpEndpoint{"127.0.0.1", 0}};
  EXPECT_EQ(ops::tunnels::save(*s, bad).error(), VaultError::invalid("listen"));
  // The cascade takes the saved tunnel along, which is why the list below is empty. A new tunnel
  // naming the deleted host is refused, or it would point at nothing.
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 5));
  EXPECT_EQ(ops::tunnels::save(*s, tunnel_for(h)).error(), VaultError::invalid("host_id"));
  EXPECT_TRUE(ops::tunnels::list(*s).value().empty());

  records::Snippet sn;
  sn.id = RecordId::make();
  sn.name = "uptime";
  sn.body = "uptime";
  ASSERT_TRUE(ops::snippets::create(*s, sn));
  std::size_t n = entries();
  // The second removal finds the tombstone and writes nothing, so the two calls add one entry and
  // the deletion time stays 7, not 8.
  ASSERT_TRUE(ops::snippets::remove(*s, sn.id, 7));
  ASSERT_TRUE(ops::snippets::remove(*s, sn.id, 8));
  EXPECT_EQ(entries(), n + 1);
  // One change: the entry is gone and the tombstone keeps the first deletion.
  EXPECT_TRUE(s->vdoc().doc.root("snippets").get(sn.id.to_string()).absent());
  auto tomb = crdt::deep_json(*s->vdoc().doc.root("tombstones").get_map(sn.id.to_string()));
  EXPECT_EQ(nlohmann::json(tomb), (nlohmann::json{{"kind", "snippet"}, {"deleted_at", 7},
                                                  {"device_id", s->header().device_id.to_string()}}));
  // The tombstone blocks the id for create as well; a snippet wanted again needs a new id.
  EXPECT_EQ(ops::snippets::create(*s, sn).error(), VaultError::invalid("id"));
  EXPECT_TRUE(ops::snippets::list(*s).value().empty());
}

TEST_F(RecordOps, UnreadableEntriesAreListedByName) {
  RecordId id = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // A tunnel of a kind this version does not know, as a newer writer stores it.
    auto m = vd.doc.root("tunnels").child_map(id.to_string());
    if (!m) return verr(K::document_invalid);
    // Written straight into the map, past the checks that ops::tunnels::save makes on a tunnel.
    return doc::write_value(*m, doc::Json::object(),
                            Value{{"id", id.to_string()}, {"name", "future"}, {"kind", "quantum"}});
  }));
  auto rows = ops::tunnels::list(*s).value();
  ASSERT_EQ(rows.size(), 1u);
  // The entry still appears in the list, as an Unreadable that carries its stored name, so it is
  // neither dropped nor fails the whole listing.
  EXPECT_EQ(std::get<ops::Unreadable>(rows[0]).name, "future");
  // Saving over it would drop what the newer writer stored.
  records::Tunnel t = tunnel_for(saved_host("a.example"));
  t.id = id;
  // Taken after saved_host has committed its host, so the comparison covers only the refused save.
  std::string before = test_access::deep(*s);
  EXPECT_EQ(ops::tunnels::save(*s, t).error().kind, K::newer_writer_required);
  EXPECT_EQ(test_access::deep(*s), before);
}

TEST_F(RecordOps, SaveWithTagsByName) {
  records::Host h = records::hosts::new_host("a.example", 10);
  // Names are compared without regard to outer spaces or case: " Prod " and "prod" become one tag,
  // and "db" makes two.
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, h, {" Prod ", "prod", "db"}, 10));
  auto tags_root = s->vdoc().doc.root("tags");
  EXPECT_EQ(tags_root.size(), 2u);
  auto stored = doc::get<records::Host>(s->vdoc(), h.id).value().value();
  EXPECT_EQ(stored.tag_ids.size(), 2u);

  std::size_t n = entries();
  // The 33 names are all the same and would make a single tag, so the refusal shows that the limit
  // applies to the list as given, before duplicates are merged.
  std::vector<std::string> many(33, "x");
  EXPECT_EQ(ops::hosts::save_with_tags(*s, h, many, 11).error(), VaultError::of(K::input_too_large));
  EXPECT_EQ(ops::hosts::save_with_tags(*s, h, {std::string(65, 'a')}, 11).error(), VaultError::invalid("tag_name"));
  // Both refused saves left the journal as it was; the checks come before anything is committed.
  EXPECT_EQ(entries(), n);
}

TEST_F(RecordOps, DuplicateTagsMergeIntoTheFirstListed) {
  // Two live tags of one key, as after a merge of two devices' documents.
  records::Tag first{RecordId::make(), 1, 1, "Lab", std::nullopt};
  records::Tag second{RecordId::make(), 1, 1, "lab", std::nullopt};
  // Put directly, since save_with_tags would match the two names to one tag and could not produce
  // this state.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    for (const auto* t : {&first, &second})
      TRY(doc::put(vd, t->id, *t));
    return {};
  }));
  // The ids are generated, so which tag comes first is not known beforehand. The document's own
  // key order decides which is kept, and the test reads it from there.
  auto keys = s->vdoc().doc.root("tags").keys();
  RecordId kept = *RecordId::parse(keys[0]);
  RecordId dup = kept == first.id ? second.id : first.id;
  records::Host user = records::hosts::new_host("u.example", 1);
  // The host and the snippet carry only the duplicate, so the merge has to swap in the kept id;
  // merely dropping the duplicate would lose the tag.
  user.tag_ids = {{dup, true}};
  records::Snippet sn;
  sn.id = RecordId::make();
  sn.name = "s";
  sn.body = "b";
  sn.tag_ids = {{dup, true}};
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put(vd, sn.id, sn));
    return doc::put(vd, user.id, user);
  }));

  records::Host other = records::hosts::new_host("o.example", 1);
  // Saving an unrelated host without tags is enough to set off the merge. Its time, 50, becomes
  // the update time of the records rewritten along the way.
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, other, {}, 50));
  EXPECT_TRUE(tombstoned(dup));
  auto tomb = crdt::deep_json(*s->vdoc().doc.root("tombstones").get_map(dup.to_string()));
  EXPECT_EQ(tomb["kind"], "tag");
  auto rewritten = doc::get<records::Host>(s->vdoc(), user.id).value().value();
  EXPECT_EQ(rewritten.tag_ids, (records::RecordSet{{kept, true}}));
  EXPECT_EQ(rewritten.updated_at, 50);
  auto snippet = doc::get<records::Snippet>(s->vdoc(), sn.id).value().value();
  EXPECT_EQ(snippet.tag_ids, (records::RecordSet{{kept, true}}));
  EXPECT_EQ(snippet.updated_at, 50);
}

TEST_F(RecordOps, SavedPasswordFollowsTheDestination) {
  records::Host h = records::hosts::new_host("a.example", 1);
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto params = vd.doc.root("hosts").get_map(h.id.to_string())->get_map("params");
    // The password sits as bytes in the stored parameter map and is not part of the host record h,
    // so a save that simply rewrote the map from the record would lose it.
    if (!params || !params->set_bytes("password", std::vector<std::uint8_t>{1, 2, 3})) return verr(K::document_invalid);
    return {};
  }));
  // A name is not part of the destination, so this save needs no consent.
  records::Host renamed = h;
  renamed.name = "renamed";
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, renamed, {}, 2));
  // The save kept the sealed password beside the parameters.
  auto params = s->vdoc().doc.root("hosts").get_map(h.id.to_string())->get_map("params");
  ASSERT_TRUE(params);
  EXPECT_FALSE(params->get("password").absent());
  records::Host moved = renamed;
  moved.address = "b.example";
  // The host's own password would now go to b.example, so the move is refused until the last
  // argument gives consent.
  EXPECT_EQ(ops::hosts::save_with_tags(*s, moved, {}, 3).error(), VaultError::of(K::password_target_changed));
  // The user agreed to drop it: the move is stored and the password is gone with it, in one change.
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, moved, {}, 4, true));
  params = s->vdoc().doc.root("hosts").get_map(h.id.to_string())->get_map("params");
  ASSERT_TRUE(params);
  EXPECT_TRUE(params->get("password").absent());
  // The move changed the host in place under its id; it did not add a second one.
  EXPECT_EQ(ops::hosts::list(*s).value().size(), 1u);
  // With no password left, the next move needs no consent.
  records::Host again = moved;
  again.address = "c.example";
  EXPECT_TRUE(ops::hosts::save_with_tags(*s, again, {}, 5));
}

// A password handed down by a group is not the host's to drop: the move stays refused.
TEST_F(RecordOps, AGroupsPasswordIsNotDroppedByAHostsMove) {
  records::Group g;
  g.id = RecordId::make();
  g.name = "team";
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> { return doc::put(vd, g.id, g); }));
  records::Host h = records::hosts::new_host("a.example", 1);
  h.group_id = g.id;
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
  // This time the password is stored in the group's layer, and the host merely inherits it.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto params = TRY(params::layer_map(vd, {params::ParamLayer::Kind::group, g.id}, true));
    if (!params || !params->set_bytes("password", std::vector<std::uint8_t>{1, 2, 3})) return verr(K::document_invalid);
    return {};
  }));
  records::Host moved = h;
  moved.address = "b.example";
  // The final true is the same consent that let a host drop its own password. Here it does not
  // help, as dropping the group's password would take it from the group's other hosts too.
  EXPECT_EQ(ops::hosts::save_with_tags(*s, moved, {}, 2, true).error(), VaultError::of(K::password_target_changed));
}

}  // namespace
}  // namespace korvane::vault
