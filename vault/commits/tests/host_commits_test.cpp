/*
 * Drives the host and group saves against a fixture vault and checks both the returned error and
 * what is left in storage. Most refusals follow one pattern: take a snapshot of the document and
 * the journal sequence number, attempt the save, and require both to be unchanged. The tests cover
 * stale copies, the limit on tags, routes whose keys cannot be read, saved passwords that would
 * move to another destination, and writes that fail on disk. Copies are passed in as the editor
 * would have loaded them, so a test that saves twice must pass the newly stored copy the second
 * time.
 */
#include "vault/commits/host_commits.h"

#include "vault/doc/list.h"

#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

struct HostCommits : HostVault {
  // Nothing reached the document or the journal.
  void expect_untouched(const std::string& before, std::uint64_t seq) {
    // The document text would miss an entry that changes nothing, and the sequence number would
    // miss a change left in memory, so both are compared.
    EXPECT_EQ(deep(*s), before);
    EXPECT_EQ(s->current_seq(), seq);
  }
};

TEST_F(HostCommits, UpdateValidatesThenStores) {
  records::Host h = host("a.example");
  ASSERT_TRUE(commits::hosts::update(*s, h));
  EXPECT_EQ(**doc::get<records::Host>(s->vdoc(), h.id), h);
  records::Host bad = h;
  bad.name = "";
  // Read after the good write, so that an advance can come only from the refused one.
  auto seq = s->current_seq();
  EXPECT_EQ(commits::hosts::update(*s, bad).error(), VaultError::invalid("name"));
  EXPECT_EQ(s->current_seq(), seq);
}

TEST_F(HostCommits, CheckUnchanged) {
  records::Host h = host("a.example");
  // No stored host and none expected is the normal state for a new host.
  EXPECT_TRUE(commits::hosts::check_unchanged(*s, h.id, std::nullopt));
  EXPECT_EQ(commits::hosts::check_unchanged(*s, h.id, h).error().kind, K::import_preview_stale);
  store(h);
  EXPECT_TRUE(commits::hosts::check_unchanged(*s, h.id, h));
  EXPECT_EQ(commits::hosts::check_unchanged(*s, h.id, std::nullopt).error().kind, K::import_preview_stale);
  records::Host changed = h;
  // The comparison covers the whole record, down to a single environment entry.
  changed.params.env["LANG"] = "C";
  EXPECT_EQ(commits::hosts::check_unchanged(*s, h.id, changed).error().kind, K::import_preview_stale);
  // The expected copy still matches, but a closed storage is refused before anything is read.
  s->set_closed(true);
  EXPECT_EQ(commits::hosts::check_unchanged(*s, h.id, h).error().kind, K::storage_failed);
  s->set_closed(false);
}

TEST_F(HostCommits, SaveEditedRefusesStaleEdits) {
  records::Host h = host("a.example");
  store(h);
  records::Host loaded = h;
  // Another change (a sync merge, another window) comes first.
  records::Host theirs = h;
  theirs.notes = "from the other device";
  // The stored host now differs from `loaded` in its notes, although the edit below touches just
  // the name.
  store(theirs);
  records::Host mine = loaded;
  mine.name = "mine";
  auto before = deep(*s);
  auto seq = s->current_seq();
  EXPECT_EQ(commits::hosts::save_edited(*s, mine, loaded, {}, 1).error().kind, K::import_preview_stale);
  // A new host whose id is already taken.
  EXPECT_EQ(commits::hosts::save_edited(*s, mine, std::nullopt, {}, 1).error().kind, K::import_preview_stale);
  expect_untouched(before, seq);
  // The same rename, based on the copy that is now stored, goes through and keeps the other side's
  // notes.
  mine = theirs;
  mine.name = "mine";
  ASSERT_TRUE(commits::hosts::save_edited(*s, mine, theirs, {"prod"}, 2));
  auto stored = **doc::get<records::Host>(s->vdoc(), h.id);
  EXPECT_EQ(stored.name, "mine");
  // The typed name "prod" was turned into a tag id on the stored host.
  EXPECT_EQ(stored.tag_ids.size(), 1u);
}

TEST_F(HostCommits, TagListBound) {
  records::Host h = host("a.example");
  std::vector<std::string> tags;
  for (int i = 0; i < 32; ++i) tags.push_back("t" + std::to_string(i));
  // 32 names are accepted; the 33rd added below is one too many.
  ASSERT_TRUE(commits::hosts::save_edited(*s, h, std::nullopt, tags, 1));
  EXPECT_EQ((*doc::get<records::Host>(s->vdoc(), h.id))->tag_ids.size(), 32u);
  tags.push_back("t32");
  auto before = deep(*s);
  auto seq = s->current_seq();
  // Saving added tag ids to the host, so the copy from before would be stale and hide the error
  // under test.
  records::Host again = **doc::get<records::Host>(s->vdoc(), h.id);
  EXPECT_EQ(commits::hosts::save_edited(*s, again, again, tags, 2).error().kind, K::input_too_large);
  // The limit holds for a direct call too, not just by way of save_edited.
  EXPECT_EQ(commits::hosts::commit_edit(*s, again, tags, 2).error().kind, K::input_too_large);
  expect_untouched(before, seq);
  // A blank name is within the limit on the count and is refused as a name instead.
  EXPECT_EQ(commits::hosts::commit_edit(*s, again, {" "}, 2).error(), VaultError::invalid("tag_name"));
}

TEST_F(HostCommits, AnEditThatMovesASavedPasswordIsRefused) {
  records::Host h = host("a.example");
  store(h);
  // Saved on the host itself, so the password is bound to a.example.
  save_password(host_layer(h.id), "pw");
  auto before = deep(*s);
  auto seq = s->current_seq();
  records::Host moved = h;
  // A new address would send the saved password to another machine.
  moved.address = "b.example";
  EXPECT_EQ(commits::hosts::save_edited(*s, moved, h, {}, 1).error().kind, K::password_target_changed);
  records::Host rerouted = h;
  // The address stays the same here, but going through a proxy command is a different route and is
  // refused likewise.
  rerouted.params.jump = records::ProxyCommand{"nc %h %p"};
  EXPECT_EQ(commits::hosts::save_edited(*s, rerouted, h, {}, 1).error().kind, K::password_target_changed);
  expect_untouched(before, seq);
  records::Host renamed = h;
  // The name is not part of the destination, so the password does not stand in the way.
  renamed.name = "renamed";
  ASSERT_TRUE(commits::hosts::save_edited(*s, renamed, h, {}, 1));
  // Writing the host keeps the password stored beside its parameters.
  auto kept = secrets::open_password(*s, host_layer(h.id));
  ASSERT_TRUE(kept);
  EXPECT_EQ(text_of(*kept), "pw");
  // Once the password is cleared the destination may change.
  ASSERT_TRUE(secrets::set_password(*s, host_layer(h.id), std::nullopt));
  // The stored host is now the renamed one. Taking over its name leaves the address as the only
  // difference from the expected copy.
  moved.name = "renamed";
  EXPECT_TRUE(commits::hosts::save_edited(*s, moved, renamed, {}, 2));
}

TEST_F(HostCommits, AChangedJumpRouteNeedsReadableKeys) {
  records::Host jump = host("jump.example");
  store(jump);
  // A key entry this version cannot read, offered by the host.
  RecordId key = RecordId::make();
  // The key map holds nothing but an unknown kind, so it is present but cannot be read.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("keys").child_map(key.to_string());
    if (!m || !m->set("kind", "quantum")) return verr(K::document_invalid);
    return {};
  }));
  records::Host h = host("a.example");
  h.params.key_ids = std::vector<RecordId>{key};
  // A new host is resolved, but its route has no jump chain, so the public keys are not exported.
  ASSERT_TRUE(commits::hosts::save_edited(*s, h, std::nullopt, {}, 1));  // direct: the keys are not read

  records::Host stored = **doc::get<records::Host>(s->vdoc(), h.id);
  records::Host routed = stored;
  routed.params.jump = records::JumpChain{{jump.id}};
  auto before = deep(*s);
  auto seq = s->current_seq();
  auto refused = commits::hosts::save_edited(*s, routed, stored, {}, 2);
  ASSERT_FALSE(refused);
  // Reading the key on its own gives the error the save should have passed on unchanged.
  auto direct = doc::get<records::SoftwareKey>(s->vdoc(), key);
  ASSERT_FALSE(direct);
  EXPECT_EQ(refused.error(), direct.error());
  expect_untouched(before, seq);

  // Stored with the route by another path, the route is unchanged: a rename
  // skips the route resolution entirely.
  ASSERT_TRUE(commits::hosts::update(*s, routed));
  records::Host renamed = routed;
  renamed.name = "renamed";
  // The unreadable key is still there; the save succeeds because both copies have the same jump
  // chain.
  auto kept = commits::hosts::save_edited(*s, renamed, routed, {}, 3);
  EXPECT_TRUE(kept) << kept.error().display();
  // A missing key is no failure.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Removes the entry altogether, so the host's key id now points at nothing.
    if (!vd.doc.root("keys").remove(key.to_string())) return verr(K::document_invalid);
    return {};
  }));
  records::Host other = host("other.example");
  store(other);
  records::Host again = **doc::get<records::Host>(s->vdoc(), h.id);
  records::Host moved = again;
  // Another jump host makes the route different again, so it is resolved and the keys are looked
  // at. A missing key is passed over where an unreadable one was an error.
  moved.params.jump = records::JumpChain{{other.id}};
  auto rerouted = commits::hosts::save_edited(*s, moved, again, {}, 4);
  EXPECT_TRUE(rerouted) << rerouted.error().display();
}

// A host passes alternately through the plain update and the editor save;
// each must accept what the other wrote (notes, a jump chain, then a proxy).
TEST_F(HostCommits, UpdateAndEditorSaveAcceptEachOthersWrites) {
  records::Host jump = host("jump.example");
  store(jump);
  records::Host h = host("a.example");
  h.notes = "first";
  h.params.jump = records::JumpChain{{jump.id}};
  ASSERT_TRUE(commits::hosts::update(*s, h));
  // Three edits applied in turn: jump chain to proxy command, back to the chain, then no route and
  // empty notes.
  std::vector<records::Host> steps;
  records::Host next = h;
  next.notes = "second";
  next.params.jump = records::ProxyCommand{"nc %h %p"};
  steps.push_back(next);
  next.notes = "third";
  next.params.jump = records::JumpChain{{jump.id}};
  steps.push_back(next);
  next.notes = "";
  next.params.jump.reset();
  steps.push_back(next);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    records::Host stored = **doc::get<records::Host>(s->vdoc(), h.id);
    records::Host edit = steps[i];
    // The edits were built from the host as first written, so they take over whatever tags it has
    // by now.
    edit.tag_ids = stored.tag_ids;
    // Even steps go through the editor save and odd ones through the plain update: 0 and 2 by
    // save_edited, 1 by update.
    auto r = i % 2 == 0 ? commits::hosts::save_edited(*s, edit, stored, {}, 10 + static_cast<std::int64_t>(i))
                        : commits::hosts::update(*s, edit);
    ASSERT_TRUE(r) << i << ": " << r.error().display();
    auto back = **doc::get<records::Host>(s->vdoc(), h.id);
    EXPECT_EQ(back.notes, edit.notes) << i;
    EXPECT_EQ(back.params.jump, edit.params.jump) << i;
  }
  // And the other way round: the editor save first.
  records::Host fresh = host("b.example");
  fresh.notes = "x";
  ASSERT_TRUE(commits::hosts::save_edited(*s, fresh, std::nullopt, {}, 20));
  records::Host stored = **doc::get<records::Host>(s->vdoc(), fresh.id);
  records::Host changed = stored;
  changed.notes = "y";
  changed.params.jump = records::JumpChain{{jump.id}};
  // The update takes the record exactly as given, so the whole host is compared below, not just
  // the edited fields.
  ASSERT_TRUE(commits::hosts::update(*s, changed));
  EXPECT_EQ(**doc::get<records::Host>(s->vdoc(), fresh.id), changed);
}

TEST_F(HostCommits, NewGroupThenSavedAgainWithItsStoredCopy) {
  records::Group values = group();
  values.name = "web";
  // Without an expected copy the id in `values` is ignored and a new one is made, so the group has
  // to be found by listing.
  ASSERT_TRUE(commits::groups::save(*s, std::nullopt, values, 1700000000500));
  auto listed = doc::list<records::Group>(s->vdoc());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  records::Group stored = std::get<records::Group>(listed->front());
  EXPECT_NE(stored.id, values.id);  // a fresh id
  EXPECT_EQ(stored.name, "web");
  EXPECT_EQ(stored.updated_at, 1700000000500);
  records::Group next = stored;
  next.notes = "front ends";
  // This time the id comes from the expected copy, and the stored group is overwritten.
  ASSERT_TRUE(commits::groups::save(*s, commits::groups::ExpectedGroup{stored.id, stored}, next, 1700000000600));
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), stored.id))->notes, "front ends");

  // The copy the editor loaded is no longer what is stored.
  auto before = deep(*s);
  auto seq = s->current_seq();
  // The save just made added the notes, so the copy without them no longer matches, even though it
  // was right one call earlier.
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{stored.id, stored}, next, 1).error().kind,
            K::import_preview_stale);
  // An id that no group has is reported as stale as well, not as an invalid id.
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{RecordId::make(), stored}, next, 1).error().kind,
            K::import_preview_stale);
  expect_untouched(before, seq);
}

TEST_F(HostCommits, MovingUnderADeletedParentIsStale) {
  records::Group parent = group(), child = group();
  store(parent);
  store(child);
  // The parent was live when the editor offered it and is gone by the time of the save.
  tombstone(parent.id);  // another device deleted it
  records::Group moved = child;
  moved.parent_id = parent.id;
  auto before = deep(*s);
  auto seq = s->current_seq();
  // The save looks up a newly chosen parent itself; the group write alone would store an id that
  // names no live group.
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{child.id, child}, moved, 1).error().kind,
            K::import_preview_stale);
  expect_untouched(before, seq);
  // A parent that would close a cycle is the group write's refusal.
  records::Group grand = group(child.id);
  store(grand);
  records::Group looped = child;
  // The parent exists, so the lookup passes and the refusal comes from the group write: child ->
  // grand -> child.
  looped.parent_id = grand.id;
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{child.id, child}, looped, 1).error(),
            VaultError::invalid("parent_id"));
}

TEST_F(HostCommits, GroupChangesMayNotMoveAnInheritedPassword) {
  records::Group g = group();
  g.params.port = 2200;
  store(g);
  records::Host inherits = host("a.example", g.id);
  // This host sets its own port, so the group's port does not reach it, while the group's password
  // still does.
  records::Host own_port = host("b.example", g.id);
  own_port.params.port = 22;
  store(inherits);
  store(own_port);
  save_password(group_layer(g.id), "pw");

  records::Group port_changed = g;
  // For the inheriting host the destination would go from port 2200 to 2222 with the group's
  // password still attached.
  port_changed.params.port = 2222;
  auto before = deep(*s);
  auto seq = s->current_seq();
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{g.id, g}, port_changed, 1).error().kind,
            K::password_target_changed);
  expect_untouched(before, seq);

  // With the inheriting host gone, only the host with its own port is left,
  // and the port change does not reach it.
  tombstone(inherits.id);
  // b.example connects to its own port 22 before and after, so the same change is now accepted.
  ASSERT_TRUE(commits::groups::save(*s, commits::groups::ExpectedGroup{g.id, g}, port_changed, 1));
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), g.id))->params.port, 2222);
  auto kept = secrets::open_password(*s, group_layer(g.id));
  ASSERT_TRUE(kept);
  EXPECT_EQ(text_of(*kept), "pw");

  // A user set on a parent group reaches the host through the chain.
  records::Group top = group();
  store(top);
  records::Group under_top = **doc::get<records::Group>(s->vdoc(), g.id);
  records::Group moved = under_top;
  moved.parent_id = top.id;
  // A new parent makes the save compare the hosts below, but a parent that sets nothing leaves
  // their destinations alone.
  ASSERT_TRUE(commits::groups::save(*s, commits::groups::ExpectedGroup{g.id, under_top}, moved, 2));  // top sets nothing
  records::Group top_user = top;
  // The chain is now b.example -> g -> top. The host sets no user, so "admin" from the top changes
  // its login while the password still comes from g.
  top_user.params.user = "admin";
  // The password belongs to g and not to the group being saved, and the save is refused all the
  // same.
  EXPECT_EQ(commits::groups::save(*s, commits::groups::ExpectedGroup{top.id, top}, top_user, 3).error().kind,
            K::password_target_changed);
}

TEST_F(HostCommits, FailedWriteRollsBackTheGroupSave) {
  records::Group g = group();
  store(g);
  records::Group next = g;
  next.name = "renamed";
  auto before = deep(*s);
  auto seq = s->current_seq();
  // The failure is placed at each of three steps of writing the journal entry in turn: writing,
  // syncing and renaming.
  for (auto op : {sealed_files::faults::Op::write, sealed_files::faults::Op::fsync, sealed_files::faults::Op::rename}) {
    sealed_files::faults::arm(op, 1);
    auto r = commits::groups::save(*s, commits::groups::ExpectedGroup{g.id, g}, next, 1);
    // Disarmed before the checks, so that a fault left over cannot hit a later operation.
    sealed_files::faults::disarm();
    EXPECT_EQ(r.error().kind, K::storage_failed);
    // The group had been changed in memory before the write failed, so this shows the rollback.
    expect_untouched(before, seq);
  }
  // The same expected copy still matches after three failures, and the save goes through.
  EXPECT_TRUE(commits::groups::save(*s, commits::groups::ExpectedGroup{g.id, g}, next, 1));
}

}  // namespace
}  // namespace korvane::vault
