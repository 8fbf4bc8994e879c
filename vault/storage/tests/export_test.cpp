/*
 * Commits hand-built records through the journal, renders the vault with the JSON export preview,
 * and checks what ends up in the text and what is left out. Each preview is given a normaliser,
 * whose two functions filter records and blank secret snippet defaults. The last test goes below
 * the preview and reads the key deployments straight from the document. Closing the vault is the
 * last step of its test, because previews are refused from then on.
 */
#include "vault/doc/deployments.h"
#include "vault/ops/json_export.h"
#include "vault/doc/records_access.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
using doc::Json;

// Stand-in for the export code's per-kind normaliser: keeps only members it
// knows for the kind.
doc::ExportNormaliser standin() {
  doc::ExportNormaliser n;
  // Only keys and snippets are filtered; a record of another container comes back unchanged with
  // nothing listed as dropped. So the omission the first test expects for a host's future_member
  // cannot come from here.
  n.read_record = [](std::string_view container, const Json& rec) -> VaultResult<doc::ExportNormaliser::Result> {
    if (!rec.is_object()) return std::unexpected(VaultError::of(K::document_invalid));
    static const std::set<std::string> known = {"id", "created_at", "updated_at", "name", "kind", "algorithm",
                                                "public_key", "comment", "body", "variables", "color"};
    doc::ExportNormaliser::Result r{Json::object(), {}};
    if (container != "keys" && container != "snippets") return doc::ExportNormaliser::Result{rec, {}};
    for (auto it = rec.begin(); it != rec.end(); ++it) {
      if (known.contains(it.key())) (*r.record)[it.key()] = it.value();
      else r.dropped.push_back(it.key());
    }
    return r;
  };
  // Edits the snippet in place and removes the default only where the variable's kind is secret;
  // its name and kind stay. The early return matters because indexing a missing member of a
  // mutable JSON object would add a null one.
  n.scrub_snippet = [](Json& s) {
    if (!s.contains("variables")) return;
    for (auto& v : s["variables"])
      if (v.value("kind", "") == "secret") v.erase("default");
  };
  return n;
}

using Export = VaultFixture;

TEST_F(Export, CarriesNoSecrets) {
  auto h = RecordId::make(), k = RecordId::make(), sn = RecordId::make(), t = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    records::Host host;
    host.id = h;
    host.name = "web";
    host.address = "example.org";
    host.params.user = "deploy";
    // The host goes in through the normal writer first; its password and the unknown member are
    // then set directly on the stored map.
    TRY(doc::put(vd, h, host));
    (void)vd.doc.root("hosts").get_map(h.to_string())->get_map("params")->set_bytes("password", crdt::Bytes{1, 2, 3});
    (void)vd.doc.root("hosts").get_map(h.to_string())->set("future_member", 1);
    auto defaults = *vd.doc.root("settings").child_map("defaults");
    (void)defaults.set("port", std::int64_t{2222});
    (void)defaults.set_bytes("password", crdt::Bytes{4, 5});
    auto key = *vd.doc.root("keys").child_map(k.to_string());
    (void)key.set("id", k.to_string());
    (void)key.set("kind", "software");
    (void)key.set_bytes("private_key", crdt::Bytes{9, 9, 9});
    (void)key.set_bytes("key_handle", crdt::Bytes{8, 8});
    auto snip = *vd.doc.root("snippets").child_map(sn.to_string());
    (void)snip.set("id", sn.to_string());
    (void)snip.set("body", "echo {{token}}");
    (void)snip.set("variables", crdt::List{crdt::Value(crdt::ValueMap{{"name", "token"}, {"kind", "secret"},
                                                                       {"default", "hunter2-secret"}})});
    (void)vd.doc.root("tags").child_map(t.to_string())->set("id", t.to_string());
    (void)vd.doc.root("tombstones").set(t.to_string(), true);
    return {};
  }));
  auto tree = ops::json_export::preview(*s, 42, false, standin());
  ASSERT_TRUE(tree) << tree.error().display();
  auto bytes = std::optional<std::string>(tree->dump(2));
  // The search covers the whole text, so a secret member's name may not show up in the omission
  // list either. The quotes around password limit that search to the exact JSON string.
  for (const std::string& needle :
       std::vector<std::string>{"private_key", "key_handle", "\"password\"", "hunter2-secret", t.to_string()})
    EXPECT_EQ(bytes->find(needle), std::string::npos) << needle << " in " << *bytes;
  EXPECT_EQ(ops::json_export::preview(*s, 42, false, standin())->dump(2), *bytes);
  // The key order check works only because this JSON type keeps insertion order; a sorting one
  // would put app_version first.
  auto j = Json::parse(*bytes);
  std::vector<std::string> order;
  for (auto it = j.begin(); it != j.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"format", "version", "secrets", "vault_id", "exported_at", "app_version",
                                             "tags", "tunnels", "snippets", "keys", "certificates", "devices",
                                             "known_hosts", "hosts", "groups", "export_omissions", "key_deployments",
                                             "settings"}));
  EXPECT_EQ(j["settings"]["defaults"]["port"], 2222);
  EXPECT_EQ(j["hosts"][0]["params"]["user"], "deploy");
  EXPECT_FALSE(j["hosts"][0].contains("future_member"));
  // An omission is a triple of container, record id and member name. The same host is also listed
  // under commented_hosts.
  EXPECT_EQ(j["export_omissions"]["fields"][0], Json::array({"hosts", h.to_string(), "future_member"}));
  EXPECT_EQ(j["export_omissions"]["commented_hosts"][0], h.to_string());
  // The only tag has a tombstone under its id, so the list is present but empty.
  EXPECT_TRUE(j["tags"].empty());
  // With the flag set the secret default is kept (the caller exports secrets).
  auto with = ops::json_export::preview(*s, 42, true, standin());
  EXPECT_NE(with->dump().find("hunter2-secret"), std::string::npos);
}

// With nothing left out, export_omissions is absent rather than empty, and one device is still
// listed. A normaliser with neither function set gives document_invalid, a closed vault
// storage_failed.
TEST_F(Export, EmptyVaultAndRefusals) {
  auto j = ops::json_export::preview(*s, 1, false, standin());
  ASSERT_TRUE(j) << j.error().display();
  EXPECT_FALSE(j->contains("export_omissions"));
  EXPECT_EQ((*j)["devices"].size(), 1u);
  EXPECT_FALSE((*j)["settings"].contains("defaults"));
  EXPECT_EQ(ops::json_export::preview(*s, 1, false, doc::ExportNormaliser{}).error().kind, K::document_invalid);
  s->set_closed(true);
  EXPECT_EQ(ops::json_export::preview(*s, 1, false, standin()).error().kind, K::storage_failed);
}

TEST_F(Export, DeploymentsSortedAndFiltered) {
  auto key = RecordId::make(), h1 = RecordId::make(), h2 = RecordId::make();
  records::KeyDeployment dep{records::DeploymentState::deployed, 5, s->keys().device_id};
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // h2 is stored before h1, yet h1 must be read back first. This relies on ids made later
    // sorting after earlier ones.
    TRY(doc::put_deployment(vd, records::KeyDeployment::entry_text(key, h2), dep));
    TRY(doc::put_deployment(vd, records::KeyDeployment::entry_text(key, h1), dep));
    return {};
  }));
  auto seq = s->current_seq();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put_deployment(vd, records::KeyDeployment::entry_text(key, h1), dep); }));
  EXPECT_EQ(s->current_seq(), seq);  // unchanged: nothing written
  std::vector<Json> out;
  ASSERT_TRUE(doc::key_deployments(s->vdoc(), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["host_id"], h1.to_string());
  (void)s->vdoc().doc.root("tombstones").set(h1.to_string(), true);
  // Cleared so that the size counts this read alone: h1 now has a tombstone, which leaves h2.
  out.clear();
  ASSERT_TRUE(doc::key_deployments(s->vdoc(), out));
  EXPECT_EQ(out.size(), 1u);
  // An entry under the upper-cased key makes the whole read fail; it is not skipped while the good
  // entries are returned.
  auto upper = records::KeyDeployment::entry_text(key, h2);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  (void)s->vdoc().doc.root("key_deployments").child_map(upper);
  EXPECT_EQ(doc::key_deployments(s->vdoc(), out).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault
