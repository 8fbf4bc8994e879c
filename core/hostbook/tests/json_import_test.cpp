// A vault's JSON export read into another vault (and back into its own):
// the files come from the vault's own export, written from real records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/ops/json_export.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::doc::Json;
using vault::records::Group;
using vault::records::Host;
using vault::records::Tag;
using K = VaultError::Kind;
namespace storage = vault::storage;

const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a99");

vault::doc::ExportNormaliser as_stored() {
  vault::doc::ExportNormaliser n;
  n.read_record = [](std::string_view, const Json& rec) -> vault::VaultResult<vault::doc::ExportNormaliser::Result> {
    return vault::doc::ExportNormaliser::Result{rec, {}};
  };
  return n;
}

std::string export_of(const storage::Storage& s) {
  auto bytes = vault::ops::json_export::preview_bytes(s, 1700000000500, as_stored());
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? *bytes : std::string();
}

template <class T>
vault::VaultResult<void> put_all(storage::Storage& s, const std::vector<T>& records) {
  return storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    for (const auto& r : records) TRY(vault::doc::put(vd, r.id, r));
    return {};
  });
}

// Sets a saved password on a host or group of the vault, as a save of the editor does.
vault::VaultResult<void> save_password(storage::Storage& s, std::string_view container, const RecordId& id) {
  return storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    auto rec = vd.doc.root(container).get_map(id.to_string());
    if (!rec) return std::unexpected(VaultError::of(K::document_invalid));
    auto params = rec->child_map("params");
    if (!params || !params->set_bytes("password", vault::crdt::Bytes{1, 2, 3}))
      return std::unexpected(VaultError::of(K::document_invalid));
    return {};
  });
}

const Host* host_named(const Analysis& a, std::string_view name) {
  for (const auto& e : a.hosts)
    if (e.record.name == name) return &e.record;
  return nullptr;
}

struct JsonImport : vault::test_access::VaultFixture {
  testsupport::TempDir src_dir;
  std::unique_ptr<storage::Storage> src;
  Group servers;
  Tag prod;
  Host db, web;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    auto made = storage::create(src_dir.path() / kSourceId.to_string(), kSourceId,
                                vault::test_access::platform_cred(2), 1700000000000, {"", "linux"});
    ASSERT_TRUE(made) << made.error().display();
    src = std::move(*made);
    servers.id = RecordId::make();
    servers.name = "Servers";
    servers.params.user = "ops";
    prod.id = RecordId::make();
    prod.name = "prod";
    prod.color = "#33aa55";
    db = vault::records::hosts::new_host("db.example", 1);
    db.name = "db";
    db.group_id = servers.id;
    db.tag_ids[prod.id] = true;
    web = vault::records::hosts::new_host("web.example", 1);
    web.name = "web";
    web.params.port = 8022;
    web.params.jump = vault::records::JumpChain{{db.id}};
    ASSERT_TRUE(put_all(*src, std::vector{servers}));
    ASSERT_TRUE(put_all(*src, std::vector{prod}));
    ASSERT_TRUE(put_all(*src, std::vector{db, web}));
    // The source's own defaults: its hosts without a port of their own use 2200.
    ASSERT_TRUE(storage::journal::commit(*src, [](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      auto d = vd.doc.root("settings").child_map("defaults");
      if (!d || !d->set("port", std::int64_t{2200})) return std::unexpected(VaultError::of(K::document_invalid));
      return {};
    }));
  }

  Analysis analysed(const std::string& text) {
    auto a = analyse(*s, text);
    EXPECT_TRUE(a) << a.error().display();
    return a ? std::move(*a) : Analysis{};
  }
  std::size_t committed(const Analysis& a) {
    auto n = commit_import_changes(*s, a, 1700000009000);
    EXPECT_TRUE(n) << n.error().display();
    return n ? *n : 0;
  }
  std::optional<Host> stored_host(const RecordId& id) {
    auto h = vault::doc::get<Host>(s->vdoc(), id);
    return h ? *h : std::nullopt;
  }
};

TEST_F(JsonImport, AnExportArrivesInAnotherVaultWithTheDefaultsItsHostsRelyOn) {
  const auto a = analysed(export_of(*src));
  EXPECT_EQ(a.source_vault_id, kSourceId);
  ASSERT_EQ(a.hosts.size(), 2u);
  ASSERT_EQ(a.groups.size(), 1u);
  ASSERT_EQ(a.tags.size(), 1u);
  for (const auto& e : a.hosts) EXPECT_FALSE(e.existing);
  EXPECT_TRUE(a.host_changes.empty());
  EXPECT_TRUE(a.source_defaults_apply);
  // db had no port of its own: here it keeps the source's 2200; web keeps its own.
  EXPECT_EQ(host_named(a, "db")->params.port, 2200);
  EXPECT_EQ(host_named(a, "web")->params.port, 8022);
  EXPECT_TRUE(has_changes(a));
  EXPECT_TRUE(stored_host(db.id) == std::nullopt);  // the analysis wrote nothing

  EXPECT_EQ(committed(a), 4u);  // the group, the tag and both hosts
  auto got = stored_host(db.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->address, "db.example");
  EXPECT_EQ(got->group_id, servers.id);
  EXPECT_TRUE(got->tag_ids.contains(prod.id));
  EXPECT_EQ(got->params.port, 2200);
  EXPECT_EQ(got->updated_at, 1700000009000);
  auto w = stored_host(web.id);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->params.jump, vault::records::JumpSpec(vault::records::JumpChain{{db.id}}));
  auto g = vault::doc::get<Group>(s->vdoc(), servers.id);
  ASSERT_TRUE(g && *g);
  EXPECT_EQ((*g)->params.user, "ops");
  auto t = vault::doc::get<Tag>(s->vdoc(), prod.id);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->color, "#33aa55");

  // The same file again: everything is here, nothing to do.
  const auto again = analysed(export_of(*src));
  for (const auto& e : again.hosts) EXPECT_TRUE(e.existing) << e.record.name;
  EXPECT_TRUE(again.host_changes.empty());
  EXPECT_TRUE(again.group_changes.empty());
  EXPECT_TRUE(again.tag_changes.empty());
  EXPECT_FALSE(has_changes(again));
  EXPECT_EQ(committed(again), 0u);
}

TEST_F(JsonImport, OnlyTheChangesTheUserTookAreWritten) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 4u);
  auto moved = db;
  moved.address = "db2.example";
  moved.notes = "moved";
  auto renamed = servers;
  renamed.params.user = "admin";
  ASSERT_TRUE(put_all(*src, std::vector{moved}));
  ASSERT_TRUE(put_all(*src, std::vector{renamed}));

  auto a = analysed(export_of(*src));
  std::vector<std::string> paths;
  for (const auto& c : a.host_changes) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"address", "notes"}));
  ASSERT_EQ(a.group_changes.size(), 1u);
  EXPECT_EQ(a.group_changes[0].path, "params.user");
  EXPECT_FALSE(has_changes(a));
  EXPECT_EQ(committed(a), 0u);
  EXPECT_EQ(stored_host(db.id)->address, "db.example");

  for (auto& c : a.host_changes) c.accepted = c.path == "address";
  EXPECT_TRUE(has_changes(a));
  EXPECT_EQ(committed(a), 1u);
  const auto got = stored_host(db.id);
  EXPECT_EQ(got->address, "db2.example");
  EXPECT_EQ(got->notes, "");
  EXPECT_EQ(vault::doc::get<Group>(s->vdoc(), servers.id)->value().params.user, "ops");
}

TEST_F(JsonImport, AVaultChangedSinceTheAnalysisTakesNothing) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 4u);
  auto moved = db;
  moved.address = "db2.example";
  ASSERT_TRUE(put_all(*src, std::vector{moved}));
  auto a = analysed(export_of(*src));
  for (auto& c : a.host_changes) c.accepted = true;

  // Made for another vault.
  auto other = a;
  other.vault_id = RecordId::make();
  auto r = commit_import_changes(*s, other, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::import_preview_stale);

  // The host changed here meanwhile.
  auto here = *stored_host(db.id);
  here.notes = "edited here";
  ASSERT_TRUE(put_all(*s, std::vector{here}));
  r = commit_import_changes(*s, a, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::import_preview_stale);
  EXPECT_EQ(stored_host(db.id)->address, "db.example");

  // A host deleted here is never brought back.
  ASSERT_TRUE(storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    return vault::doc::put_tombstone(vd, "hosts", "host", web.id, 5, s->header().device_id);
  }));
  const auto later = analysed(export_of(*src));
  ASSERT_EQ(later.deleted.size(), 1u);
  EXPECT_EQ(later.deleted[0], (std::pair<RecordId, std::string>{web.id, "web"}));
  EXPECT_FALSE(host_named(later, "web"));
}

TEST_F(JsonImport, ASavedPasswordNeverFollowsItsHostToAnotherDestination) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 4u);
  // Here db inherits a password saved on its group.
  ASSERT_TRUE(save_password(*s, "groups", servers.id));
  auto moved = db;
  moved.address = "db2.example";
  auto renamed = servers;
  renamed.params.user = "admin";
  ASSERT_TRUE(put_all(*src, std::vector{moved}));
  ASSERT_TRUE(put_all(*src, std::vector{renamed}));
  const auto base = analysed(export_of(*src));
  struct Case {
    const char* what;
    bool host_address, group_user;
  };
  for (const Case& c : {Case{"the host's address", true, false}, Case{"the group's user", false, true}}) {
    SCOPED_TRACE(c.what);
    auto a = base;
    for (auto& ch : a.host_changes) ch.accepted = c.host_address && ch.path == "address";
    for (auto& ch : a.group_changes) ch.accepted = c.group_user;
    auto r = commit_import_changes(*s, a, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::password_target_changed);
    EXPECT_EQ(stored_host(db.id)->address, "db.example");
    EXPECT_EQ(vault::doc::get<Group>(s->vdoc(), servers.id)->value().params.user, "ops");
  }
  // A change that leaves the destination alone goes through.
  auto notes = base;
  auto noted = db;
  noted.notes = "rack 4";
  ASSERT_TRUE(put_all(*src, std::vector{noted}));
  notes = analysed(export_of(*src));
  for (auto& ch : notes.host_changes) ch.accepted = ch.path == "notes";
  EXPECT_EQ(committed(notes), 1u);
}

TEST_F(JsonImport, FilesThatAreNoExportOrTooLargeAreRefused) {
  const std::string head = R"({"format":"korvane-export","version":1,"vault_id":")" + kSourceId.to_string() + R"(",)";
  auto hosts_text = [](std::size_t n) {
    std::string out = R"("hosts":[)";
    for (std::size_t i = 0; i < n; ++i) {
      auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example", 1);
      if (i) out += ",";
      out += h.to_value().dump();
    }
    return out + "]}";
  };
  auto dup = vault::records::hosts::new_host("dup.example", 1).to_value().dump();
  struct Case {
    const char* what;
    std::string text;
    K kind;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{hosts", K::invalid, "format"},
      {"another format", R"({"format":"other","version":1})", K::invalid, "format"},
      {"a later version", R"({"format":"korvane-export","version":2})", K::invalid, "format"},
      {"no vault id", R"({"format":"korvane-export","version":1,"hosts":[]})", K::invalid, "vault_id"},
      {"hosts not a list", head + R"("hosts":{}})", K::invalid, "hosts"},
      {"one id twice", head + R"("hosts":[)" + dup + "," + dup + "]}", K::invalid, "id"},
      {"a host the vault refuses", head + R"("hosts":[{"id":1}]})", K::invalid, "hosts"},
      {"more hosts than one import takes", head + hosts_text(10001), K::input_too_large, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = analyse(*s, c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().field, c.field);
  }
  auto most = analyse(*s, head + hosts_text(10000));
  ASSERT_TRUE(most) << most.error().display();
  EXPECT_EQ(most->hosts.size(), 10000u);
}

struct JsonImportTask : hostbook::testing::BookFixture {};

TEST_F(JsonImportTask, AFileIsReadAnalysedAndCommittedThroughTheHostBook) {
  using hostbook::testing::run;
  testsupport::TempDir files;
  auto made = storage::create(files.path() / "src", kSourceId, vault::test_access::platform_cred(2), 1, {"", "linux"});
  ASSERT_TRUE(made);
  auto h = vault::records::hosts::new_host("files.example", 1);
  ASSERT_TRUE(put_all(**made, std::vector{h}));
  vault::test_access::write_bytes(files.path() / "export.json", export_of(**made));

  auto a = run(analyse_file(*book, files.path() / "export.json"));
  ASSERT_TRUE(a) << a.error().key;
  ASSERT_TRUE(*a);
  ASSERT_EQ((*a)->hosts.size(), 1u);
  auto done = run(commit(*book, **a, 5));
  ASSERT_TRUE(done) << done.error().key;
  EXPECT_EQ(*done, 1u);
  auto listed = run(book->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // A text that is no JSON is left to the ssh_config import.
  vault::test_access::write_bytes(files.path() / "config", "Host a\n");
  auto config = run(analyse_file(*book, files.path() / "config"));
  ASSERT_TRUE(config);
  EXPECT_FALSE(*config);
  // JSON that is no export, and a FIFO (not waited on), are refused as input.
  vault::test_access::write_bytes(files.path() / "other.json", " \n{\"format\":\"other\"}");
  ASSERT_EQ(::mkfifo((files.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"fifo", "other.json"}) {
    auto r = run(analyse_file(*book, files.path() / name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input) << name;
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
