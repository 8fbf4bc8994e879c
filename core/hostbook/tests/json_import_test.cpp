// A vault's JSON export read into another vault (and back into its own):
// the files come from the vault's own export, written from real records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/known_hosts/known_hosts_import.h"
#include "vault/exchange/portable_export.h"
#include "vault/ops/json_export.h"
#include "vault/records/host_rules.h"
#include "keys/certificate.h"
#include "testsupport/keys/certificate_signing.h"
#include "keys/private_key.h"
#include "vault/certificates/certificate_import.h"
#include "vault/doc/deployments.h"
#include "vault/params/stored.h"
#include "vault/secrets/passwords.h"
#include "vault/software_keys/software_keys.h"
#include "testsupport/ssh_keys.h"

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

std::string export_of(const storage::Storage& s) {
  auto bytes = vault::exchange::write(s, 1700000000500, vault::exchange::Secrets::omitted);
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? std::string(bytes->view()) : std::string();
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

  Analysis analysed(const std::string& text) { return testing::analysed_by(*s, text); }
  std::size_t committed(const Analysis& a) { return testing::committed_to(*s, a); }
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

// The jump host a new host of the file goes through was here when the file was
// analysed and is deleted before the apply: the preview no longer holds.
TEST_F(JsonImport, AJumpHostDeletedSinceTheAnalysisMakesItStale) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 4u);
  auto api = vault::records::hosts::new_host("api.example", 1);
  api.name = "api";
  api.params.jump = vault::records::JumpChain{{db.id}};
  ASSERT_TRUE(put_all(*src, std::vector{api}));
  const auto a = analysed(export_of(*src));
  ASSERT_TRUE(host_named(a, "api"));
  for (const auto& e : a.hosts) EXPECT_EQ(bool(e.existing), e.record.name != "api") << e.record.name;
  ASSERT_TRUE(storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    return vault::doc::put_tombstone(vd, "hosts", "host", db.id, 5, s->header().device_id);
  }));
  const std::string before = vault::test_access::deep(*s);
  auto r = commit_import_changes(*s, a, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::import_preview_stale) << r.error().display();
  EXPECT_EQ(vault::test_access::deep(*s), before);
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

TEST_F(JsonImport, SnippetsAndTunnelsComeWithTheirHosts) {
  vault::records::Snippet uptime;
  uptime.id = RecordId::make();
  uptime.name = "uptime";
  uptime.body = "uptime";
  vault::records::Tunnel web_port;
  web_port.id = RecordId::make();
  web_port.name = "web port";
  web_port.host_id = web.id;
  web_port.listen.where = vault::records::TcpEndpoint{"127.0.0.1", 18080};
  web_port.target = vault::records::Endpoint{vault::records::TcpEndpoint{"localhost", 80}};
  web_port.autostart = vault::records::TunnelAutostart::on_app_start;
  ASSERT_TRUE(put_all(*src, std::vector{uptime}));
  ASSERT_TRUE(put_all(*src, std::vector{web_port}));

  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.snippets.size(), 1u);
  EXPECT_EQ(a.snippets[0].state, vault::import::SnippetImportState::added);
  ASSERT_EQ(a.tunnels.pairs.size(), 1u);
  EXPECT_FALSE(a.tunnels.pairs[0].second);
  // Starting with the application only when the user takes it.
  ASSERT_EQ(a.tunnels.changes.size(), 1u);
  EXPECT_EQ(a.tunnels.changes[0].path, "autostart");
  for (const auto& [kind, n] : a.left_out) EXPECT_TRUE(kind != "snippets" && kind != "tunnels") << kind;
  EXPECT_EQ(committed(a), 6u);  // group, tag, two hosts, the snippet, the tunnel
  auto t = vault::doc::get<vault::records::Tunnel>(s->vdoc(), web_port.id);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->host_id, web.id);
  EXPECT_EQ((*t)->autostart, vault::records::TunnelAutostart::manual);
  auto sn = vault::doc::get<vault::records::Snippet>(s->vdoc(), uptime.id);
  ASSERT_TRUE(sn && *sn);
  EXPECT_EQ((*sn)->body, "uptime");

  // The snippet changed at the source: here it stays, and a copy comes only when asked.
  auto changed_snippet = uptime;
  changed_snippet.body = "uptime -p";
  ASSERT_TRUE(put_all(*src, std::vector{changed_snippet}));
  auto again = analysed(export_of(*src));
  ASSERT_EQ(again.snippets.size(), 1u);
  EXPECT_EQ(again.snippets[0].state, vault::import::SnippetImportState::changed);
  EXPECT_FALSE(has_changes(again));
  again.snippets[0].copy = true;
  EXPECT_EQ(committed(again), 1u);
  EXPECT_EQ(vault::doc::get<vault::records::Snippet>(s->vdoc(), uptime.id)->value().body, "uptime");
  std::size_t copies = 0;
  for (const auto& key : s->vdoc().doc.root("snippets").keys()) {
    auto other = vault::doc::get<vault::records::Snippet>(s->vdoc(), *RecordId::parse(key));
    copies += other && *other && (*other)->body == "uptime -p" && (*other)->id != uptime.id;
  }
  EXPECT_EQ(copies, 1u);

  // A tunnel whose host is deleted here stays out, named.
  ASSERT_TRUE(storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    return vault::doc::put_tombstone(vd, "hosts", "host", web.id, 5, s->header().device_id);
  }));
  auto gone = analysed(export_of(*src));
  EXPECT_TRUE(gone.tunnels.pairs.empty());
  ASSERT_EQ(gone.tunnels.skipped.size(), 1u);
  EXPECT_EQ(gone.tunnels.skipped[0].second, "web port");
}

TEST_F(JsonImport, ServerKeysComeMarkedAsImportedAndAChangedOneOnlyWhenTaken) {
  vault::records::KnownRecord key;
  key.id = RecordId::make();
  key.host_patterns = {"db.example"};
  key.key_type = "ssh-ed25519";
  key.public_key = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32};
  for (int i = 0; i < 32; ++i) key.public_key.push_back(std::uint8_t(i + 1));
  key.source = "trusted";
  key.added_by = src->header().device_id;
  ASSERT_TRUE(put_all(*src, std::vector{key}));

  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.known_hosts.pairs.size(), 1u);
  EXPECT_FALSE(a.known_hosts.pairs[0].second);
  EXPECT_EQ(a.fingerprints.at(key.id).rfind("SHA256:", 0), 0u);
  committed(a);
  auto got = vault::doc::get<vault::records::KnownRecord>(s->vdoc(), key.id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->source, "imported");
  EXPECT_EQ((*got)->added_by, s->header().device_id);
  EXPECT_EQ((*got)->public_key, key.public_key);

  auto commented = key;
  commented.comment = "rack 4";
  ASSERT_TRUE(put_all(*src, std::vector{commented}));
  auto again = analysed(export_of(*src));
  std::vector<std::string> paths;
  for (const auto& c : again.known_hosts.changes) paths.push_back(c.path);
  EXPECT_EQ(paths, std::vector<std::string>{"comment"});  // where it came from stays this vault's own
  EXPECT_FALSE(has_changes(again));
  for (auto& c : again.known_hosts.changes) c.accepted = true;
  EXPECT_EQ(committed(again), 1u);
  got = vault::doc::get<vault::records::KnownRecord>(s->vdoc(), key.id);
  EXPECT_EQ((*got)->comment, "rack 4");
  EXPECT_EQ((*got)->source, "imported");
  EXPECT_EQ((*got)->public_key, key.public_key);
}

TEST_F(JsonImport, FilesThatAreNoExportOrTooLargeAreRefused) {
  // A whole envelope of the vault's own export, its hosts given by each case.
  auto envelope = Json::parse(export_of(*src));
  envelope.erase("hosts");
  std::string head = envelope.dump();
  head.back() = ',';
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
      {"not JSON", "{hosts", K::invalid, "json_import"},
      {"another format", R"({"format":"other","version":1})", K::invalid, "json_import"},
      {"a later version", R"({"format":"korvane-export","version":2})", K::invalid, "json_import"},
      {"no hosts", head.substr(0, head.size() - 1) + "}", K::invalid, "json_import"},
      {"hosts not a list", head + R"("hosts":{}})", K::invalid, "json_import"},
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

// The envelope is read as strictly as the file's format asks: each case is
// one change to the vault's own export, as text or as a tree.
TEST_F(JsonImport, EnvelopeMutationsAreAcceptedOrRefusedAsTheFormatAsks) {
  const std::string base = export_of(*src);
  ASSERT_TRUE(analyse(*s, base)) << "the unchanged export";
  auto tree = [&](std::function<void(Json&)> f) {
    auto j = Json::parse(base);
    f(j);
    return j.dump(2);
  };
  auto text = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  auto device_key = [&](std::string key) {
    return tree([key](Json& j) {
      j["devices"] = Json::array({Json{{"id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a11"}, {"name", "laptop"},
                                       {"platform", "linux"}, {"sign_public_key", key}}});
    });
  };
  const std::string key32 = std::string(43, 'A') + "=";  // 32 zero bytes
  struct Case {
    const char* what;
    std::string file;
    std::string refused;  // the field named, empty when the file is read
  };
  const std::vector<Case> cases = {
      {"trailing white space", base + " \n\t\r\n", ""},
      {"exported_at -5", tree([](Json& j) { j["exported_at"] = -5; }), ""},
      {"no export_omissions", tree([](Json& j) { j.erase("export_omissions"); }), ""},
      {"export_omissions null", tree([](Json& j) { j["export_omissions"] = nullptr; }), ""},
      {"any app_version", tree([](Json& j) { j["app_version"] = "0.1"; }), ""},
      {"a device key of 32 bytes", device_key(key32), ""},
      {"escaped hyphen in format", text("\"korvane-export\"", "\"korvane\\u002dexport\""), "json_import"},
      {"format with a trailing space", tree([](Json& j) { j["format"] = "korvane-export "; }), "json_import"},
      {"version 2", tree([](Json& j) { j["version"] = 2; }), "json_import"},
      {"version 4294967296", tree([](Json& j) { j["version"] = 4294967296ull; }), "json_import"},
      {"version -1", tree([](Json& j) { j["version"] = -1; }), "json_import"},
      {"secrets Included", tree([](Json& j) { j["secrets"] = "Included"; }), "json_import"},
      {"secrets escaped", text("\"omitted\"", "\"omitte\\u0064\""), "json_import"},
      {"empty app_version", tree([](Json& j) { j["app_version"] = ""; }), "json_import"},
      {"an unknown member", tree([](Json& j) { j["comment"] = "x"; }), "json_import"},
      {"hosts twice", text("{", "{\"hosts\": [],"), "json_import"},
      {"no settings", tree([](Json& j) { j.erase("settings"); }), "json_import"},
      {"vault_id in upper case",
       tree([](Json& j) {
         auto id = j["vault_id"].get<std::string>();
         for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         j["vault_id"] = id;
       }),
       "json_import"},
      {"a version 4 vault_id", tree([](Json& j) { j["vault_id"] = "0b7cc62e-5b7a-4c1e-9d7e-6a3f0c2d1e4f"; }), "json_import"},
      {"a second value", base + "{}", "json_import"},
      {"an omission of two strings",
       tree([](Json& j) { j["export_omissions"] = Json{{"fields", Json::array({Json::array({"hosts", "x"})})}, {"commented_hosts", Json::array()}}; }),
       "json_import"},
      {"an omission of four strings",
       tree([](Json& j) {
         j["export_omissions"] =
             Json{{"fields", Json::array({Json::array({"hosts", "x", "y", "z"})})}, {"commented_hosts", Json::array()}};
       }),
       "json_import"},
      {"omissions without commented_hosts",
       tree([](Json& j) { j["export_omissions"] = Json{{"fields", Json::array()}}; }), "json_import"},
      {"a device key of 43 characters", device_key(std::string(43, 'A')), "json_import"},
      {"a device key URL-safe", device_key(std::string(42, '-') + "_="), "json_import"},
      {"a device key of 31 bytes", device_key(std::string(42, 'A') + "=="), "json_import"},
      {"a security key with flags 256",
       tree([](Json& j) {
         j["keys"].push_back(Json{{"id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a12"}, {"kind", "security_key"}, {"flags", 256}});
       }),
       "keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = analyse(*s, c.file);
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::invalid(c.refused)) << r.error().display();
  }
}

// Keys ssh-keygen made, carried by an export with its secrets in the text
// ssh-keygen wrote (plain, and under a passphrase that must be given first),
// read back by ssh-keygen -y from the vault that took them.
TEST_F(JsonImport, SshKeygenKeysComeThroughAndReadBackWithSshKeygen) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("ssh-keygen").has_value(), "ssh-keygen");
  ASSERT_TRUE(vault::test_access::confirm_recovery(*src));
  ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
  testsupport::TempDir dir("korvane-keygen-import");
  const auto plain = testsupport::generate_key(dir.path(), "plain", "ed25519");
  const auto locked = testsupport::generate_key(dir.path(), "locked", "ecdsa", "open sesame");
  std::map<std::string, std::string> text_of;  // key id -> the file's text
  for (const auto* kp : {&plain, &locked}) {
    const auto text = testsupport::read_file(kp->private_key);
    auto key = keys::import_private_key(text, kp == &locked ? "open sesame" : "");
    ASSERT_TRUE(key);
    auto added = vault::software_keys::add_private_key(*src, kp->private_key.filename().string(), {}, *key, 1700000000100);
    ASSERT_TRUE(added) << added.error().display();
    text_of[added->id.to_string()] = text;
  }
  auto written = vault::exchange::write(*src, 1700000000500, vault::exchange::Secrets::included);
  ASSERT_TRUE(written);
  auto file = Json::parse(written->view());
  for (auto& k : file["keys"]) k["private_key"] = text_of.at(k["id"].get<std::string>());
  auto a = analyse(*s, file.dump());
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_EQ(a->keys.size(), 2u);
  for (auto& k : a->keys) {
    if (k.record.name == "locked") {
      EXPECT_TRUE(k.locked);
      EXPECT_FALSE(k.private_key);
      auto wrong = unlock_private_key(k, "open simsim");
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error(), VaultError::of(K::authentication_failed));
      EXPECT_TRUE(k.locked);
      auto opened = unlock_private_key(k, "open sesame");
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_FALSE(k.locked);
    }
    ASSERT_TRUE(k.private_key) << k.record.name;
    k.take_private = true;
  }
  EXPECT_EQ(committed(*a), 6u);  // the group, the tag, both hosts and the two keys
  auto fields = [](const std::string& line) { return line.substr(0, line.find(' ', line.find(' ') + 1)); };
  for (const auto& k : a->keys) {
    auto stored = vault::software_keys::open_private_key(*s, k.record.id);
    ASSERT_TRUE(stored) << stored.error().display();
    auto decoded = keys::decode_private_key(stored->span());
    ASSERT_TRUE(decoded);
    auto text = keys::encode_openssh_private(*decoded);
    ASSERT_TRUE(text);
    const auto out = dir.path() / ("read-" + k.record.name);
    testsupport::write_file(out, std::string(text->view()));
    ::chmod(out.c_str(), 0600);
    auto y = testsupport::run_stdout({"ssh-keygen", "-y", "-f", out.string()});
    ASSERT_EQ(y.status, 0) << y.errors;
    EXPECT_EQ(fields(y.output), fields((k.record.name == "locked" ? locked : plain).public_line)) << k.record.name;
  }
}

// A source vault with a software key, a user certificate for it and what was
// recorded of the key on db; its export, with or without its secrets.
struct JsonKeyImport : JsonImport {
  std::optional<keys::PrivateKey> key;
  RecordId key_id, cert_id;
  std::string cert_line;

  void SetUp() override {
    JsonImport::SetUp();
    if (HasFatalFailure()) return;
    // Secrets are kept only once the recovery words are confirmed.
    ASSERT_TRUE(vault::test_access::confirm_recovery(*src));
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    auto k = keys::generate_private_key(keys::KeyType::ed25519);
    ASSERT_TRUE(k);
    key = std::move(*k);
    auto added = vault::software_keys::add_private_key(*src, "deploy", {}, *key, 1700000000100);
    ASSERT_TRUE(added) << added.error().display();
    ASSERT_TRUE(added->existing.empty());
    key_id = added->id;
    auto ca = keys::generate_private_key(keys::KeyType::ed25519);
    ASSERT_TRUE(ca);
    keys::Certificate c;
    c.key = key->public_key;
    c.type = keys::CertType::user;
    c.key_id = "deploy-cert";
    c.principals = {"ops", "root"};
    ASSERT_TRUE(keys::sign_certificate(c, *ca));
    cert_line = keys::format_certificate_line(c);
    auto cert = vault::certificates::add_certificate(*src, "deploy cert", cert_line, 1700000000200);
    ASSERT_TRUE(cert) << cert.error().display();
    cert_id = cert->id;
    ASSERT_TRUE(storage::journal::commit(*src, [&](vault::doc::VaultDoc& vd) {
      vault::records::KeyDeployment d{vault::records::DeploymentState::deployed, 1700000000300, src->header().device_id};
      return vault::doc::put_deployment(vd, vault::records::KeyDeployment::entry_text(key_id, db.id), d);
    }));
  }

  // The source's export with its secrets, after saving the given passwords
  // on its hosts: the private key as its OpenSSH text, each host's saved
  // password in its params.
  std::string with_secrets(const std::map<std::string, std::string>& host_passwords) {
    for (const auto& [name, pw] : host_passwords) {
      const auto& id = name == "db" ? db.id : web.id;
      EXPECT_TRUE(vault::secrets::set_password(
          *src, {vault::params::ParamLayer::Kind::host, id},
          crypto::ByteView(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size())));
    }
    auto out = vault::exchange::write(*src, 1700000000500, vault::exchange::Secrets::included);
    EXPECT_TRUE(out) << out.error().display();
    return out ? std::string(out->view()) : std::string();
  }
};

TEST_F(JsonKeyImport, KeysCertificatesAndKeyChecksArriveAndOnlyTheChosenOnesAreTaken) {
  const auto text = export_of(*src);
  EXPECT_EQ(text.find("\"private_key\""), std::string::npos) << "a sealed key never leaves its vault";
  auto a = analysed(text);
  ASSERT_EQ(a.keys.size(), 1u);
  EXPECT_FALSE(a.keys[0].existing);
  EXPECT_FALSE(a.keys[0].private_key);
  ASSERT_EQ(a.certificates.size(), 1u);
  EXPECT_EQ(a.certificates[0].summary, "deploy-cert · ops, root");
  EXPECT_FALSE(a.certificates[0].as_copy);
  ASSERT_EQ(a.key_checks.planned.size(), 1u);
  EXPECT_EQ(a.key_checks.planned.begin()->first, std::pair(key_id, db.id));
  ASSERT_EQ(a.source_devices.size(), 1u);
  EXPECT_EQ(a.source_devices[0].id, src->header().device_id);
  EXPECT_FALSE(a.source_devices[0].removed);
  for (const auto& [kind, n] : a.left_out) EXPECT_NE(kind, "keys");

  // Nothing chosen: the key comes as its public part, the rest stays out.
  EXPECT_EQ(committed(a), 5u);
  auto stored = vault::doc::get<vault::records::SoftwareKey>(s->vdoc(), key_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->kind, vault::records::SoftwareKeyKind::software_public);
  EXPECT_EQ((*stored)->name, "deploy");
  EXPECT_FALSE(vault::doc::get<vault::records::Certificate>(s->vdoc(), cert_id).value());
  const auto entry = vault::records::KeyDeployment::entry_text(key_id, db.id);
  EXPECT_FALSE(vault::doc::read_deployment(s->vdoc(), entry).value());

  // Again, taking the certificate and the key check; the key is here now.
  auto again = analysed(export_of(*src));
  ASSERT_EQ(again.keys.size(), 1u);
  EXPECT_TRUE(again.keys[0].existing);
  EXPECT_TRUE(again.key_changes.empty()) << "its kind is no choice";
  ASSERT_EQ(again.certificates.size(), 1u);
  again.certificates[0].take = true;
  for (auto& [pair, d] : again.key_checks.planned) d.accepted = true;
  EXPECT_TRUE(has_changes(again));
  EXPECT_EQ(committed(again), 2u);
  auto cert = vault::doc::get<vault::records::Certificate>(s->vdoc(), cert_id);
  ASSERT_TRUE(cert && *cert);
  EXPECT_EQ((*cert)->key_id, key_id);
  auto dep = vault::doc::read_deployment(s->vdoc(), entry);
  ASSERT_TRUE(dep && *dep);
  EXPECT_EQ((*dep)->state, vault::records::DeploymentState::deployed);

  // A renamed key offers its name; the third file has nothing else new.
  ASSERT_TRUE(storage::journal::commit(*src, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    auto k = TRY(vault::doc::get<vault::records::SoftwareKey>(vd, key_id));
    k->name = "deploy 2";
    return vault::doc::put(vd, key_id, *k);
  }));
  auto third = analysed(export_of(*src));
  EXPECT_TRUE(third.certificates.empty());
  EXPECT_TRUE(third.key_checks.planned.empty());
  ASSERT_EQ(third.key_changes.size(), 1u);
  EXPECT_EQ(third.key_changes[0].path, "name");
  EXPECT_FALSE(has_changes(third));
  third.key_changes[0].accepted = true;
  EXPECT_EQ(committed(third), 1u);
  EXPECT_EQ(vault::doc::get<vault::records::SoftwareKey>(s->vdoc(), key_id).value()->name, "deploy 2");
}

TEST_F(JsonKeyImport, WithItsSecretsThePrivateKeyAndPasswordsArriveOnlyWhenTaken) {
  const auto file = with_secrets({{"db", "pw-1"}});
  const vault::params::ParamLayer db_layer{vault::params::ParamLayer::Kind::host, db.id};
  auto a = analysed(file);
  ASSERT_EQ(a.keys.size(), 1u);
  EXPECT_TRUE(a.keys[0].private_key);
  ASSERT_EQ(a.passwords.size(), 1u);
  EXPECT_EQ(a.passwords[0].name, "db");
  EXPECT_FALSE(a.passwords[0].replaces);
  // Not taken, the file's secrets stay out.
  EXPECT_EQ(committed(a), 5u);
  EXPECT_EQ(vault::software_keys::open_private_key(*s, key_id).error().kind, K::private_key_missing);
  EXPECT_FALSE(vault::params::host_password(db_layer, s->vdoc()).value());

  // Taken: the public-only key here becomes whole, db keeps the password.
  auto b = analysed(file);
  ASSERT_TRUE(b.keys[0].existing);
  ASSERT_TRUE(b.keys[0].private_key);
  b.keys[0].take_private = true;
  ASSERT_EQ(b.passwords.size(), 1u);
  b.passwords[0].take = true;
  EXPECT_EQ(committed(b), 2u);
  auto opened = vault::software_keys::open_private_key(*s, key_id);
  ASSERT_TRUE(opened) << opened.error().display();
  auto decoded = keys::decode_private_key(opened->span());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(keys::encode_public_key(decoded->public_key), keys::encode_public_key(key->public_key));
  auto pw = vault::secrets::open_password(*s, db_layer);
  ASSERT_TRUE(pw) << pw.error().display();
  EXPECT_EQ(std::string(pw->span().begin(), pw->span().end()), "pw-1");

  // Once more: the key is whole here, the same password writes nothing.
  auto again = analysed(file);
  EXPECT_FALSE(again.keys[0].private_key);
  ASSERT_EQ(again.passwords.size(), 1u);
  EXPECT_TRUE(again.passwords[0].replaces);
  again.passwords[0].take = true;
  EXPECT_EQ(committed(again), 0u);
}

TEST_F(JsonKeyImport, APasswordTakenWithTheMoveReleasesTheHostFromItsOldDestination) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 5u);
  ASSERT_TRUE(save_password(*s, "groups", servers.id));  // db inherits it here
  auto moved = db;
  moved.address = "db2.example";
  ASSERT_TRUE(put_all(*src, std::vector{moved}));
  auto a = analysed(with_secrets({{"db", "pw-2"}}));
  for (auto& ch : a.host_changes) ch.accepted = ch.path == "address";
  ASSERT_EQ(a.passwords.size(), 1u);
  auto without = a;
  auto refused = commit_import_changes(*s, without, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::password_target_changed);
  a.passwords[0].take = true;
  EXPECT_EQ(committed(a), 2u);  // the host and its own password
  EXPECT_EQ(stored_host(db.id)->address, "db2.example");
  auto pw = vault::secrets::open_password(*s, {vault::params::ParamLayer::Kind::host, db.id});
  ASSERT_TRUE(pw);
  EXPECT_EQ(std::string(pw->span().begin(), pw->span().end()), "pw-2");
}

TEST_F(JsonKeyImport, KeyEntriesTheVaultWouldNotKeepAreRefused) {
  auto other = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(other);
  const auto other_text = std::string(keys::encode_openssh_private(*other)->view());
  auto locked_text = keys::encode_openssh_private(*key, "a passphrase");
  ASSERT_TRUE(locked_text);
  const auto base = Json::parse(with_secrets({}));
  // One change of the file; the key entry is given for convenience.
  auto edit_key = [&](auto change) {
    auto d = base;
    change(d, d["keys"][0]);
    return d.dump();
  };
  struct Case {
    const char* what;
    std::string text;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"a private key in an export without its secrets",
       edit_key([](Json& d, Json&) { d["secrets"] = "omitted"; }), "private_key"},
      {"a saved password in an export without its secrets", edit_key([](Json& d, Json& k) {
         d["secrets"] = "omitted";
         k.erase("private_key");
         d["hosts"][0]["params"]["password"] = "pw-1";
       }), "password"},
      {"another key pair's private key", edit_key([&](Json&, Json& k) { k["private_key"] = other_text; }), "private_key"},
      {"no OpenSSH key", edit_key([](Json&, Json& k) {
         k["private_key"] = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
       }), "json_import"},
      {"a private key past 2 MiB", edit_key([](Json&, Json& k) { k["private_key"] = std::string((2u << 20) + 1, 'A'); }),
       "private_key"},
      {"a public key that does not read back", edit_key([](Json&, Json& k) { k["public_key"] = Json::array({0, 0, 0, 1, 0}); }), "public_key"},
      {"keys not a list", edit_key([](Json& d, Json&) { d["keys"] = Json::object(); }), "json_import"},
      {"a certificate of another key", edit_key([&](Json& d, Json&) {
         auto stranger = vault::software_keys::new_software_key(
             "stranger", "ssh-ed25519", keys::encode_public_key(other->public_key), 1);
         d["keys"].push_back(stranger.to_value());
         for (auto& c : d["certificates"]) c["key_id"] = stranger.id.to_string();
       }), "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = analyse(*s, c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::invalid);
    EXPECT_EQ(r.error().field, c.field);
  }
  // A private key under a passphrase: its public part only, and said so.
  auto locked = analyse(*s, edit_key([&](Json&, Json& k) { k["private_key"] = std::string(locked_text->view()); }));
  ASSERT_TRUE(locked) << locked.error().display();
  EXPECT_TRUE(locked->keys[0].locked);
  EXPECT_FALSE(locked->keys[0].private_key);
  // A certificate whose key is nowhere is left out, not refused.
  auto orphan = analyse(*s, edit_key([](Json& d, Json&) {
    for (auto& c : d["certificates"]) c["key_id"] = RecordId::make().to_string();
  }));
  ASSERT_TRUE(orphan) << orphan.error().display();
  EXPECT_TRUE(orphan->certificates.empty());
  EXPECT_EQ(orphan->skipped_certificates.size(), 1u);
}

TEST_F(JsonKeyImport, AKeyChangedHereSinceTheAnalysisTakesNothing) {
  ASSERT_EQ(committed(analysed(export_of(*src))), 5u);
  auto a = analysed(with_secrets({}));
  ASSERT_TRUE(a.keys[0].private_key);
  a.keys[0].take_private = true;
  ASSERT_TRUE(storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    auto k = TRY(vault::doc::get<vault::records::SoftwareKey>(vd, key_id));
    k->name = "renamed here";
    return vault::doc::put(vd, key_id, *k);
  }));
  auto r = commit_import_changes(*s, a, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::import_preview_stale);
  EXPECT_EQ(vault::software_keys::open_private_key(*s, key_id).error().kind, K::private_key_missing);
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
