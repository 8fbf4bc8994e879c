// A vault key put on a saved host over a fresh dial of its route and taken
// off again, against real sshd: one server with internal-sftp, one without
// any SFTP (the scripts). sshd reads the account's authorized_keys in the
// test's folder, so its log and OpenSSH's client judge what the file does.
#include <sys/stat.h>

#include <cstddef>  // before asio

#include <filesystem>

#include "core/hostbook/record_texts.h"
#include "core/hostbook/tests/trusted_sshd.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/connect/connection_trial.h"
#include "core/keyring/deployment.h"
#include "core/keyring/key_replace.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/hardware_keys.h"

namespace korvane::core::keyring::testing {
namespace {
namespace fs = std::filesystem;
using vault::records::ConfirmPolicy;
using vault::records::DeploymentState;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

enum class Road : std::uint8_t { sftp, scripts, broken_sftp, file_not_read };

struct Server {
  kts::TempDir home{"korvane-deploy-home"};
  std::unique_ptr<kts::Sshd> sshd;
  RecordId host;

  explicit Server(Road road) {
    kts::SshdOptions o;
    o.password_user = false;
    o.host_key_types = {"ed25519"};
    if (road != Road::file_not_read) o.authorized_keys_files = {file().string()};
    if (road == Road::sftp || road == Road::file_not_read) o.sftp_subsystem = "internal-sftp -d " + home.path().string();
    if (road == Road::scripts) o.sftp_subsystem = "";
    // A subsystem that starts and dies at once: not a refusal, so no scripts.
    if (road == Road::broken_sftp) o.sftp_subsystem = "/bin/false";
    sshd = std::make_unique<kts::Sshd>(o);
    // Root's shells start in the sshd's "home": the scripts write where sshd reads.
    fs::remove(sshd->dir() / "home");
    fs::create_directory_symlink(home.path(), sshd->dir() / "home");
  }
  fs::path file() const { return home.path() / ".ssh/authorized_keys"; }
  std::string text() const { return fs::exists(file()) ? kts::read_file(file()) : std::string(); }
};

struct Deploy : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::unique_ptr<KeyActions> keys;
  KeyRow admin;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Sshd::available(), "OpenSSH sshd");
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
    keys = std::make_unique<KeyActions>(*book);
    admin = new_key("admin");
  }
  void TearDown() override {
    keys.reset();
    book.reset();
  }
  KeyRow new_key(const std::string& name) {
    auto row = run(keys->create_key(NewKey{name, ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
    EXPECT_TRUE(row) << (row ? "" : row.error().key);
    return row ? std::move(*row) : KeyRow{};
  }
  // The saved host signs in with the admin key, which sshd knows from its own folder.
  void save_host(Server& srv) {
    auto line = run(keys->authorized_key_line("admin", admin.id));
    ASSERT_TRUE(line);
    srv.sshd->authorize("root", line->line);
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = "box";
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(srv.sshd->port());
    h.params.user = "root";
    h.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{admin.id});
    ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1700000000000)));
    ASSERT_TRUE(hostbook::testing::trust_sshd_host_key(*book, *srv.sshd));
    srv.host = h.id;
  }
  std::optional<DeploymentState> entry(const RecordId& key, const RecordId& host) {
    auto rows = run(book->with_vault([key](vault::storage::Storage& st) -> Result<std::vector<std::pair<RecordId, vault::records::KeyDeployment>>> {
      auto r = vault::inventory::deployments_for_key(st, key);
      if (!r) return fail(CodedError::from_vault(r.error()));
      return std::move(*r);
    }));
    EXPECT_TRUE(rows);
    if (!rows) return std::nullopt;
    for (const auto& [h, d] : *rows)
      if (h == host) return d.state;
    return std::nullopt;
  }
  Result<Deployed> deploy(Server& srv, const KeyRow& key, std::optional<ExpectedKey> expected = std::nullopt) {
    auto server = dialled_key_server(book, srv.host, Cancel{});
    return run(deploy_key(book, *server, DeployRequest{key.id, "laptop", std::move(expected)}, Cancel{}));
  }
  Result<RemoveOutcome> undeploy(Server& srv, const RecordId& key) {
    auto server = dialled_key_server(book, srv.host, Cancel{});
    return run(undeploy_key(book, *server, key, std::nullopt));
  }
  static ExpectedKey shown(const KeyRow& key) { return ExpectedKey{key.public_key, key.name}; }
};

TEST_F(Deploy, OverAFreshDialTheKeyGoesOnSignsInAndComesOffAgain) {
  for (Road road : {Road::sftp, Road::scripts}) {
    SCOPED_TRACE(road == Road::sftp ? "internal-sftp" : "no SFTP: the scripts");
    Server srv(road);
    save_host(srv);
    // What the account already trusts stays, and the file ends private.
    const std::string kept = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl other\n";
    fs::create_directories(srv.file().parent_path());
    kts::write_file(srv.file(), kept);
    fs::permissions(srv.file(), fs::perms(0644));
    auto key = new_key("laptop key");
    const auto before = srv.sshd->log().size();
    auto r = deploy(srv, key, shown(key));
    ASSERT_TRUE(r) << r.error().key << "\n" << srv.sshd->log().substr(before);
    EXPECT_EQ(r->installed, InstallOutcome::installed);
    ASSERT_TRUE(r->signed_in) << r->signed_in.error().key;
    const auto log = srv.sshd->log_once(before, key.fingerprint);
    EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
    EXPECT_NE(log.find(key.fingerprint), std::string::npos) << log;
    EXPECT_TRUE(srv.text().starts_with(kept)) << srv.text();
    EXPECT_LE(mode_of(srv.file()) & 0777, 0600u);
    EXPECT_EQ(entry(key.id, srv.host), DeploymentState::deployed);

    auto again = deploy(srv, key);
    ASSERT_TRUE(again) << again.error().key;
    EXPECT_EQ(again->installed, InstallOutcome::already_present);

    auto off = undeploy(srv, key.id);
    ASSERT_TRUE(off) << off.error().key;
    EXPECT_EQ(*off, RemoveOutcome::removed);
    EXPECT_EQ(srv.text(), kept);
    EXPECT_EQ(entry(key.id, srv.host), DeploymentState::removed);
    auto none = undeploy(srv, key.id);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, RemoveOutcome::absent);
  }
}

// The lookup the deployment's check reads the key's name and fingerprint with.
TEST(RecordTexts, TheFirstRecordWithTheIdGivesItsTwoTexts) {
  struct Row {
    RecordId id;
    std::string name;
    std::string fingerprint;
  };
  const RecordId a = RecordId::make(), b = RecordId::make(), absent = RecordId::make();
  const std::vector<Row> rows{{a, "laptop", "SHA256:aaa"}, {b, "", "SHA256:bbb"}, {a, "later", "SHA256:ccc"}};
  struct Case {
    const char* what;
    std::vector<Row> rows;
    RecordId id;
    bool found;
    std::string name, fingerprint;
  };
  const Case cases[] = {
      {"an empty list", {}, a, false, "before", "before too"},
      {"no record with the id", rows, absent, false, "before", "before too"},
      {"the first of two with the id", rows, a, true, "laptop", "SHA256:aaa"},
      {"an empty text replaces what was there", rows, b, true, "", "SHA256:bbb"},
  };
  for (const auto& c : cases) {
    std::string name = "before", fingerprint = "before too";
    EXPECT_EQ(hostbook::copy_record_texts(c.id, std::span<const Row>(c.rows), &Row::name, &Row::fingerprint, name,
                                          fingerprint),
              c.found)
        << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(fingerprint, c.fingerprint) << c.what;
  }
}

// Nothing reaches the server when the request no longer matches the vault,
// and a subsystem that fails is a failure, not a reason to run scripts.
TEST_F(Deploy, WhatIsRefusedLeavesTheServerUntouched) {
  Server srv(Road::sftp);
  save_host(srv);
  auto key = new_key("laptop key");
  auto stale = shown(key);
  stale.name = "renamed since";
  auto r = deploy(srv, key, stale);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  auto other = shown(new_key("another"));
  other.name = key.name;
  r = deploy(srv, key, other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  auto gone = undeploy(srv, RecordId::make());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
  EXPECT_FALSE(fs::exists(srv.file()));
  EXPECT_EQ(entry(key.id, srv.host), std::nullopt);

  // A key of this computer's TPM that can never sign again (the TPM was
  // cleared): not put on the server at all.
  kts::TempDir keydir("korvane-deploy-tpm");
  auto tpm = kts::generate_key(keydir.path(), "tpm", "ecdsa", "");
  auto tpm_pub = keys::parse_public_key_line(tpm.public_line);
  ASSERT_TRUE(tpm_pub);
  auto tpm_id = run(book->with_vault([&](vault::storage::Storage& st) -> Result<RecordId> {
    auto id = vault::inventory::add_hardware_key(st, "office tpm", keys::encode_public_key(tpm_pub->key),
                                                 vault::records::HardwareBackend::tpm2, ConfirmPolicy::every_use(),
                                                 "tpm2:1", 1700000000200);
    if (!id) return fail(CodedError::from_vault(id.error()));
    auto gone = vault::inventory::invalidate_hardware_key(st, *id, 1700000000300);
    if (!gone) return fail(CodedError::from_vault(gone.error()));
    return *id;
  }));
  ASSERT_TRUE(tpm_id) << tpm_id.error().key;
  auto server = dialled_key_server(book, srv.host, Cancel{});
  auto unusable = run(deploy_key(book, *server, DeployRequest{*tpm_id, "laptop", std::nullopt}, Cancel{}));
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().code, ErrorCode::key_invalidated);
  EXPECT_FALSE(fs::exists(srv.file())) << srv.text();
  EXPECT_EQ(entry(*tpm_id, srv.host), std::nullopt);

  Server broken(Road::broken_sftp);
  save_host(broken);
  r = deploy(broken, key);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().code, ErrorCode::unsupported);
  EXPECT_FALSE(fs::exists(broken.file()));
  EXPECT_EQ(entry(key.id, broken.host), std::nullopt);
}

// The file was written, but sshd reads another one: the key does not sign in,
// and the vault does not call it deployed.
TEST_F(Deploy, AKeyTheServerStillRefusesIsNotRecordedAsDeployed) {
  Server srv(Road::file_not_read);
  save_host(srv);
  auto key = new_key("laptop key");
  auto r = deploy(srv, key);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->installed, InstallOutcome::installed);
  ASSERT_FALSE(r->signed_in);
  EXPECT_EQ(r->signed_in.error().code, ErrorCode::auth_failed);
  EXPECT_NE(srv.text().find(key.public_line.substr(0, 60)), std::string::npos);
  EXPECT_EQ(entry(key.id, srv.host), DeploymentState::unknown);
}

// A key the hosts sign in with alone is replaced on both: the new key goes on
// over each host's own dial (which still signs in with the old one), the old
// key's lines come off, the hosts' key lists name the new key, and the old
// key leaves the vault. OpenSSH with the old key's file is refused after.
TEST_F(Deploy, AKeyIsReplacedOnEveryHostItIsDeployedOn) {
  kts::TempDir files{"korvane-replace-files"};
  auto file = kts::generate_key(files.path(), "old");
  auto imported = run(keys->import_key(
      KeyImport{"work key", ConfirmPolicy::device_unlock(), SecretString(kts::read_file(file.private_key))}, nullptr, 1));
  ASSERT_TRUE(imported) << imported.error().key;
  Server a(Road::sftp), b(Road::scripts);
  for (Server* srv : {&a, &b}) {
    save_host(*srv);
    auto put = deploy(*srv, *imported);
    ASSERT_TRUE(put && put->signed_in) << (put ? put->signed_in.error().key : put.error().key);
    // From here on the host signs in with the old key alone.
    kts::write_file(srv->sshd->dir() / "authorized_keys/root", "");
    auto h = run(book->with_vault([id = srv->host](vault::storage::Storage& st) -> Result<vault::records::Host> {
      auto r = vault::doc::get<vault::records::Host>(st.vdoc(), id);
      if (!r || !*r) return fail_core(ErrorCode::not_found);
      return **r;
    }));
    ASSERT_TRUE(h);
    const auto loaded = *h;
    h->params.key_ids = vault::records::KeySelection(std::vector<RecordId>{imported->id});
    auto saved = run(book->save_host(*h, loaded, {}, 1700000000001));
    ASSERT_TRUE(saved && saved->applied);
  }
  const auto log_a = a.sshd->log().size(), log_b = b.sshd->log().size();

  auto r = run(replace_key_everywhere(book, nullptr, imported->id, "laptop", {}, Cancel{}));
  ASSERT_TRUE(r) << r.error().key << "\n" << a.sshd->log().substr(log_a) << b.sshd->log().substr(log_b);
  ASSERT_EQ(r->hosts.size(), 2u);
  // Each install of the new key was checked with a sign-in of it alone, during the run.
  for (const auto& on : r->hosts) EXPECT_EQ(on.checked, SignInCheck::accepted);
  EXPECT_NE(a.sshd->log().substr(log_a).find("Accepted publickey for root from"), std::string::npos);
  EXPECT_NE(a.sshd->log().substr(log_a).find(r->fingerprint), std::string::npos) << a.sshd->log().substr(log_a);
  EXPECT_NE(b.sshd->log().substr(log_b).find(r->fingerprint), std::string::npos) << b.sshd->log().substr(log_b);
  const std::string old_blob = KeyringFixture::key_part(file.public_line).substr(12);
  for (Server* srv : {&a, &b}) {
    EXPECT_EQ(srv->text().find(old_blob), std::string::npos) << srv->text();
    EXPECT_EQ(entry(r->new_key, srv->host), DeploymentState::deployed);
    EXPECT_NE(kts::run_stdout(srv->sshd->ssh_command("root", file.private_key, {"echo", "in"})).status, 0);
    auto h = run(book->with_vault([id = srv->host](vault::storage::Storage& st) -> Result<vault::records::Host> {
      auto got = vault::doc::get<vault::records::Host>(st.vdoc(), id);
      if (!got || !*got) return fail_core(ErrorCode::not_found);
      return **got;
    }));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->params.key_ids, vault::records::KeySelection(std::vector<RecordId>{r->new_key}));
    // The saved host now signs in, and only the new key can have done it.
    const auto before = srv->sshd->log().size();
    auto in = run(connect::test_connection(book, nullptr, *h, Cancel{}));
    ASSERT_TRUE(in) << in.error().key << srv->sshd->log().substr(before);
    EXPECT_NE(srv->sshd->log_once(before, r->fingerprint).find(r->fingerprint), std::string::npos);
  }
  auto gone = run(book->with_vault([id = imported->id](vault::storage::Storage& st) -> Result<bool> {
    auto k = vault::inventory::read_key(st, id);
    if (!k) return fail(CodedError::from_vault(k.error()));
    return k->has_value();
  }));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone) << "the old key left the vault";
}

// A host whose sshd will not take the new key (it reads keys from its own
// folder only): the run ends saying the server refused it, after the
// installs, and nothing of the old key is taken off anywhere.
TEST_F(Deploy, AServerThatRefusesTheNewKeyKeepsTheOldOneEverywhere) {
  kts::TempDir files{"korvane-replace-refused"};
  auto file = kts::generate_key(files.path(), "old");
  auto imported = run(keys->import_key(
      KeyImport{"work key", ConfirmPolicy::device_unlock(), SecretString(kts::read_file(file.private_key))}, nullptr, 1));
  ASSERT_TRUE(imported) << imported.error().key;
  Server a(Road::sftp), b(Road::file_not_read);
  for (Server* srv : {&a, &b}) {
    save_host(*srv);
    // The old key where each sshd reads it, recorded as deployed.
    auto line = run(keys->authorized_key_line("laptop", imported->id));
    ASSERT_TRUE(line);
    srv->sshd->authorize("root", line->line);
    ASSERT_TRUE(run(record_installed(*book, imported->id, srv->host, 1700000000000)));
  }
  std::vector<ReplaceStep> steps;
  auto r = run(replace_key_everywhere(book, nullptr, imported->id, "laptop", {}, Cancel{},
                                      [&](const ReplaceStep& s) { steps.push_back(s); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::auth_failed) << r.error().key;
  std::vector<std::pair<RecordId, SignInCheck>> checked;
  for (const auto& s : steps) {
    EXPECT_NE(s.kind, ReplaceStep::Kind::removing) << "nothing is removed";
    if (s.kind == ReplaceStep::Kind::installed) checked.emplace_back(s.host, s.checked);
  }
  EXPECT_EQ(checked, (std::vector<std::pair<RecordId, SignInCheck>>{{a.host, SignInCheck::accepted},
                                                                    {b.host, SignInCheck::refused}}));
  // The old key still signs in on both, and stays in the vault.
  for (Server* srv : {&a, &b})
    EXPECT_EQ(kts::run_stdout(srv->sshd->ssh_command("root", file.private_key, {"echo", "in"})).status, 0);
  EXPECT_EQ(entry(imported->id, a.host), DeploymentState::deployed);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
