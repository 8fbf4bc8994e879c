// What an export file's import checks before it takes anything: keys this
// vault holds under other ids become the one the user picks, the source's
// devices are as its membership writes them, records whose export left a
// field out stay out, and the key records' heads are read as written.
#include <gtest/gtest.h>

#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "keys/private_key.h"
#include "vault/doc/deployments.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/records/host_rules.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::doc::Json;
using vault::records::Host;
using vault::records::SoftwareKey;
using K = VaultError::Kind;
namespace storage = vault::storage;

const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a97");

struct JsonImportChecks : vault::test_access::VaultFixture {
  testsupport::TempDir src_dir;
  std::unique_ptr<storage::Storage> src;
  std::optional<keys::PrivateKey> key;
  RecordId theirs, mine, spare;
  Host web;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    src = testing::source_vault(src_dir, kSourceId);
    ASSERT_TRUE(src);
    ASSERT_TRUE(vault::test_access::confirm_recovery(*src));
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    auto k = keys::generate_private_key(keys::KeyType::ed25519);
    ASSERT_TRUE(k);
    key = std::move(*k);
    // The same key pair on both sides, under ids of their own; here a second
    // key with it too, public only.
    theirs = vault::software_keys::add_private_key(*src, "deploy", {}, *key, 1700000000100).value().id;
    mine = vault::software_keys::add_private_key(*s, "mine", {}, *key, 1700000000100).value().id;
    auto pub = vault::software_keys::new_software_key("mine too", "ssh-ed25519", keys::encode_public_key(key->public_key),
                                                      1700000000100);
    pub = vault::software_keys::public_only_record(pub).value();
    spare = pub.id;
    put(*s, pub);
    web = vault::records::hosts::new_host("web.example", 1);
    web.name = "web";
    web.params.key_ids = std::vector<RecordId>{theirs};
    put(*src, web);
  }
  template <class T>
  void put(storage::Storage& into, const T& record) {
    ASSERT_TRUE(storage::journal::commit(into, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, record.id, record); }));
  }
  std::string file(vault::exchange::Secrets secrets = vault::exchange::Secrets::included) {
    auto out = vault::exchange::write(*src, 1700000000500, secrets);
    EXPECT_TRUE(out) << out.error().display();
    return out ? std::string(out->view()) : std::string();
  }
  std::size_t software_keys_here() {
    std::size_t n = 0;
    const auto listed = vault::doc::list<vault::records::Metadata>(s->vdoc()).value();
    for (const auto& e : listed)
      if (const auto* m = std::get_if<vault::records::Metadata>(&e); m && m->kind.starts_with("software")) ++n;
    return n;
  }
};

// With its private key, a key this vault holds under other ids is no new
// key: it waits for the one it becomes, and hosts and the key's private
// part follow the one picked.
TEST_F(JsonImportChecks, AKeyHeldHereUnderOtherIdsBecomesTheOnePicked) {
  const auto text = file();
  auto first = analyse(*s, text);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->keys.size(), 1u);
  const auto& k = first->keys[0];
  ASSERT_EQ(k.matches.size(), 2u);
  EXPECT_FALSE(k.target);
  EXPECT_FALSE(targets_chosen(*first));
  // Applied without a pick it is stale, and writes nothing.
  const std::string before = vault::test_access::deep(*s);
  EXPECT_EQ(commit_import_changes(*s, *first, 2).error().kind, K::import_preview_stale);
  EXPECT_EQ(vault::test_access::deep(*s), before);

  // Targets that are no match of the key, or for a key not in the file.
  EXPECT_EQ(analyse(*s, text, {{theirs, RecordId::make()}}).error(), VaultError::invalid("key_target"));
  EXPECT_EQ(analyse(*s, text, {{RecordId::make(), mine}}).error(), VaultError::invalid("key_target"));

  // The public-only one picked: it takes the file's private key; web names it.
  auto picked = analyse(*s, text, {{theirs, spare}});
  ASSERT_TRUE(picked) << picked.error().display();
  EXPECT_TRUE(targets_chosen(*picked));
  ASSERT_TRUE(picked->keys[0].private_key);
  picked->keys[0].take_private = true;
  ASSERT_EQ(picked->hosts.size(), 1u);
  EXPECT_EQ(picked->hosts[0].record.params.key_ids, (vault::records::KeySelection{std::vector<RecordId>{spare}}));
  testing::committed_to(*s, *picked);
  EXPECT_EQ(software_keys_here(), 2u) << "no key of the file's id";
  EXPECT_FALSE(vault::doc::get<SoftwareKey>(s->vdoc(), theirs).value());
  EXPECT_EQ(vault::doc::get<SoftwareKey>(s->vdoc(), spare).value()->kind, vault::records::SoftwareKeyKind::software);
  auto opened = vault::software_keys::open_private_key(*s, spare);
  ASSERT_TRUE(opened) << opened.error().display();

  // Without its secrets the file's key is a public key of its own.
  auto omitted = analyse(*s, file(vault::exchange::Secrets::omitted));
  ASSERT_TRUE(omitted);
  EXPECT_TRUE(omitted->keys[0].matches.empty());
}

// A device breaking a rule of the source's membership fails the file.
TEST_F(JsonImportChecks, SourceDevicesAreAsTheMembershipWritesThem) {
  const auto text = file(vault::exchange::Secrets::omitted);
  auto edited = [&](const std::function<void(Json&)>& edit) {
    auto tree = Json::parse(text);
    edit(tree["devices"]);
    return tree.dump();
  };
  ASSERT_TRUE(analyse(*s, text));
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    bool passes;
  };
  const std::vector<Case> cases{
      {"a capital L", [](Json& d) { d[0]["platform"] = "Linux"; }, false},
      {"a name of 65 characters", [](Json& d) { d[0]["name"] = std::string(65, 'n'); }, false},
      {"a name of 64", [](Json& d) { d[0]["name"] = std::string(64, 'n'); }, true},
      {"an empty name", [](Json& d) { d[0]["name"] = ""; }, false},
      {"no way of joining", [](Json& d) { d[0].erase("enrolled_via"); }, true},
      {"an unknown way of joining", [](Json& d) { d[0]["enrolled_via"] = "magic"; }, false},
      {"joined by the words", [](Json& d) { d[0]["enrolled_via"] = "recovery"; }, true},
      {"one device twice", [](Json& d) { d.push_back(d[0]); }, false},
  };
  for (const auto& c : cases) {
    auto r = analyse(*s, edited(c.edit));
    EXPECT_EQ(r.has_value(), c.passes) << c.what;
    if (!r && !c.passes) EXPECT_EQ(r.error(), VaultError::invalid("source_device")) << c.what;
  }
}

// Records the omissions name (their export left a field out) are not
// taken; the head of a key record is its own text's.
TEST_F(JsonImportChecks, RecordsTheOmissionsNameStayOutAndKeyHeadsAreReadAsWritten) {
  auto tree = Json::parse(file(vault::exchange::Secrets::omitted));
  const auto snippet = RecordId::make(), known = RecordId::make();
  tree["snippets"].push_back(Json{{"id", snippet.to_string()}, {"created_at", 1}, {"updated_at", 1}, {"name", "s"},
                                  {"body", "uptime"}, {"description", nullptr}, {"variables", Json::array()},
                                  {"send_newline", true}, {"tag_ids", Json::array()}, {"sort_key", nullptr}});
  const std::string deployment = theirs.to_string() + ":" + web.id.to_string();
  tree["key_deployments"].push_back(
      Json{{"state", "deployed"}, {"checked_at", 5}, {"by_device", src->header().device_id.to_string()},
           {"key_id", theirs.to_string()}, {"host_id", web.id.to_string()}});
  tree["export_omissions"] = Json{{"fields", Json::array({Json::array({"snippets", snippet.to_string(), "body"}),
                                                          Json::array({"known_hosts", known.to_string(), "comment"}),
                                                          Json::array({"key_deployments", deployment, "note"})})},
                                  {"commented_hosts", Json::array()}};
  auto a = analyse(*s, tree.dump());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_TRUE(a->snippets.empty());
  EXPECT_EQ(a->incomplete_known_hosts, std::set<RecordId>{known});
  EXPECT_TRUE(a->key_checks.planned.empty());
  ASSERT_EQ(a->key_checks.skipped.size(), 1u);

  // A kind written with an escape, and one key id twice.
  auto escaped = tree.dump();
  const auto at = escaped.find("\"kind\":\"software");
  ASSERT_NE(at, std::string::npos);
  escaped.replace(at, std::string("\"kind\":\"software").size(), "\"kind\":\"softw\\u0061re");
  EXPECT_EQ(analyse(*s, escaped).error(), VaultError::invalid("json_import"));
  auto twice = tree;
  twice["keys"].push_back(twice["keys"][0]);
  EXPECT_EQ(analyse(*s, twice.dump()).error(), VaultError::invalid("key_id"));
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
