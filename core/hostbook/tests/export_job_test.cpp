// A data export written into a folder, read back by OpenSSH: key files by
// ssh-keygen, known_hosts by ssh-keygen -F, the ssh_config by ssh signing in
// to a loopback sshd with the exported key and known_hosts alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/hostbook/tests/config_text.h"
#include "core/hostbook/export_job.h"
#include "core/hostbook/export_preview.h"
#include "vault/inventory/hardware_keys.h"
#include "core/hostbook/known_hosts_tasks.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/storage/local_files.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "testsupport/ssh/software_authenticator.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::export_job {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using testing::run;

std::string mode_of(const fs::path& p) {
  auto r = ts::run_stdout({"stat", "-c", "%a", p.string()});
  return r.output.substr(0, r.output.find('\n'));
}

// Cuts a public key line down to type and key data, since the comment behind them may differ
// between two copies of one key: "ssh-ed25519 AAAA work" gives "ssh-ed25519 AAAA". The newline in
// the search set handles a line without a comment.
std::string first_two_fields(const std::string& line) {
  auto a = line.find(' ');
  auto b = line.find_first_of(" \n", a + 1);
  return line.substr(0, b);
}

// Sets up a vault with one software key, one host that uses it and the host key of a running
// loopback sshd. The exports go to out, while the generated keys live in keydir, so listings of
// out show only what an export wrote.
struct ExportJob : testing::BookFixture {
  ts::TempDir out{"korvane-export-job"};
  ts::TempDir keydir{"korvane-export-keys"};
  // Optional because the server is started in SetUp, only after the check that sshd is available.
  std::optional<ts::Sshd> sshd;
  ts::KeyPair client;
  RecordId key_id;

  void SetUp() override {
    BookFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be looked for here before book is used.
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(ts::Sshd::available(), "sshd");
    sshd.emplace();
    // A key ssh-keygen made, under a passphrase, imported as the user would.
    client = ts::generate_key(keydir.path(), "deploy", "ed25519", "made-with");
    // The server accepts the key made outside the vault, so a later sign-in proves that the
    // exported key is still the same one.
    sshd->authorize("root", client.public_line);
    auto key = keys::import_private_key(ts::read_file(client.private_key), "made-with");
    ASSERT_TRUE(key);
    // The alias "loop" differs from the address, so ssh can reach the server by that name only
    // through the exported config.
    auto host = vault::records::hosts::new_host("127.0.0.1", 1);
    host.name = "loop";
    host.params.user = "root";
    host.params.port = static_cast<std::uint16_t>(sshd->port());
    // The key goes in first because the host refers to it by the id that add_private_key returns.
    // TRY hands any error out of the lambda, and the ASSERT below then shows its key.
    auto added = on_vault([&](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
      TRY(vault::test_access::confirm_recovery(s));
      auto k = TRY(vault::software_keys::add_private_key(s, "deploy", {}, *key, 1700000000100));
      host.params.key_ids = std::vector{k.id};
      TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, host.id, host); }));
      return k.id;
    });
    ASSERT_TRUE(added) << added.error().key;
    key_id = *added;
    // Host keys are stored in two steps, a preview of the known_hosts text and then an add of the
    // entries it found. At least one must be stored, or the strict host key checks in the sign-in
    // tests could not pass.
    auto preview = run(known_hosts::preview_task(*book, {false, sshd->known_hosts(), false}));
    ASSERT_TRUE(preview) << preview.error().key;
    auto stored = run(known_hosts::add_task(*book, std::get<known_hosts::AddPreview>(preview->preview).entries));
    ASSERT_TRUE(stored && *stored > 0);
  }

  // An empty passphrase leaves the field of the input unset instead of storing an empty secret,
  // which lets a test ask for passphrase mode with no passphrase at all. The input is a copy, so
  // the caller's own stays as it was.
  Result<Outcome> export_with(SecretMode mode, std::string passphrase = {}, Input in = {}) {
    in.secret_mode = mode;
    if (!passphrase.empty()) in.passphrase = std::make_shared<const SecretString>(passphrase);
    return run(run_export(in));
  }
  // The run with three arguments is the export itself. It only returns an awaitable, which does
  // nothing until export_with hands it to the one-argument run of the test helpers.
  asio::awaitable<Result<Outcome>> run_export(Input in) { return run(*book, out.path(), std::move(in)); }

  // Names are relative to the folder and reach into subfolders. Directories are listed as well, so
  // a keys folder shows up as "keys" beside "keys/deploy".
  std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
    return names;
  }
};

TEST_F(ExportJob, UnderAPassphraseEveryKeyFileReadsBackWithSshKeygen) {
  auto r = export_with(SecretMode::passphrase, "export pw");
  ASSERT_TRUE(r) << r.error().key;
  const fs::path f = out.path() / "korvane-export";
  EXPECT_EQ(r->folder, f);
  EXPECT_EQ(tree(f), (std::set<std::string>{"keys", "keys/deploy", "keys/deploy.pub", "known_hosts", "ssh_config",
                                            "korvane-export.json"}));
  EXPECT_EQ(mode_of(f), "700");
  EXPECT_EQ(mode_of(f / "keys"), "700");
  for (const auto& name : tree(f)) {
    // The folder itself needs 700 and was checked above; only files are held to 600.
    if (name == "keys") continue;
    EXPECT_EQ(mode_of(f / name), "600") << name;
  }

  const std::string priv = ts::read_file(f / "keys/deploy");
  EXPECT_TRUE(keys::private_key_is_encrypted(priv));
  // With -y ssh-keygen derives the public key from the private file, so a match shows both that
  // the passphrase opens the file and that the right key is inside.
  auto y = ts::run_stdout({"ssh-keygen", "-y", "-P", "export pw", "-f", (f / "keys/deploy").string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(first_two_fields(y.output), first_two_fields(client.public_line));
  EXPECT_EQ(first_two_fields(ts::read_file(f / "keys/deploy.pub")), first_two_fields(client.public_line));
  EXPECT_NE(ts::run_stdout({"ssh-keygen", "-y", "-P", "wrong", "-f", (f / "keys/deploy").string()}).status, 0);

  // The JSON copy of the key is the same text, under the same passphrase.
  auto json = nlohmann::json::parse(ts::read_file(f / "korvane-export.json"));
  EXPECT_EQ(json["secrets"], "included");
  // Encryption uses a fresh random salt, so encrypting the key twice would give two different
  // texts. Equality means that the file and the JSON share one encrypted copy.
  EXPECT_EQ(json["keys"][0]["private_key"], priv);

  // OpenSSH files a host on a port other than 22 under "[address]:port", and the lookup has to use
  // that form.
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd->port());
  auto found = ts::run_stdout({"ssh-keygen", "-F", name, "-f", (f / "known_hosts").string()});
  EXPECT_EQ(found.status, 0) << found.errors;
  EXPECT_NE(found.output.find("ssh-ed25519"), std::string::npos) << found.output;
}

TEST_F(ExportJob, PlainKeysSignInThroughTheExportedConfigAndKnownHostsAlone) {
  auto r = export_with(SecretMode::plain);
  ASSERT_TRUE(r) << r.error().key;
  const fs::path f = r->folder;
  EXPECT_FALSE(keys::private_key_is_encrypted(ts::read_file(f / "keys/deploy")));
  // No -P is given, as a plain key has to load without one.
  auto y = ts::run_stdout({"ssh-keygen", "-y", "-f", (f / "keys/deploy").string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(first_two_fields(y.output), first_two_fields(client.public_line));
  // The IdentityFile lines name paths inside the folder: run from there.
  const std::string cmd = "cd '" + f.string() +
                          "' && ssh -F ssh_config -o BatchMode=yes -o StrictHostKeyChecking=yes"
                          " -o UserKnownHostsFile=known_hosts -o GlobalKnownHostsFile=/dev/null"
                          " -o IdentitiesOnly=yes loop echo signed-in";
  // BatchMode turns every prompt into a failure, and strict checking refuses a host key that is
  // not in the exported known_hosts. The global file is replaced by /dev/null and IdentitiesOnly
  // keeps out other keys an agent may offer, so only the exported files can make this work.
  auto ssh = ts::run_stdout({"sh", "-c", cmd});
  EXPECT_EQ(ssh.status, 0) << ssh.errors << ts::read_file(f / "ssh_config");
  EXPECT_EQ(ssh.output, "signed-in\n");
}

TEST_F(ExportJob, WithoutSecretsNoPrivatePartLeaves) {
  auto r = export_with(SecretMode::withheld);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_FALSE(fs::exists(r->folder / "keys/deploy"));
  EXPECT_TRUE(fs::exists(r->folder / "keys/deploy.pub"));
  const auto json = ts::read_file(r->folder / "korvane-export.json");
  // The raw text is searched rather than the parsed JSON, so the field name may not turn up at any
  // depth.
  EXPECT_EQ(json.find("private_key"), std::string::npos);
  // The match includes the space after the colon, so it depends on the JSON being written in its
  // indented style.
  EXPECT_NE(json.find("\"secrets\": \"omitted\""), std::string::npos);
}

TEST_F(ExportJob, OnlyTheChosenFilesAndNoKeysFolderWithoutKeyFiles) {
  Input in;
  // All four switches are set, so the test does not lean on their defaults.
  in.ssh_config = false;
  in.key_files = false;
  in.json_file = true;
  in.known_hosts = false;
  auto r = export_with(SecretMode::passphrase, "pw", in);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(tree(r->folder), std::set<std::string>{"korvane-export.json"});
  auto json = nlohmann::json::parse(ts::read_file(r->folder / "korvane-export.json"));
  // Turning key files off does not take the keys out of the JSON: the private key is still there,
  // under the passphrase.
  EXPECT_TRUE(keys::private_key_is_encrypted(json["keys"][0]["private_key"].get<std::string>()));
}

// The device's approval audit goes along as "approval-log.json" only with the
// JSON file and only when the audit has something to give; it is read from
// the vault's own folder as its writer keeps it: sealed, or still in the
// clear from an older version.
TEST_F(ExportJob, TheApprovalLogComesOnlyWithTheJsonFileAndAnAudit) {
  const std::string log = "{\"schema\":1,\"entries\":[{\"id\":\"e1\"}]}";
  // Holds the text the callback was given. It stays empty if the callback is never called, which
  // is how the last case shows that nothing was read.
  std::optional<std::string> asked;
  const auto audit = [&](bool has) {
    // The flag is captured by value because the parameter is gone once audit returns. The
    // references reach asked and log, which live as long as the test.
    return [&, has](std::string_view text) -> std::optional<std::string> {
      asked = std::string(text);
      return has ? std::optional(log) : std::nullopt;
    };
  };
  // This text differs from log on purpose: one is what the callback receives, the other what it
  // returns, and so a file holding the stored text would be noticed.
  const std::string stored = "{\"schema\":1,\"entries\":[{\"id\":\"stored\"}]}";
  const struct {
    const char* name;
    bool json_file, has_audit, written, sealed;
  } cases[] = {{"json with a sealed audit", true, true, true, true},
               {"json with an audit in the clear", true, true, true, false},
               {"json without", true, false, false, true},
               {"no json file", false, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the last case would still see the text recorded by an earlier one.
    asked.reset();
    // Both branches write the same file name in the vault folder, so each case replaces the form
    // left by the one before.
    if (c.sealed) {
      ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
        return vault::storage::local_files::write(s, s.dir(), "approval-audit.json", as_bytes(stored));
      }));
    } else {
      ts::write_file(dir / "approval-audit.json", stored);
    }
    Input in;
    in.json_file = c.json_file;
    in.approval_log = audit(c.has_audit);
    auto r = export_with(SecretMode::withheld, {}, in);
    ASSERT_TRUE(r) << r.error().key;
    const auto files = tree(r->folder);
    EXPECT_EQ(files.count("approval-log.json"), c.written ? 1u : 0u);
    // The outcome's own list of files has to agree with what is on disk.
    EXPECT_EQ(std::count(r->files.begin(), r->files.end(), "approval-log.json"), c.written ? 1 : 0);
    if (c.written) {
      EXPECT_EQ(ts::read_file(r->folder / "approval-log.json"), log);
      EXPECT_EQ(mode_of(r->folder / "approval-log.json"), "600");
    }
    if (c.json_file) {
      // This holds for the case without an audit as well: the callback is asked with the stored
      // text, and its nullopt is what keeps the file out.
      EXPECT_EQ(asked, stored);
    } else {
      EXPECT_FALSE(asked) << "the audit was read without the JSON file";
    }
    // The export name is fixed and a taken name is refused, so the next case needs the folder
    // gone.
    fs::remove_all(r->folder);
  }
}

TEST_F(ExportJob, RefusalsWriteNothing) {
  Input none;
  none.ssh_config = none.known_hosts = none.key_files = none.json_file = false;
  auto nothing = export_with(SecretMode::withheld, {}, none);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code, ErrorCode::invalid_input);
  // A passphrase mode without a passphrase.
  auto empty = export_with(SecretMode::passphrase);
  ASSERT_FALSE(empty);
  // This covers both refusals above, since they were given the same output folder.
  EXPECT_TRUE(fs::is_empty(out.path()));
  // A second export never replaces the first and leaves no working folder.
  ASSERT_TRUE(export_with(SecretMode::withheld));
  // The second run asks for plain secrets where the first withheld them. If it had replaced or
  // merged into the first, a private key file would now be in the folder, and the last check would
  // find it.
  auto again = export_with(SecretMode::plain);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::already_exists);
  EXPECT_EQ(tree(out.path()).count("keys/deploy"), 0u);
  for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path().filename(), "korvane-export");
  EXPECT_FALSE(fs::exists(out.path() / "korvane-export/keys/deploy"));
}

// A host imported from an ssh_config keeps its IdentityFile, a key file
// outside the vault: the export names that file for the host (and no
// "IdentityFile none" after it), and ssh signs in with the exported config.
TEST_F(ExportJob, AnImportedHostsOwnKeyFileGoesOutWithItsBlock) {
  // This key is authorised at the server but never added to the vault, so the sign-in below can
  // succeed only through the path kept from the imported config.
  auto own = ts::generate_key(keydir.path(), "id_ed25519");
  sshd->authorize("root", own.public_line);
  const std::string config = "Host web\n  HostName 127.0.0.1\n  Port " + std::to_string(sshd->port()) +
                             "\n  User root\n  IdentityFile " + own.private_key.string() + "\n";
  auto preview = run(hostbook::preview_ssh_config(*book, hostbook::testing::config_text(config), 1700000000400));
  ASSERT_TRUE(preview) << preview.error().key;
  auto imported = run(hostbook::import_ssh_config(*book, *preview, {}));
  ASSERT_TRUE(imported) << imported.error().key;
  ASSERT_EQ(imported->stored.size(), 1u);

  Input in;
  // With key files and JSON off, the folder holds no key that could stand in for the imported one.
  in.key_files = in.json_file = false;
  auto r = export_with(SecretMode::withheld, {}, in);
  ASSERT_TRUE(r) << r.error().key;
  const std::string text = ts::read_file(r->folder / "ssh_config");
  // The text from this host's line to the end of the file is searched, which leaves out blocks
  // written before it. If the host were missing, find would give npos and substr would throw,
  // failing the test.
  const auto block = text.substr(text.find("Host web\n"));
  EXPECT_NE(block.find("IdentityFile \"" + own.private_key.string() + "\""), std::string::npos) << text;
  EXPECT_EQ(block.find("IdentityFile none"), std::string::npos) << text;
  // The IdentityFile is an absolute path here, so no change of folder is needed. The host key
  // comes from the entries stored in SetUp, as the address and port are the same.
  const std::string cmd = "ssh -F '" + (r->folder / "ssh_config").string() +
                          "' -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
                          (r->folder / "known_hosts").string() + "' -o GlobalKnownHostsFile=/dev/null web echo signed-in";
  auto ssh = ts::run_stdout({"sh", "-c", cmd});
  EXPECT_EQ(ssh.status, 0) << ssh.errors << text;
  EXPECT_EQ(ssh.output, "signed-in\n");
}

// What the page shows before a run: the counts, and exactly the key files
// the run then writes (the private ones only with the secrets); a key bound
// to a device is counted, its private part never among the files.
TEST_F(ExportJob, ThePreviewNamesTheKeyFilesTheRunWrites) {
  // An ordinary generated key stands in for one held by a TPM. Only its public half is registered,
  // so the vault has no private part that an export could write.
  auto tpm = ts::generate_key(keydir.path(), "tpm", "ecdsa", "");
  auto blob = keys::parse_public_key_line(tpm.public_line);
  ASSERT_TRUE(blob);
  auto gone = vault::records::hosts::new_host("gone.example", 1);
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) -> vault::VaultResult<void> {
    TRY(vault::inventory::add_hardware_key(s, "office tpm", keys::encode_public_key(blob->key),
                                           vault::records::HardwareBackend::tpm2,
                                           vault::records::ConfirmPolicy::every_use(), "tpm2:1", 1700000000200));
    TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, gone.id, gone); }));
    // The host is first stored and then marked as deleted in a commit of its own, so the preview
    // meets a tombstone for a host that once existed. It must count only "loop".
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) {
      return vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", gone.id, 1700000000300, RecordId::make());
    });
  }));
  auto p = run(export_preview::load(*book));
  ASSERT_TRUE(p) << p.error().key;
  EXPECT_EQ(p->hosts, 1u) << "a deleted host is not counted";
  // The device-bound key is part of this total: deploy and office tpm make 2, and hardware_keys
  // then says that 1 of them is bound.
  EXPECT_EQ(p->keys, 2u);
  EXPECT_EQ(p->hardware_keys, 1u);
  EXPECT_EQ(p->groups + p->tunnels + p->snippets, 0u);
  EXPECT_EQ(p->secret_key_file_names, std::vector<std::string>{"keys/deploy"});

  // Plain mode writes the private files too, so the folder can be compared with both name lists of
  // the preview.
  auto r = export_with(SecretMode::plain);
  ASSERT_TRUE(r) << r.error().key;
  std::set<std::string> written, shown;
  for (const auto& name : tree(out.path() / "korvane-export"))
    if (name.starts_with("keys/")) written.insert(name);
  // The preview keeps files that need the secrets in a list of their own, and a run with secrets
  // writes the union of the two.
  shown.insert(p->key_file_names.begin(), p->key_file_names.end());
  shown.insert(p->secret_key_file_names.begin(), p->secret_key_file_names.end());
  EXPECT_EQ(written, shown);
}


// A security key made on an authenticator and chosen for a host: counted as a
// key with a file of its own (not as a key bound to this computer), named by
// the host's block, its file read back by ssh-keygen as the same key.
TEST_F(ExportJob, ASecurityKeyOfAHostGoesOutAsAKeyFileTheConfigNames) {
  ssh::auth::SoftwareAuthenticator authenticator;
  authenticator.add_device("Soft key");
  auto enrolled = authenticator.enroll(0, keys::KeyType::sk_ed25519, 0x01);
  ASSERT_TRUE(enrolled);
  const std::string public_line = keys::format_public_key_line(enrolled->public_key, "");
  auto fido_host = vault::records::hosts::new_host("fido.example", 1);
  fido_host.name = "fido";
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) -> vault::VaultResult<void> {
    // The record takes the public key, the handle and the flags from the enrolment. The signing
    // key stays with the authenticator; an OpenSSH security key file carries the handle instead.
    vault::security_keys::SecurityKeyInput in;
    in.name = "yubi";
    in.public_key = keys::encode_public_key(enrolled->public_key);
    in.key_handle = SecretBytes(enrolled->key_handle);
    in.flags = enrolled->key_flags;
    auto added = TRY(vault::security_keys::add_security_key(s, in, 1700000000200));
    // The id exists only after the key was added, so the host is completed and stored last. Both
    // happen in one on_vault call.
    fido_host.params.key_ids = std::vector{added.id};
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, fido_host.id, fido_host); });
  }));

  auto p = run(export_preview::load(*book));
  ASSERT_TRUE(p) << p.error().key;
  EXPECT_EQ(p->keys, 2u);
  EXPECT_EQ(p->hardware_keys, 0u) << "a security key is not bound to this computer";
  // The file counts as a secret one even though it holds only a handle, so a run without secrets
  // leaves it out.
  EXPECT_EQ(p->secret_key_file_names, (std::vector<std::string>{"keys/deploy", "keys/yubi"}));

  auto r = export_with(SecretMode::plain);
  ASSERT_TRUE(r) << r.error().key;
  const fs::path f = r->folder;
  const auto config = ts::read_file(f / "ssh_config");
  // Matching the whole block also fixes the order of its lines and shows that nothing stands
  // between them. The path is relative to the export folder.
  EXPECT_NE(config.find("Host fido\n    HostName fido.example\n    IdentityFile \"keys/yubi\"\n    IdentitiesOnly yes\n"),
            std::string::npos)
      << config;
  EXPECT_EQ(config.find("hardware key"), std::string::npos) << config;
  EXPECT_EQ(first_two_fields(ts::read_file(f / "keys/yubi.pub")), first_two_fields(public_line));
  ASSERT_TRUE(fs::exists(f / "keys/yubi"));
  EXPECT_EQ(mode_of(f / "keys/yubi"), "600");
  // The public key is stored in the security key file itself, so ssh-keygen can print it without
  // the authenticator.
  auto y = ts::run_stdout({"ssh-keygen", "-y", "-f", (f / "keys/yubi").string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(first_two_fields(y.output), first_two_fields(public_line));
  // ssh reads the config and takes the key file as a security key's.
  auto g = ts::run_stdout({"ssh", "-G", "-F", (f / "ssh_config").string(), "fido"});
  // With -G ssh prints the settings it would use for the host and exits without connecting, which
  // is enough here as fido.example is not a running server.
  ASSERT_EQ(g.status, 0) << g.errors;
  EXPECT_NE(g.output.find("identityfile keys/yubi\n"), std::string::npos) << g.output;

  // Without the secrets only its public file leaves.
  fs::remove_all(f);
  // The earlier folder was removed first, as a second export would otherwise be refused. The new
  // one gets the same fixed name, so f still points at it.
  r = export_with(SecretMode::withheld);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_FALSE(fs::exists(f / "keys/yubi"));
  EXPECT_TRUE(fs::exists(f / "keys/yubi.pub"));
}

}  // namespace
}  // namespace korvane::core::hostbook::export_job
