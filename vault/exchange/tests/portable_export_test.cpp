// The vault written as its portable export file, read back with python3's
// json and checked against ssh-keygen for the private keys it carries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "common/crypto/base64.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/import/snippet_scrub.h"
#include "vault/exchange/envelope.h"
#include "vault/exchange/portable_export.h"
#include "vault/secrets/passwords.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/tests/vault_fixture.h"
#include "testsupport/memory_scan.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using doc::Json;
namespace pe = exchange;

// The ids are fixed so that the golden text and the expected omission lists can name these
// records; the software key added in SetUp gets an id of its own, kept in private_id.
const RecordId kHost = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000001");
const RecordId kOther = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000002");
const RecordId kGroup = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000003");
const RecordId kTag = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000004");
const RecordId kSnippet = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000005");
const RecordId kPublicKey = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000006");

// The vault every fixture test starts from: a software key and a public-only record made from the
// same key pair, a group holding two hosts, a tag with a member its record type does not know, a
// snippet with one plain and one secret default, a timed default policy, and a password on each of
// three layers. A record added here changes the lists that the tests compare whole.
struct PortableExport : VaultFixture {
  testsupport::KeyPair pair;
  RecordId private_id;

  void SetUp() override {
    VaultFixture::SetUp();
    ASSERT_TRUE(confirm_recovery(*s));
    // A new pair is generated for every test, so no expected text can hold its public key; the
    // tests compare with pair.public_line or blank the value out.
    pair = testsupport::generate_key(tmp.path(), "id_ed25519");
    auto key = ::korvane::keys::parse_openssh_private(testsupport::read_file(pair.private_key));
    ASSERT_TRUE(key);
    // The 300 seconds come back in the file as {"type":"timed","seconds":300}, which is how the
    // conversion of a stored policy on a key row is checked.
    auto added = software_keys::add_private_key(*s, "laptop", records::ConfirmPolicy::timed(300), *key, 1700000000100);
    ASSERT_TRUE(added) << added.error().display();
    private_id = added->id;

    // The public half of the same pair under a record of its own. It has no private key, so with
    // the secrets included its row must still come without a private_key member.
    records::SoftwareKey pub;
    pub.id = kPublicKey;
    pub.created_at = pub.updated_at = 1700000000200;
    pub.name = "ci";
    pub.kind = records::SoftwareKeyKind::software_public;
    pub.algorithm = "ssh-ed25519";
    auto line = ::korvane::keys::parse_public_key_line(pair.public_line);
    ASSERT_TRUE(line);
    pub.public_key = ::korvane::keys::encode_public_key(line->key);
    ASSERT_TRUE(software_keys::add_public_key(*s, pub));

    // All records go in with one commit. A TRY that fails returns its error from the lambda, and
    // the assertion then ends SetUp, so gtest does not run the test body on a half-filled vault.
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      records::Group g;
      g.id = kGroup;
      g.name = "prod";
      g.params.user = "ops";
      TRY(doc::put(vd, kGroup, g));
      records::Host h;
      h.id = kHost;
      h.name = "web";
      h.address = "web.example.org";
      h.group_id = kGroup;
      h.params.port = 2222;
      TRY(doc::put(vd, kHost, h));
      // The same Host object is reused, so the db host keeps the web host's group and its port
      // 2222. The group matters: it is where this host gets its password from.
      h.id = kOther;
      h.name = "db";
      h.address = "db.example.org";
      TRY(doc::put(vd, kOther, h));
      records::Tag t;
      t.id = kTag;
      t.created_at = t.updated_at = 1700000000300;
      t.name = "linux";
      t.color = "#336699";
      TRY(doc::put(vd, kTag, t));
      (void)vd.doc.root("tags").get_map(kTag.to_string())->set("future_member", 1);
      records::Snippet sn;
      sn.id = kSnippet;
      sn.created_at = sn.updated_at = 1700000000400;
      sn.name = "login";
      // Both variables have their default twice, inline in the body and in the variables list, so
      // a scrub that misses one of the two places leaves hunter2 in the text. The plain default
      // admin has to survive in both.
      sn.body = "login {{user=admin}} {{token=hunter2}}";
      sn.variables.push_back({"user", std::nullopt, std::string("admin"), {}});
      sn.variables.push_back({"token", std::string("Token"), std::string("hunter2"),
                              {records::VariableKind::Type::secret, {}}});
      sn.tag_ids[kTag] = true;
      TRY(doc::put(vd, kSnippet, sn));
      // This edits the stored policy in place, in its stored form {"timed": {"seconds": n}}. The
      // 120 differs from the 300 on the key, so the tests can tell the setting's policy from the
      // key's.
      auto policy = *vd.doc.root("settings").child_map("keys.default_confirm_policy");
      (void)policy.child_map("timed")->set("seconds", std::int64_t{120});
      return {};
    }));
    // Saved passwords: the web host's own, the db host's from its group.
    const std::string own = "s3cret-own", inherited = "s3cret-group";
    ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::host, kHost},
                                      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(own.data()), own.size())));
    ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::group, kGroup},
                                      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(inherited.data()), inherited.size())));
    // The defaults layer belongs to no record, so it is addressed with an empty RecordId. All
    // three passwords start with s3cret, which lets a single search find any of them.
    const std::string fallback = "s3cret-default";
    ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::defaults, RecordId{}},
                                      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(fallback.data()), fallback.size())));
  }

  // Exports with a fixed time, since exported_at is part of the text and two exports could not be
  // compared otherwise; the previews are given the same time. The result is an ordinary string
  // that is not wiped, so the memory test calls write itself. On failure it records the error and
  // returns an empty string, which is not valid JSON.
  std::string written(pe::Secrets mode) {
    auto out = pe::write(*s, 1700000009000, mode);
    EXPECT_TRUE(out) << out.error().display();
    return out ? std::string(out->view()) : std::string();
  }

  // Finds a row by id, since its position in the list is not fixed. The pointer goes into the list
  // passed in, so that document has to outlive it; nullptr when no row has the id.
  const Json* record(const Json& list, const RecordId& id) {
    for (const auto& r : list)
      if (r.value("id", "") == id.to_string()) return &r;
    return nullptr;
  }

  // What python3 reads: each object's member names in file order, as JSON.
  Json member_order(const std::string& text, const std::string& expr) {
    // The check reads the text with a second parser. With object_pairs_hook=list python turns
    // every object into a list of name and value pairs, so the order in the file is kept. The
    // expression is pasted into the script and can use d, names and get: names(get(d,'tags')[0])
    // gives the member names of the first tag.
    auto file = tmp.path() / "order.json";
    testsupport::write_file(file, text);
    auto r = testsupport::run_stdout(
        {"python3", "-c",
         "import json,sys\n"
         "d=json.load(open(sys.argv[1]),object_pairs_hook=list)\n"
         "def names(o): return [k for k,_ in o]\n"
         "def get(o,k): return [v for n,v in o if n==k][0]\n"
         "print(json.dumps(" + expr + "))",
         file.string()});
    // A script that fails, for example because get finds no such member, shows its error output
    // here, before the parse of the missing answer throws.
    EXPECT_EQ(r.status, 0) << r.errors;
    return Json::parse(r.output);
  }
};

TEST_F(PortableExport, WithoutSecretsCarriesNoSecretAndIsStable) {
  // The needles are both member names and values: private_key and key_handle must not appear even
  // as empty members, and s3cret covers the passwords of the host, the group and the defaults at
  // once.
  const auto text = written(pe::Secrets::omitted);
  EXPECT_EQ(written(pe::Secrets::omitted), text);  // two exports, one text
  for (const char* needle : {"private_key", "key_handle", "hunter2", "s3cret"})
    EXPECT_EQ(text.find(needle), std::string::npos) << needle;
  auto j = Json::parse(text);
  EXPECT_EQ(j["secrets"], "omitted");
  for (const auto& h : j["hosts"]) EXPECT_FALSE(h["params"].contains("password")) << h.dump();
  for (const auto& g : j["groups"]) EXPECT_FALSE(g["params"].contains("password")) << g.dump();

  // Bytes as Base64, the policy in its file form, id sets as lists.
  const Json* key = record(j["keys"], private_id);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ((*key)["kind"], "software");
  // Joining the algorithm, the exported Base64 and the key's comment has to give back the public
  // line ssh-keygen wrote, which proves that the bytes were encoded whole and in the standard
  // alphabet.
  EXPECT_EQ("ssh-ed25519 " + (*key)["public_key"].get<std::string>() + " korvane-test", pair.public_line);
  EXPECT_EQ((*key)["confirm_policy"], Json::parse(R"({"type":"timed","seconds":300})"));
  EXPECT_EQ(j["settings"]["keys.default_confirm_policy"], Json::parse(R"({"type":"timed","seconds":120})"));
  const Json* snippet = record(j["snippets"], kSnippet);
  ASSERT_NE(snippet, nullptr);
  EXPECT_EQ((*snippet)["tag_ids"], Json::array({kTag.to_string()}));
  // Only the inline default of the secret variable is cut: {{token=hunter2}} becomes {{token}},
  // while {{user=admin}} stays as written.
  EXPECT_EQ((*snippet)["body"], "login {{user=admin}} {{token}}");

  // Unset parameters are left out; set ones stay.
  const Json* host = record(j["hosts"], kHost);
  ASSERT_NE(host, nullptr);
  for (auto it = (*host)["params"].begin(); it != (*host)["params"].end(); ++it)
    EXPECT_FALSE(it.value().is_null()) << it.key();
  EXPECT_EQ((*host)["params"]["port"], 2222);

  // The tag's unknown member is listed, the keys' sealed secrets are not.
  const auto& fields = j["export_omissions"]["fields"];
  // The comparison is with the whole list, so it also proves that leaving out the private key and
  // the passwords is not reported as an omission.
  EXPECT_EQ(fields, Json::parse(R"([["tags",")" + kTag.to_string() + R"(","future_member"]])"));
  EXPECT_EQ(j["devices"].size(), 1u);
  for (const char* silent : {"sign_public_key", "kex_public_key", "identity_sig", "created_at"})
    EXPECT_FALSE(j["devices"][0].contains(silent)) << silent;
}

TEST_F(PortableExport, MemberOrderAsPythonReadsIt) {
  const auto text = written(pe::Secrets::included);
  // The order is fixed by this list, so a new top-level member or a moved one has to be entered
  // here. The secrets are included so that the place of private_key in a key row is checked too.
  EXPECT_EQ(member_order(text, "names(d)"),
            Json::parse(R"(["format","version","secrets","vault_id","exported_at","app_version","tags","tunnels",
                            "snippets","keys","certificates","devices","known_hosts","hosts","groups",
                            "export_omissions","key_deployments","settings"])"));
  EXPECT_EQ(member_order(text, "names(get(d,'tags')[0])"),
            Json::parse(R"(["id","created_at","updated_at","name","color"])"));
  EXPECT_EQ(member_order(text, "names(get(d,'devices')[0])"),
            Json::parse(R"(["id","name","platform","enrolled_via","added_by","confirmed_at","removed_at",
                            "removed_by","hardware_key_id","app_version"])"));
  // The first row is the public-only record, with neither comment nor private_key; the second is
  // the software key, where private_key comes last.
  EXPECT_EQ(member_order(text, "[names(k) for k in get(d,'keys')]"),
            Json::parse(R"([["id","created_at","updated_at","name","kind","algorithm","public_key",
                             "confirm_policy"],
                            ["id","created_at","updated_at","name","kind","algorithm","public_key","comment",
                             "confirm_policy","private_key"]])"));
  EXPECT_EQ(member_order(text, "names(get(d,'export_omissions'))"), Json::parse(R"(["fields","commented_hosts"])"));
}

TEST_F(PortableExport, SecretsModeCarriesKeysAndPasswords) {
  const auto text = written(pe::Secrets::included);
  EXPECT_EQ(written(pe::Secrets::included), text);
  auto j = Json::parse(text);
  EXPECT_EQ(j["secrets"], "included");
  // The private key as ssh-keygen reads it: the same public key.
  const Json* key = record(j["keys"], private_id);
  ASSERT_NE(key, nullptr);
  auto file = tmp.path() / "exported_key";
  testsupport::write_file(file, (*key)["private_key"].get<std::string>());
  // ssh-keygen refuses a private key file that others can read, so the mode is narrowed to the
  // owner before it is run.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  auto y = testsupport::run_stdout({"ssh-keygen", "-y", "-f", file.string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  // Cuts a public key line after its second field, at a space or a line end, so "ssh-ed25519 AAAA
  // korvane-test" gives "ssh-ed25519 AAAA". The comment and the newline of the command's output
  // then do not affect the comparison.
  auto algo_and_blob = [](const std::string& line) { return line.substr(0, line.find_first_of(" \n", line.find(' ') + 1)); };
  EXPECT_EQ(algo_and_blob(y.output), algo_and_blob(pair.public_line));
  EXPECT_FALSE(record(j["keys"], kPublicKey)->contains("private_key"));
  // Each password on the layer it was saved on: the host's own on the host,
  // the group's on the group and the defaults' in the settings, so the hosts
  // below them inherit them again after an import.
  EXPECT_EQ((*record(j["hosts"], kHost))["params"]["password"], "s3cret-own");
  // The db host would use the group's password when it connects, but the file must not write an
  // inherited value on the host: after an import it would be the host's own and hide later changes
  // to the group.
  EXPECT_FALSE((*record(j["hosts"], kOther))["params"].contains("password")) << record(j["hosts"], kOther)->dump();
  EXPECT_EQ((*record(j["groups"], kGroup))["params"]["password"], "s3cret-group");
  EXPECT_EQ(j["settings"]["defaults"]["password"], "s3cret-default");
  EXPECT_FALSE(j.contains("password"));
  // The secret default stays when the user takes the secrets along.
  EXPECT_EQ((*record(j["snippets"], kSnippet))["variables"][1]["default"], "hunter2");
}

// The file is laid out byte for byte as the whole document dumped with a
// two-space indent, and holds the document the export produces: names and
// secrets in every script, escapes, the secrets only where asked for.
TEST_F(PortableExport, WrittenAsTheWholeDocumentDumped) {
  const RecordId unicode_host = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000007");
  // The name mixes characters JSON has to escape (quote, backslash, tab, control character 1) with
  // UTF-8 sequences of two, three and four bytes. The password has a quote, a backslash and
  // many-byte characters as well, so its path into the text is tested for escaping too.
  const std::string name = "Zürich \"büro\" \\ ☃ 東京 😀\t\x01", password = "pä\"ss\\wört✓🔑";
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    records::Host h;
    h.id = unicode_host;
    h.name = name;
    h.address = "münchen.example";
    h.params.user = "jörg";
    TRY(doc::put(vd, unicode_host, h));
    records::Snippet sn;
    // A second snippet with a secret default outside ASCII, both inline and in the list. Its id is
    // random, which does no harm here because both sides of each comparison read the same vault.
    sn.id = RecordId::make();
    sn.created_at = sn.updated_at = 1700000000500;
    sn.name = "überall ✓";
    sn.body = "echo {{pin=änderung🔑}}";
    sn.variables.push_back({"pin", std::nullopt, std::string("änderung🔑"), {records::VariableKind::Type::secret, {}}});
    TRY(doc::put(vd, sn.id, sn));
    return {};
  }));
  ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::host, unicode_host},
                                    crypto::ByteView(reinterpret_cast<const std::uint8_t*>(password.data()), password.size())));
  for (auto mode : {pe::Secrets::omitted, pe::Secrets::included}) {
    const bool included = mode == pe::Secrets::included;
    SCOPED_TRACE(included ? "included" : "omitted");
    const auto text = written(mode);
    Json got = Json::parse(text);
    // Parsing and dumping again has to give the same bytes, which fixes the indent, the escapes
    // and the member order without a golden file.
    EXPECT_EQ(got.dump(2), text);
    EXPECT_EQ((*record(got["hosts"], unicode_host))["name"], name);
    // The preview is built as one document and serves as the reference for the content. The
    // included flag is passed on because the secret defaults of snippets stay in both documents in
    // that mode.
    auto want = ops::json_export::preview(*s, 1700000009000, included, pe::normaliser(), pe::record_forms());
    ASSERT_TRUE(want) << want.error().display();
    EXPECT_EQ(got["tunnels"], Json::array());
    if (included) {
      EXPECT_EQ((*record(got["hosts"], unicode_host))["params"]["password"], password);
      EXPECT_TRUE(record(got["keys"], private_id)->contains("private_key"));
      // The preview has no keys, handles or passwords even when the flag is set, and it says
      // "omitted". These members are therefore checked first, then taken out of the parsed file,
      // so that all the rest can be compared exactly. Erasing a member that a row does not have
      // does nothing.
      got["secrets"] = "omitted";
      for (auto& k : got["keys"]) k.erase("private_key"), k.erase("key_handle");
      for (auto& h : got["hosts"]) h["params"].erase("password");
      for (auto& g : got["groups"]) g["params"].erase("password");
      got["settings"]["defaults"].erase("password");
    }
    EXPECT_EQ(got, *want);
  }
}

// A file of several megabytes, its text cut into pieces inside many-byte
// characters, is still the whole document dumped, the same on every write.
TEST_F(PortableExport, ALargeFileIsTheWholeDocumentDumped) {
  // The hosts are made in three commits of 1000. The ids are kept so that the last host,
  // ids.back(), can be given a password and looked up in the file.
  std::vector<RecordId> ids;
  for (int batch = 0; batch < 3; ++batch)
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      for (int i = 0; i < 1000; ++i) {
        records::Host h;
        h.id = RecordId::make();
        h.name = "hôte " + std::to_string(batch * 1000 + i) + " 東京😀";
        h.address = "h" + std::to_string(batch * 1000 + i) + ".example";
        // An odd length, so that the characters fall across the pieces' edges.
        for (int k = 0; k < 100 + i % 7; ++k) h.notes += "ü✓😀";
        TRY(doc::put(vd, h.id, h));
        ids.push_back(h.id);
      }
      return {};
    }));
  const std::string password = "großes-geheimnis";
  ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::host, ids.back()},
                                    crypto::ByteView(reinterpret_cast<const std::uint8_t*>(password.data()), password.size())));
  for (auto mode : {pe::Secrets::omitted, pe::Secrets::included}) {
    const bool included = mode == pe::Secrets::included;
    SCOPED_TRACE(included ? "included" : "omitted");
    const auto text = written(mode);
    // Each repeat in the notes is 9 bytes (2 + 3 + 4), and 100 to 106 repeats make 900 to 954
    // bytes per host, about 2.8 million for 3000 hosts. The other members and the indent bring the
    // file above 3 MiB, which is 3,145,728 bytes.
    EXPECT_GT(text.size(), std::size_t(3) << 20);
    EXPECT_EQ(written(mode), text);
    Json got = Json::parse(text);
    EXPECT_EQ(got.dump(2), text);
    ASSERT_NE(record(got["hosts"], ids.back()), nullptr);
    EXPECT_EQ((*record(got["hosts"], ids.back()))["params"].contains("password"), included);
    if (included) {
      EXPECT_EQ((*record(got["hosts"], ids.back()))["params"]["password"], password);
      got["secrets"] = "omitted";
      for (auto& k : got["keys"]) k.erase("private_key"), k.erase("key_handle");
      for (auto& h : got["hosts"]) h["params"].erase("password");
      for (auto& g : got["groups"]) g["params"].erase("password");
      got["settings"]["defaults"].erase("password");
    }
    auto want = ops::json_export::preview(*s, 1700000009000, included, pe::normaliser(), pe::record_forms());
    ASSERT_TRUE(want) << want.error().display();
    EXPECT_EQ(got, *want);
  }
}

// A security key: its handle only with the secrets, as Base64 of the bytes
// enrolled; the rest of the record in its own form.
// The writer notes the other records' omissions as it writes them: the
// listing and the hosts it comments are those of a reading of the whole vault.
TEST_F(PortableExport, OmissionsOfOtherRecordsCommentTheHostsTheyTouch) {
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("keys").get_map(kPublicKey.to_string())->set("future_member", 2);
    // The two hosts get different keys on purpose. The web host uses the software key, whose
    // unwritten secrets are not listed; the db host uses the public record that has just been
    // given an unknown member, so only the db host is to be commented.
    auto web = TRY(doc::get<records::Host>(vd, kHost));
    web->params.key_ids = records::KeySelection(std::vector<RecordId>{private_id});
    TRY(doc::put(vd, kHost, *web));
    auto db = TRY(doc::get<records::Host>(vd, kOther));
    db->params.key_ids = records::KeySelection(std::vector<RecordId>{kPublicKey});
    TRY(doc::put(vd, kOther, *db));
    return {};
  }));
  // The reference listing comes from a snapshot of the whole vault, made with the same normaliser
  // but apart from the writer.
  auto snap = doc::snapshot(s->vdoc(), pe::normaliser());
  ASSERT_TRUE(snap);
  auto whole = ops::json_export::preview_text(*snap);
  // Two things are checked: that the preview did not fail, and that it returned a text at all.
  ASSERT_TRUE(whole && *whole);
  for (auto mode : {pe::Secrets::omitted, pe::Secrets::included}) {
    auto j = Json::parse(written(mode));
    EXPECT_EQ(j["export_omissions"], Json::parse(**whole));
    // The tag's omission is listed below but comments no host, and the listing is the same in both
    // modes, so carrying the secrets does not change it.
    EXPECT_EQ(j["export_omissions"]["commented_hosts"], Json::array({kOther.to_string()}));
    EXPECT_EQ(j["export_omissions"]["fields"],
              Json::parse(R"([["keys",")" + kPublicKey.to_string() + R"(","future_member"],["tags",")" +
                          kTag.to_string() + R"(","future_member"]])"));
  }
}

TEST_F(PortableExport, SecurityKeyHandleOnlyWithTheSecrets) {
  // The zero byte inside the handle would cut it short if it were ever treated as a C string; the
  // Base64 comparison below covers all six bytes.
  const std::uint8_t handle_bytes[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  security_keys::SecurityKeyInput in;
  in.name = "yubi";
  in.public_key = test_access::sk_ed25519_blob();
  in.key_handle = SecretBytes(std::span<const std::uint8_t>(handle_bytes));
  in.authenticator_label = "desk";
  in.flags = 0x01;
  auto added = security_keys::add_security_key(*s, in, 1700000000500);
  ASSERT_TRUE(added) << added.error().display();
  const auto omitted = written(pe::Secrets::omitted);
  EXPECT_EQ(omitted.find("key_handle"), std::string::npos);
  auto j = Json::parse(written(pe::Secrets::included));
  const Json* key = record(j["keys"], added->id);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ((*key)["kind"], "security_key");
  EXPECT_EQ((*key)["key_handle"], crypto::base64_encode(handle_bytes));
  EXPECT_EQ((*key)["public_key"], crypto::base64_encode(test_access::sk_ed25519_blob()));
  EXPECT_EQ((*key)["application"], "ssh:");
  EXPECT_EQ((*key)["flags"], 1);
  EXPECT_EQ((*key)["authenticator_label"], "desk");
  // Nothing of it is listed as left out: the handle goes unlisted.
  const auto without = Json::parse(omitted);
  // An entry is [container, id, path], so the first element tells whether a key record is named.
  for (const auto& f : without["export_omissions"]["fields"]) EXPECT_NE(f[0], "keys") << f.dump();
}

// A saved password written with the secrets is in no writable memory once
// the file is dropped, and never reached memory in an export without them.
TEST_F(PortableExport, NoCanaryPasswordLeftInMemory) {
  char canary[] = "Qz7!canary-export-password-8c2f";  // built in place: no unwiped copy here
  const crypto::ByteView view(reinterpret_cast<const std::uint8_t*>(canary), sizeof canary - 1);
  // The password goes on the db host, which had none of its own. The length leaves out the closing
  // zero of the array, so the saved bytes are the same as the text searched for.
  ASSERT_TRUE(secrets::set_password(*s, {params::ParamLayer::Kind::host, kOther}, view));
  {
    // The inner block destroys the returned buffer before memory is scanned; with the buffer still
    // alive the scan after the second export would find the password in it. The search in that
    // second export shows that the password was really written, without which a count of zero
    // would prove nothing.
    auto out = pe::write(*s, 1, pe::Secrets::omitted);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->view().find(std::string_view(canary)), std::string_view::npos);
  }
  EXPECT_EQ(testsupport::count_in_writable_memory(std::string_view(canary)), 0);
  {
    auto out = pe::write(*s, 1, pe::Secrets::included);
    ASSERT_TRUE(out);
    EXPECT_NE(out->view().find(std::string_view(canary)), std::string_view::npos);
  }
  EXPECT_EQ(testsupport::count_in_writable_memory(std::string_view(canary)), 0);
}

TEST_F(PortableExport, GoldenContainers) {
  // The texts are compared as a whole, members in order. Only parts with fixed ids and times are
  // taken, and the public key is replaced by a placeholder since the pair is new in each run. The
  // token variable has no default member at all, while an unset label or description is written as
  // null.
  auto j = Json::parse(written(pe::Secrets::omitted));
  Json parts = Json::object();
  parts["tags"] = j["tags"];
  parts["snippets"] = j["snippets"];
  parts["public_key"] = *record(j["keys"], kPublicKey);
  parts["public_key"]["public_key"] = "<blob>";
  parts["settings.policy"] = j["settings"]["keys.default_confirm_policy"];
  EXPECT_EQ(parts.dump(),
            R"({"tags":[{"id":"01890a5d-ac96-7a3c-8b2e-000000000004","created_at":1700000000300,)"
            R"("updated_at":1700000000300,"name":"linux","color":"#336699"}],)"
            R"("snippets":[{"id":"01890a5d-ac96-7a3c-8b2e-000000000005","created_at":1700000000400,)"
            R"("updated_at":1700000000400,"name":"login","body":"login {{user=admin}} {{token}}",)"
            R"("description":null,"variables":[{"name":"user","label":null,"default":"admin","kind":{"type":"text"}},)"
            R"({"name":"token","label":"Token","kind":{"type":"secret"}}],"send_newline":true,)"
            R"("tag_ids":["01890a5d-ac96-7a3c-8b2e-000000000004"],"sort_key":null}],)"
            R"("public_key":{"id":"01890a5d-ac96-7a3c-8b2e-000000000006","created_at":1700000000200,)"
            R"("updated_at":1700000000200,"name":"ci","kind":"software_public","algorithm":"ssh-ed25519",)"
            R"("public_key":"<blob>","confirm_policy":"every_use"},)"
            R"("settings.policy":{"type":"timed","seconds":120}})");
}

// Random snippets: no default of a secret variable survives the scrub, in its
// variables or inline in the body, and every other text stays as it was.
// The reader of an export file takes a device's public keys only as the
// padded standard base64 of 32 bytes, 44 characters.
TEST(ExportEnvelope, DeviceKeysArePaddedBase64Of32Bytes) {
  // 32 bytes make ten full groups of three and two bytes over, so 43 characters and one "=". Three
  // bytes of 0xfe encode as "/v7+" in the standard alphabet and "_v7-" in the URL one, so the two
  // forms differ in more than the padding. 33 bytes also give 44 characters, as do the 44
  // asterisks, so a check of the length alone would let both through.
  const crypto::Bytes k32(32, 0xfe);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {crypto::base64_encode(k32), true},
      {crypto::base64url_encode(k32), false},                            // 43 characters, the wrap file's form
      {crypto::base64_encode(crypto::Bytes(31, 1)) + "A", false},        // 44 characters, not 32 bytes
      {crypto::base64_encode(crypto::Bytes(33, 1)), false},
      {std::string(44, '*'), false},
  };
  for (const char* member : {"sign_public_key", "kex_public_key"})
    for (const auto& c : cases) {
      // The device carries one of the two keys at a time and everything else in the file is
      // acceptable, so a refusal can only come from the key text. The good case also shows that
      // the other key may be missing.
      Json device = {{"id", RecordId::make().to_string()}, {"name", "laptop"}, {"platform", "linux"}, {member, c.text}};
      Json file = {{"format", "korvane-export"}, {"version", 1}, {"secrets", "omitted"},
                   {"vault_id", RecordId::make().to_string()}, {"exported_at", 1700000000000}, {"app_version", "1.0"},
                   {"tags", Json::array()}, {"tunnels", Json::array()}, {"snippets", Json::array()},
                   {"keys", Json::array()}, {"certificates", Json::array()}, {"devices", Json::array({device})},
                   {"known_hosts", Json::array()}, {"hosts", Json::array()}, {"groups", Json::array()},
                   {"key_deployments", Json::array()}, {"settings", Json::object()}};
      EXPECT_EQ(pe::read_envelope(file.dump()).has_value(), c.ok) << member << " " << c.text;
    }
}

// The settings of an export file: the portable names and the host defaults
// only, each once.
TEST(ExportEnvelope, SettingsArePortableNamesEachOnce) {
  // An otherwise acceptable file with empty settings; each case changes only that member.
  const Json base = {{"format", "korvane-export"}, {"version", 1}, {"secrets", "omitted"},
                     {"vault_id", RecordId::make().to_string()}, {"exported_at", 1700000000000}, {"app_version", "1.0"},
                     {"tags", Json::array()}, {"tunnels", Json::array()}, {"snippets", Json::array()},
                     {"keys", Json::array()}, {"certificates", Json::array()}, {"devices", Json::array()},
                     {"known_hosts", Json::array()}, {"hosts", Json::array()}, {"groups", Json::array()},
                     {"key_deployments", Json::array()}, {"settings", Json::object()}};
  // The number given for terminal.bell is accepted, so this reader checks the names and not the
  // type of that value. A repeated name is refused even when its second value is null.
  struct Case {
    const char* settings;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"defaults": null, "terminal.bell": 5, "host_key_policy": "strict"})", true},
      {R"({"terminal.font_size": 14})", false},
      {R"({"terminal.bell": "off", "terminal.bell": "sound"})", false},
      {R"({"defaults": {}, "defaults": null})", false},
      {R"({"mux.discovery": "never"})", false},
  };
  for (const auto& c : cases) {
    // The settings are put in as text because a Json object cannot be relied on to hold the same
    // name twice. The piece replaced, "settings":{} with its quotes, is 13 characters long and is
    // found because dump() without an indent writes no spaces.
    std::string text = base.dump();
    text.replace(text.find(R"("settings":{})"), 13, std::string(R"("settings":)") + c.settings);
    EXPECT_EQ(pe::read_envelope(text).has_value(), c.ok) << c.settings;
  }
}

TEST(SnippetScrub, NoSecretDefaultSurvives) {
  // The fixed seed gives the same snippets when the test is run again, so a failure can be
  // repeated. Secret defaults start with SECRET- and no other text does, which makes one search
  // enough to find a leftover.
  std::mt19937 rng(20270102);
  auto word = [&](std::string_view prefix) { return std::string(prefix) + std::to_string(rng() % 100000); };
  for (int round = 0; round < 300; ++round) {
    Json vars = Json::array();
    std::string body = word("cmd-");
    std::vector<std::string> secrets, kept;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      const bool secret = rng() % 2;
      const std::string name = "v" + std::to_string(i), def = word(secret ? "SECRET-" : "plain-");
      Json v = {{"name", name}, {"label", word("label-")}, {"default", def},
                {"kind", {{"type", secret ? "secret" : (rng() % 2 ? "text" : "choice")}}}};
      vars.push_back(v);
      const bool inline_default = rng() % 2;
      // The references come with and without an inline default and, one time in three, with a "|q"
      // suffix, for example {{v0=SECRET-5|q}}. The suffix checks that the cut stops at the bar and
      // does not run on to the braces.
      body += " {{" + name + (inline_default ? "=" + word(secret ? "SECRET-" : "inl-") : "") + (rng() % 3 ? "" : "|q") + "}}";
      // An escaped \{{literal}} is no variable and has to pass through the scrub untouched.
      if (rng() % 3 == 0) body += " \\{{literal}}";
      (secret ? secrets : kept).push_back(name);
    }
    Json snippet = {{"id", "x"}, {"name", word("n-")}, {"body", body}, {"description", word("d-")}, {"variables", vars}};
    // The scrub changes the snippet in place, so the original is copied first to work out what
    // should be left.
    Json before = snippet;
    import::read_snippet_variables(snippet);
    const auto text = snippet.dump();
    EXPECT_EQ(text.find("SECRET-"), std::string::npos) << before.dump() << "\n" << text;
    // Other text unchanged: the body with the secret inline defaults cut out.
    std::string expect = before["body"];
    // Builds the expected body independently of the scrub by cutting from the equals sign up to
    // the next bar or brace: {{v0=SECRET-5|q}} becomes {{v0|q}}. The loop ends when no secret
    // default is left.
    for (std::size_t at; (at = expect.find("=SECRET-")) != std::string::npos;) {
      auto end = expect.find_first_of("|}", at);
      expect.erase(at, end - at);
    }
    EXPECT_EQ(snippet["body"], expect);
    for (auto key : {"id", "name", "description"}) EXPECT_EQ(snippet[key], before[key]);
    for (std::size_t i = 0; i < vars.size(); ++i) {
      Json b = before["variables"][i];
      // A secret variable loses its default member altogether rather than having it set to null;
      // its name, label and kind stay, and the other variables are unchanged.
      if (b["kind"]["type"] == "secret") b.erase("default");
      EXPECT_EQ(snippet["variables"][i], b);
    }
  }
}

}  // namespace
}  // namespace korvane::vault
