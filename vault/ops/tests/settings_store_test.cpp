/*
 * Runs the settings operations on content planted underneath them: raw plaintext in the local
 * store, and raw values in the "settings" root of the vault document. After each planting the
 * tests call a load, an update or a host lookup and then inspect either the stored JSON or the
 * kind of error. Together they fix which foreign entries survive an update, which stored forms are
 * refused, and in what order the refusals are decided. The planting helpers replace or extend what
 * is stored, so later steps in a test depend on the last call made.
 */
#include <gtest/gtest.h>

#include "common/crypto/error.h"
#include "vault/crdt/json.h"
#include "vault/doc/write_value.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/settings_ops.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;
using Json = nlohmann::ordered_json;

struct SettingsStore : test_access::VaultFixture {
  // Saves with the vault's own keys, so the store itself loads normally and only the plaintext can
  // be at fault. A failed ASSERT leaves this helper but not the calling test.
  void put_plain(const std::string& text) {
    ASSERT_TRUE(storage::local_store::save(s->dir(), s->keys(), crypto::as_bytes(text)));
  }
  // ASSERT macros need a void function, so a failed load is recorded with EXPECT and a null JSON
  // value is returned. The ordered JSON type keeps keys in file order, which the order checks rely
  // on.
  Json plain() {
    auto bytes = storage::local_store::load(s->dir(), s->keys());
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    return Json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  // Writes raw values into the document's "settings", as another device could.
  void put_portable(const Json& values, const Json& stored = Json::object()) {
    // stored tells write_value what is there before the write, and values what is wanted; the
    // default says that nothing is there yet.
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto root = vd.doc.root("settings");
      return doc::write_value(root, stored, values);
    }));
  }
};

TEST_F(SettingsStore, UpdateKeepsForeignEntriesAndWritesNulls) {
  put_plain(R"( {"sync":{"member":1},"settings":{"zz.future":[1,2],"terminal.font_size":20},"other":"x"} )");
  auto loaded = ops::settings::load_local(*s);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->terminal_font_size, 20);
  // A key missing from the store reads as its default, here the system language.
  EXPECT_EQ(loaded->general_language, records::LanguageChoice::system);

  records::LocalSettings next = *loaded;
  // Clearing must be written as an explicit null: with the key left out, the next load would fall
  // back to the default of 15 minutes.
  next.security_auto_lock_minutes.reset();
  next.files_editor_command.reset();
  next.agent_key_ids = {RecordId::make(), RecordId::make()};
  ASSERT_TRUE(ops::settings::update_local(*s, next));
  Json after = plain();
  // Top-level entries keep their order; the unknown key stays in place and
  // the new keys follow it.
  std::vector<std::string> top, inner;
  for (auto& [k, v] : after.items()) top.push_back(k);
  for (auto& [k, v] : after["settings"].items()) inner.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"sync", "settings", "other"}));
  // A braced pair that starts with a string makes an object, so this is {"member":1}, while
  // Json{1, 2} further down is an array.
  EXPECT_EQ(after["sync"], (Json{{"member", 1}}));
  EXPECT_EQ(after["other"], "x");
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(inner.size(), 2u);
  EXPECT_EQ(inner[0], "zz.future");
  EXPECT_EQ(inner[1], "terminal.font_size");
  EXPECT_EQ(after["settings"]["zz.future"], (Json{1, 2}));
  EXPECT_TRUE(after["settings"]["security.auto_lock_minutes"].is_null());
  EXPECT_TRUE(after["settings"]["files.editor_command"].is_null());
  EXPECT_EQ(after["settings"]["agent.key_ids"],
            (Json{next.agent_key_ids[0].to_string(), next.agent_key_ids[1].to_string()}));
  EXPECT_EQ(ops::settings::load_local(*s).value(), next);
}

TEST_F(SettingsStore, StoreShapesAndStates) {
  struct Case {
    const char* plaintext;
    K load;  // load_local's failure
  };
  // The first three rows are not one complete JSON object: an array, trailing text and a missing
  // brace. The others parse, but hold a value this version cannot take, which is reported as the
  // work of a newer writer. Ranges have to be checked on the full number: cut to eight bits, 300
  // would become 44, a valid font size.
  for (const Case& c : {
           Case{"[1]", K::document_invalid},
           Case{"{\"settings\":{}} x", K::document_invalid},
           Case{"{\"settings\":{}", K::document_invalid},
           Case{"{\"settings\":{\"terminal.font_size\":300}}", K::newer_writer_required},
           Case{"{\"settings\":{\"general.language\":\"fr\"}}", K::newer_writer_required},
           Case{"{\"settings\":{\"agent.key_ids\":[\"not-an-id\"]}}", K::newer_writer_required},
           Case{"{\"settings\":{\"security.auto_lock_minutes\":70000}}", K::newer_writer_required},
           Case{"{\"settings\":7}", K::newer_writer_required},
       }) {
    put_plain(c.plaintext);
    auto r = ops::settings::load_local(*s);
    ASSERT_FALSE(r) << c.plaintext;
    EXPECT_EQ(r.error().kind, c.load) << c.plaintext;
  }

  // A "settings" entry that is not an object is not replaced by an update.
  put_plain("{\"settings\":7}");
  // The same content gives newer_writer_required on load but document_invalid on update.
  EXPECT_EQ(ops::settings::update_local(*s, records::LocalSettings{}).error().kind, K::document_invalid);
  EXPECT_EQ(plain(), (Json{{"settings", 7}}));

  // The last-attached map in a form this version cannot read.
  RecordId host = RecordId::make();
  put_plain("{\"last_attached_key\":[]}");
  EXPECT_EQ(ops::settings::last_attached_key(*s, host).error().kind, K::newer_writer_required);
  // Setting a key has to read the existing map first, so it fails with the same kind as the
  // lookup.
  EXPECT_EQ(ops::settings::set_last_attached_key(*s, host, "tmux:a").error().kind, K::newer_writer_required);
  put_plain("{\"last_attached_key\":{\"" + host.to_string() + "\":5}}");
  EXPECT_EQ(ops::settings::last_attached_key(*s, host).error().kind, K::newer_writer_required);
  EXPECT_EQ(ops::settings::set_last_attached_key(*s, host, "tmux:a").error().kind, K::newer_writer_required);
  // Only the entry of the requested host is judged: another host still gets an empty result
  // although the map holds a bad value.
  EXPECT_EQ(ops::settings::last_attached_key(*s, RecordId::make()).value(), std::nullopt);

  // Missing file.
  fs::remove(dir / "local.bin");
  // A missing file is a failure, not a fresh start with defaults, and the update must not create a
  // new one in its place.
  EXPECT_EQ(ops::settings::load_local(*s).error().kind, K::storage_failed);
  EXPECT_EQ(ops::settings::update_local(*s, records::LocalSettings{}).error().kind, K::storage_failed);
  EXPECT_FALSE(fs::exists(dir / "local.bin"));

  // Read-only refuses before anything else; poisoned refuses reads.
  put_plain("{}");
  // The flag is set directly on the open vault. The font size of 1 and the empty session key below
  // are invalid as well, so getting newer_writer_required for both proves that this check comes
  // before the checks of the values.
  test_access::inside(*s).vdoc.writer_outdated = true;
  records::LocalSettings bad;
  bad.terminal_font_size = 1;
  EXPECT_EQ(ops::settings::update_local(*s, bad).error().kind, K::newer_writer_required);
  EXPECT_EQ(ops::settings::set_last_attached_key(*s, host, "").error().kind, K::newer_writer_required);
  // Cleared first, so that the failures that follow come from the closed state alone.
  test_access::inside(*s).vdoc.writer_outdated = false;
  s->set_closed(true);
  EXPECT_EQ(ops::settings::load_local(*s).error().kind, K::storage_failed);
  EXPECT_EQ(ops::settings::read_settings(*s).error().kind, K::storage_failed);
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, host).error().kind, K::storage_failed);
  s->set_closed(false);
}

TEST_F(SettingsStore, PortableFormsThisVersionCannotRead) {
  // Unknown keys (such as the host defaults entry) are skipped.
  put_portable(Json{{"zz.later", {{"a", 1}}}, {"terminal.bell", "off"}});
  auto r = ops::settings::read_settings(*s);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->terminal_bell, records::BellMode::off);
  EXPECT_EQ(r->terminal_scrollback_lines, 10000u);

  // An update keeps the unknown key and changes only what it must.
  records::Settings next = *r;
  next.transfers_max_parallel = 4;
  ASSERT_TRUE(ops::settings::update_portable(*s, next));
  // Looks at the raw document because read_settings skips keys it does not know and could not show
  // whether they survived.
  Json stored = crdt::deep_json(s->vdoc().doc.root("settings"));
  EXPECT_EQ(stored["zz.later"], (Json{{"a", 1}}));
  EXPECT_EQ(doc::read_settings(*s).value(), next);

  // Each row holds a single known key with a value that cannot be read. 256 is the first number
  // that no longer fits in eight bits.
  for (const Json& v : {Json{{"terminal.cursor_style", "beam"}}, Json{{"terminal.scrollback_lines", -1}},
                        Json{{"transfers.max_parallel", 256}}, Json{{"snippets.confirm_multiline", "yes"}}}) {
    put_portable(v);
    auto got = ops::settings::read_settings(*s);
    ASSERT_FALSE(got) << v;
    EXPECT_EQ(got.error().kind, K::newer_writer_required) << v;
    // An update cannot start from settings it cannot read.
    EXPECT_EQ(ops::settings::update_portable(*s, records::Settings{}).error().kind, K::newer_writer_required) << v;
    // Puts a null over the key just planted, with v as the previous content. Without this the bad
    // value would stay in the document and the following rows would fail because of it; the read
    // after the loop confirms that nothing is left over.
    put_portable(Json{{v.begin().key(), nullptr}}, v);
  }
  EXPECT_TRUE(ops::settings::read_settings(*s));
}

TEST_F(SettingsStore, ScrollbackOfADeletedHost) {
  records::Host h = records::hosts::new_host("a.example", 1);
  h.scrollback_lines = 4000;
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, h.id).value(), 4000u);
  ASSERT_TRUE(ops::hosts::remove(*s, h.id, 2));
  // After removal the host's own 4000 is gone, and the answer is empty rather than the portable
  // default, as for an id that was never saved.
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, h.id).value(), std::nullopt);
}

}  // namespace
}  // namespace korvane::vault
