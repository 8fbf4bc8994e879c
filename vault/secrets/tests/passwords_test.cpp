/*
 * Drives the password functions against a real vault and judges them by the returned error, the
 * opened text and the storage sequence number, which shows whether a commit wrote something.
 * Records are stored first because a password needs an existing host or group, except in the
 * defaults layer. Some tests edit the document directly inside a commit to reach states the public
 * calls do not produce. The decoder test needs no vault and is checked against nlohmann::json.
 */
#include "vault/secrets/tests/host_vault.h"

#include <nlohmann/json.hpp>

#include "vault/params/effective.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

using Passwords = HostVault;

TEST_F(Passwords, SetOpenClearAndNoOpsWriteNothing) {
  records::Host h = host("a.example");
  store(h);
  const auto layer = host_layer(h.id);
  // The later checks count from here: each real change adds one, and a call that changes nothing
  // adds none.
  auto seq = s->current_seq();
  save_password(layer, "hunter2");
  EXPECT_EQ(s->current_seq(), seq + 1);
  EXPECT_EQ(text_of(*secrets::open_password(*s, layer)), "hunter2");
  save_password(layer, "hunter2");  // the same password again
  EXPECT_EQ(s->current_seq(), seq + 1);
  save_password(layer, "hunter3");
  EXPECT_EQ(s->current_seq(), seq + 2);
  EXPECT_EQ(text_of(*secrets::open_password(*s, layer)), "hunter3");

  ASSERT_TRUE(secrets::set_password(*s, layer, std::nullopt));
  EXPECT_EQ(s->current_seq(), seq + 3);
  // The star unwraps the result, and the check is then on the optional inside it: the read
  // succeeds and finds no password.
  EXPECT_FALSE(*params::stored_password(layer, s->vdoc()));
  EXPECT_EQ(secrets::open_password(*s, layer).error(), VaultError::invalid("password"));
  ASSERT_TRUE(secrets::set_password(*s, layer, std::nullopt));  // nothing to clear
  EXPECT_EQ(s->current_seq(), seq + 3);

  // The password survives a reopen and a host save, which knows nothing of it.
  save_password(layer, "kept");
  // The Host struct does not carry the password, so storing it must leave the sealed entry in
  // "params" alone.
  h.name = "renamed";
  store(h);
  auto r = reopen();
  ASSERT_TRUE(r);
  s = std::move(*r);
  EXPECT_EQ(text_of(*secrets::open_password(*s, layer)), "kept");
}

TEST_F(Passwords, ClearingWhereNoParamsExistCreatesNone) {
  records::Group g = group();
  store(g);
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Storing the group has created "params", so it is taken out by hand to reach the state under
    // test.
    if (!vd.doc.root("groups").get_map(g.id.to_string())->remove("params")) return verr(K::document_invalid);
    return {};
  }));
  auto seq = s->current_seq();
  ASSERT_TRUE(secrets::set_password(*s, group_layer(g.id), std::nullopt));
  // No entry and no map: the clear succeeds without writing a change.
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_FALSE(s->vdoc().doc.root("groups").get_map(g.id.to_string())->get_map("params"));
  save_password(group_layer(g.id), "pw");  // creates the group's "params"
  EXPECT_TRUE(s->vdoc().doc.root("groups").get_map(g.id.to_string())->get_map("params"));
  EXPECT_EQ(text_of(*secrets::open_password(*s, group_layer(g.id))), "pw");
}

TEST_F(Passwords, LengthAndRecordChecks) {
  records::Host h = host("a.example");
  store(h);
  save_password(host_layer(h.id), std::string(1024, 'p'));
  EXPECT_EQ(secrets::open_password(*s, host_layer(h.id))->size(), 1024u);
  auto seq = s->current_seq();
  // The limit is 1024 bytes: the call above fills it exactly, and one byte more is refused before
  // anything is sealed.
  EXPECT_EQ(secrets::set_password(*s, host_layer(h.id), bytes_of(std::string(1025, 'p'))).error(),
            VaultError::invalid("password"));
  EXPECT_EQ(secrets::set_password(*s, host_layer(RecordId::make()), bytes_of("x")).error(), VaultError::invalid("id"));
  // The id exists, but as a host. The lookup goes by the layer's kind, so a host id in a group
  // layer counts as unknown.
  EXPECT_EQ(secrets::set_password(*s, group_layer(h.id), bytes_of("x")).error(), VaultError::invalid("id"));
  // None of the three refused calls may have written a change.
  EXPECT_EQ(s->current_seq(), seq);

  // Tombstoned while its entry is still there.
  tombstone(h.id);
  EXPECT_EQ(secrets::set_password(*s, host_layer(h.id), bytes_of("x")).error(), VaultError::invalid("id"));
  EXPECT_EQ(params::stored_password(host_layer(h.id), s->vdoc()).error(), VaultError::invalid("id"));
  EXPECT_EQ(secrets::open_password(*s, host_layer(h.id)).error(), VaultError::invalid("id"));

  // A "password" entry of another kind.
  records::Host other = host("b.example");
  store(other);
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto p = vd.doc.root("hosts").get_map(other.id.to_string())->child_map("params");
    // Uses set and not set_bytes, so the entry is a text value. Reading it must fail as
    // unauthenticated and not pass for a missing password.
    if (!p || !p->set("password", "plain")) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(params::stored_password(host_layer(other.id), s->vdoc()).error().kind, K::authentication_failed);
}

TEST_F(Passwords, ClosedOutdatedAndUnconfirmedRecovery) {
  records::Host h = host("a.example");
  store(h);
  test_access::inside(*s).vdoc.writer_outdated = true;
  // Clearing is refused as well, since the writer check comes before the split between storing and
  // clearing.
  EXPECT_EQ(secrets::set_password(*s, host_layer(h.id), std::nullopt).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  // A closed storage refuses both directions: neither writing nor opening a password gets past the
  // first check.
  s->set_closed(true);
  EXPECT_EQ(secrets::set_password(*s, host_layer(h.id), bytes_of("x")).error().kind, K::storage_failed);
  EXPECT_EQ(secrets::open_password(*s, host_layer(h.id)).error().kind, K::storage_failed);
  s->set_closed(false);
}

using PasswordsUnconfirmed = VaultFixture;

// Runs on the plain fixture, which skips the confirmation that HostVault does in SetUp, so
// recovery is still pending.
TEST_F(PasswordsUnconfirmed, StoringWaitsForTheRecoveryConfirmationClearingDoesNot) {
  records::Host h = HostVault::host("a.example");
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put(vd, h.id, h); }));
  params::ParamLayer layer{params::ParamLayer::Kind::host, h.id};
  EXPECT_EQ(secrets::set_password(*s, layer, bytes_of("x")).error().kind, K::recovery_unconfirmed);
  // The recovery state is read only when a password is given, so clearing goes through.
  EXPECT_TRUE(secrets::set_password(*s, layer, std::nullopt));
}

TEST_F(Passwords, SealIsBoundToItsLayerAndNeverStoredInTheClear) {
  const std::string secret = "correct horse battery staple";
  records::Host a = host("a.example"), b = host("b.example");
  store(a);
  store(b);
  save_password(host_layer(a.id), secret);
  save_password(defaults_layer(), secret);
  // The plaintext must show up neither in the document in memory nor, as the loop checks, in the
  // journal files on disk.
  EXPECT_EQ(deep(*s).find("correct horse"), std::string::npos);
  for (auto& name : names_in(dir / "journal")) {
    auto raw = read_bytes(dir / "journal" / name);
    EXPECT_EQ(raw.find("correct horse"), std::string::npos) << name;
  }

  // The defaults are sealed for sixteen zero bytes: a seal made for them opens.
  auto sealed = key_tree::seal_field(s->field_key(), "settings", RecordId{}, "defaults.password", bytes_of("z"));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("settings").get_map("defaults")->set_bytes("password", *sealed)) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(text_of(*secrets::open_password(*s, defaults_layer())), "z");

  // A's sealed password copied under B's "params" does not open there.
  auto copied = *params::stored_password(host_layer(a.id), s->vdoc());
  ASSERT_TRUE(copied);
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto p = vd.doc.root("hosts").get_map(b.id.to_string())->child_map("params");
    if (!p || !p->set_bytes("password", *copied)) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_FALSE(secrets::open_password(*s, host_layer(b.id)));
}

TEST_F(Passwords, SavedPasswordFollowsTheLayersAndTheDestination) {
  records::Group g = group();
  store(g);
  records::Host h = host("a.example", g.id);
  h.params.port = 2200;
  store(h);
  // Works out the destination afresh on each call, so it reflects the layers at that moment.
  // Values kept in with_group and before are snapshots that go stale on purpose.
  auto dest = [&] { return params::hosts::destination_of(*params::hosts::effective_params_for(s->vdoc(), h.id)); };

  // Two levels of result: the call succeeds, and the optional inside is empty because no layer
  // holds a password yet.
  EXPECT_FALSE(*secrets::saved_password(*s, h.id, dest()));
  save_password(defaults_layer(), "from defaults");
  save_password(group_layer(g.id), "from group");
  // The group's password wins over the defaults, as the layer nearer to the host comes first.
  EXPECT_EQ(text_of(**secrets::saved_password(*s, h.id, dest())), "from group");
  // The password source is part of the destination: the old one gets none.
  auto with_group = dest();
  ASSERT_TRUE(secrets::set_password(*s, group_layer(g.id), std::nullopt));
  // Address and port are unchanged and the defaults still hold a password, but the source has
  // moved from the group to the defaults, so the old snapshot no longer matches.
  EXPECT_FALSE(*secrets::saved_password(*s, h.id, with_group));
  EXPECT_EQ(text_of(**secrets::saved_password(*s, h.id, dest())), "from defaults");
  ASSERT_TRUE(secrets::set_password(*s, defaults_layer(), std::nullopt));
  EXPECT_FALSE(*secrets::saved_password(*s, h.id, dest()));

  save_password(host_layer(h.id), "own");
  auto before = dest();
  EXPECT_EQ(text_of(**secrets::saved_password(*s, h.id, before)), "own");
  // The port changes: a caller expecting the old port gets none.
  h.params.port = 2222;
  store(h);
  EXPECT_FALSE(*secrets::saved_password(*s, h.id, before));
  EXPECT_EQ(text_of(**secrets::saved_password(*s, h.id, dest())), "own");
  // The port is now the current one, so the address is the only part that was changed here, and
  // that alone must withhold the password.
  auto moved = before;
  moved.port = 2222;
  moved.address = "b.example";
  EXPECT_FALSE(*secrets::saved_password(*s, h.id, moved));

  // An unknown host is an error, while a destination that does not match is a success with no
  // password.
  EXPECT_EQ(secrets::saved_password(*s, RecordId::make(), before).error(), VaultError::invalid("id"));
}

TEST(PasswordText, DecodesAsAJsonParserDoes) {
  const std::string cases[] = {
      R"("")", R"("plain")", R"( "spaced" )", "\t\"tab\"\r\n", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u20AC")",
      R"("\ud83d\ude00")", "\"\xc3\xa9 raw\"", R"("\u0000")",
      // refused
      R"(plain)", R"("open)", R"("a"b")", R"("x" y)", R"(42)", R"(["a"])", R"("\x")", R"("\u12")", R"("\u12G4")",
      R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", "\"\x01\"", "\"\xc3\"", "\"\xed\xa0\x80\"", R"("a\")",
      R"("\")", "\"", "",
  };
  // The library's verdict is the reference, so a new case needs no expected value: add the text
  // and both decoders must agree on acceptance and on the decoded bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    std::optional<std::string> want;
    try {
      auto j = nlohmann::json::parse(c);
      // Valid JSON that is not a string, such as 42 or ["a"], leaves want empty, just like text
      // that does not parse.
      if (j.is_string()) want = j.get<std::string>();
    } catch (...) {
    }
    auto got = secrets::decode_json_string(c);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) EXPECT_EQ(text_of(*got), *want);
  }
}

TEST_F(Passwords, PrepareAndReplace) {
  records::Host h = host("a.example");
  store(h);
  const auto layer = host_layer(h.id);
  // Bad texts: not JSON, not a string, too long before and after decoding.
  for (std::string bad : {std::string("hunter2"), std::string("42"), "\"" + std::string(1025, 'p') + "\"",
                          "\"" + std::string(6145, 'p') + "\""})
    EXPECT_EQ(secrets::prepare_password(*s, layer, "l", bad, false).error(), VaultError::invalid("password"));
  // 1024 bytes written as escapes stay under the text limit and decode to the bound.
  std::string escaped = "\"";
  // Each escape takes six characters and decodes to one byte, so with the quotes the text is 1024
  // * 6 + 2 = 6146 bytes long.
  for (int i = 0; i < 1024; ++i) escaped += "\\u0041";
  escaped += "\"";
  EXPECT_GE(escaped.size(), 6146u);
  // One trailing space makes it 6147 bytes. White space is allowed by the decoder, but the limit
  // applies to the raw text before trimming.
  EXPECT_EQ(secrets::prepare_password(*s, layer, "l", escaped + " ", false).error(), VaultError::invalid("password"));
  EXPECT_TRUE(secrets::prepare_password(*s, layer, "l", escaped, false));

  auto first = secrets::prepare_password(*s, layer, "label", "\"pw \\u00e9\"", true);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->label, "label");
  // Nothing was stored yet, so the change expects an empty layer, and replace_password will insist
  // on that.
  EXPECT_FALSE((*first)->expected);
  // Preparing writes nothing; the password reaches the document only through this commit.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return secrets::replace_password(**first, vd); }));
  EXPECT_EQ(text_of(*secrets::open_password(*s, layer)), "pw \xc3\xa9");

  // The same password again: unchanged.
  auto same = secrets::prepare_password(*s, layer, "label", "\"pw \\u00e9\"", true);
  ASSERT_TRUE(same);
  // Success with an empty optional means there is nothing to write. The comparison is on the
  // decoded text, so it does not depend on how the seal turned out.
  EXPECT_FALSE(*same);

  // Staged against the current password, then another change comes first.
  auto staged = secrets::prepare_password(*s, layer, "label", "\"next\"", true);
  ASSERT_TRUE(staged && *staged && (*staged)->expected);
  // This replaces the sealed bytes that the staged change remembers as expected.
  save_password(layer, "someone else");
  auto before = deep(*s);
  auto seq = s->current_seq();
  auto r = storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return secrets::replace_password(**staged, vd); });
  EXPECT_EQ(r.error().kind, K::import_preview_stale);
  // The refused step must leave both the document and the sequence number as they were.
  EXPECT_EQ(deep(*s), before);
  EXPECT_EQ(s->current_seq(), seq);
}

TEST_F(Passwords, FailedCommitRollsBack) {
  records::Host h = host("a.example");
  store(h);
  auto before = deep(*s);
  // Makes a file rename fail during the commit, after the document in memory may already have been
  // changed.
  sealed_files::faults::arm(sealed_files::faults::Op::rename, 1);
  auto r = secrets::set_password(*s, host_layer(h.id), bytes_of("pw"));
  // Disarmed before the checks, so that later file work in the test runs normally.
  sealed_files::faults::disarm();
  EXPECT_EQ(r.error().kind, K::storage_failed);
  // The change made in memory has to be undone as well; otherwise the vault would show a password
  // that was never saved.
  EXPECT_EQ(deep(*s), before);
  EXPECT_FALSE(*params::stored_password(host_layer(h.id), s->vdoc()));
}

}  // namespace
}  // namespace korvane::vault
