// A device's key put on saved hosts and taken off them through the facade,
// against three real sshd (one stopped): one row per host in host order, the
// stopped one's row alone carrying the failure, the files read back.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/keyring/key_actions.h"
#include "core/sync/device_key_list.h"
#include "core/sync/sync_facade.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/hardware_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::core::sync {
namespace {

namespace kts = korvane::testsupport;
using hostbook::testing::run;

// A whole authorized_keys line, its last word being the comment. The first test looks for the
// entire line after adding it, but after the removal for the base64 part alone, so a line left
// behind with another comment would still be noticed.
constexpr const char* kDeviceKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl korvane:laptop";

// One sshd with a home folder and the id of the host record saved for it. `home` is declared
// before `sshd` because members are destroyed in reverse order: the folder has to outlast the
// server that reads its keys from it.
struct Server {
  kts::TempDir home{"korvane-device-keys-home"};
  std::unique_ptr<kts::Sshd> sshd;
  RecordId host;
  std::string keys_file() const { return kts::read_file(home.path() / ".ssh" / "authorized_keys"); }
};

// Three servers and a facade over one book. SetUp moves the vault `s` into the book, so from then
// on tests reach the vault through `book->with_vault`, not through `s`. `keys` is built on the
// book and is declared after it, so the book is released later.
struct DeviceKeys : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::unique_ptr<keyring::KeyActions> keys;
  std::shared_ptr<SyncFacade> facade;
  std::vector<std::unique_ptr<Server>> servers;
  // A fixed id that is not this device's own; the facade refuses to remove the keys of the device
  // it runs on, as the second test checks with `book_device()`. `outcomes` expects this id in
  // every row it is given.
  const RecordId device = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a70");

  void SetUp() override {
    VaultFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // code below would go on and dereference a vault that may not have been made.
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Sshd::available(), "OpenSSH sshd");
    // Has to come before the next line, which moves the vault out of `s`.
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
    keys = std::make_unique<keyring::KeyActions>(*book);
    auto rt = *async::core_runtime();
    // The lambda captures the fixture and hands out its current book. The facade may therefore not
    // work on after the fixture is gone, which is why TearDown stops it.
    facade = std::make_shared<SyncFacade>([this]() -> Result<std::shared_ptr<hostbook::HostBook>> { return book; },
                                          nullptr, rt->executor());
    // The vault's own key signs in to every host.
    auto key = run(keys->create_key(
        keyring::NewKey{"sign-in", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
    ASSERT_TRUE(key) << key.error().key;
    auto line = run(keys->authorized_key_line("box", key->id));
    ASSERT_TRUE(line) << line.error().key;
    for (int i = 0; i < 3; ++i) {
      auto srv = std::make_unique<Server>();
      kts::SshdOptions o;
      o.host_key_types = {"ed25519"};
      // `-d` sets the folder an SFTP session starts in. The login is root, so relative paths would
      // otherwise lead to that account's real home instead of this server's temporary one.
      o.sftp_subsystem = "internal-sftp -d " + srv->home.path().string();
      // The same path that `keys_file()` reads, so the tests see the file this sshd takes its keys
      // from.
      o.authorized_keys_files = {srv->home.path().string() + "/.ssh/authorized_keys"};
      srv->sshd = std::make_unique<kts::Sshd>(o);
      srv->sshd->authorize("root", line->line);
      srv->host = save_host(*srv->sshd, "box" + std::to_string(i), key->id);
      servers.push_back(std::move(srv));
    }
  }
  // The facade is null when SetUp ended early, hence the check. It is stopped before the key
  // actions go, while the book is still there.
  void TearDown() override {
    if (facade) facade->stop();
    keys.reset();
  }
  // Saves a host that signs in with `key` only, and records the server's host key as known, so a
  // connection finds a trusted key without anyone being asked. Problems are reported with EXPECT
  // because a function that returns a value cannot use ASSERT.
  RecordId save_host(const kts::Sshd& sshd, const std::string& name, const RecordId& key) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = name;
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(sshd.port());
    h.params.user = "root";
    h.params.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
    h.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{key});
    auto saved = run(book->save_host(h, std::nullopt, {}, 1700000000000));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().key);
    auto host_line = keys::parse_public_key_line(kts::read_file(sshd.host_public_key("ed25519")));
    EXPECT_TRUE(host_line);
    vault::records::KnownRecord known;
    known.id = RecordId::make();
    known.host_patterns = {"[127.0.0.1]:" + std::to_string(sshd.port())};
    known.key_type = "ssh-ed25519";
    known.public_key = keys::encode_public_key(host_line->key);
    known.source = "manual";
    auto trusted = run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
      auto r = vault::storage::journal::commit(
          st, [&](vault::doc::VaultDoc& vd) { return hostbook::trust::put_record(vd, known.id, known); });
      // The journal reports a vault error while this lambda returns a CodedError result, so the
      // error is converted here.
      if (!r) return fail(CodedError::from_vault(r.error()));
      return {};
    }));
    EXPECT_TRUE(trusted) << (trusted ? "" : trusted.error().key);
    return h.id;
  }
  RecordId book_device() {
    return *run(book->with_vault([](vault::storage::Storage& st) -> vault::VaultResult<RecordId> {
      return st.keys().device_id;
    }));
  }
  // In the order of `servers`, which lets a test compare row i with server i.
  std::vector<RecordId> hosts() const {
    std::vector<RecordId> out;
    for (const auto& s : servers) out.push_back(s->host);
    return out;
  }
  // Each row's outcome, or the failure's key.
  std::vector<std::string> outcomes(const std::vector<KeyOutcomeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      // Checked before the outcome is looked at, so failed rows must name the device too.
      EXPECT_EQ(r.device_id, device.to_string());
      if (!r.outcome) {
        out.push_back("failed");
        // A failed row becomes the word "failed" whatever its cause. Only a refused connection (a
        // stopped server) and invalid input (a bad key line) are expected; another key fails the
        // test here, as the word alone would hide it.
        if (r.outcome.error().key != "core.connection_refused" && r.outcome.error().key != "core.invalid_input")
          ADD_FAILURE() << r.outcome.error().key;
        continue;
      }
      // Indexed by the value of KeyOutcome, so the order must match the enumerators: `removed` is
      // 2 and gives names[2], "removed".
      static const char* names[] = {"added", "already_present", "removed", "not_present"};
      out.push_back(names[static_cast<int>(*r.outcome)]);
    }
    return out;
  }
};

TEST_F(DeviceKeys, OneRowPerHostAndAStoppedHostFailsAlone) {
  // The middle server is the one stopped, so the success of the third row shows that the task goes
  // on past a failure.
  servers[1]->sshd->stop();
  using V = std::vector<std::string>;
  auto put = run(facade->sync_keys_task(kDeviceKey, device, hosts(), true));
  ASSERT_TRUE(put) << put.error().key;
  ASSERT_EQ(put->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*put)[i].host_id, servers[i]->host.to_string());
  EXPECT_EQ(outcomes(*put), (V{"added", "failed", "added"}));
  EXPECT_NE(servers[0]->keys_file().find(kDeviceKey), std::string::npos);
  EXPECT_NE(servers[2]->keys_file().find(kDeviceKey), std::string::npos);
  // The same call once more: a key that is already in the file is reported as such, and the
  // stopped host fails again.
  EXPECT_EQ(outcomes(run(facade->sync_keys_task(kDeviceKey, device, hosts(), true)).value()),
            (V{"already_present", "failed", "already_present"}));

  EXPECT_EQ(outcomes(run(facade->sync_keys_task(kDeviceKey, device, hosts(), false)).value()),
            (V{"removed", "failed", "removed"}));
  EXPECT_EQ(servers[0]->keys_file().find("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"),
            std::string::npos);
  // Taking off a key that is no longer there counts as an outcome, not as a failure.
  EXPECT_EQ(outcomes(run(facade->sync_keys_task(kDeviceKey, device, hosts(), false)).value()),
            (V{"not_present", "failed", "not_present"}));

  EXPECT_TRUE(run(facade->sync_keys_task(kDeviceKey, device, {}, true)).value().empty());
  // A line that is no public key fails in the host's row; the call itself still succeeds.
  EXPECT_EQ(outcomes(run(facade->sync_keys_task("not a key", device, {servers[0]->host}, true)).value()),
            (V{"failed"}));
}

// A removed device's own key comes off every host the vault has it deployed on.
TEST_F(DeviceKeys, ARemovedDevicesKeysComeOffTheHostsTheyAreOn) {
  // Made as an ordinary key first, so that there is a real public line; its record is then
  // rewritten below to belong to the other device.
  auto made = run(keys->create_key(
      keyring::NewKey{"laptop key", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_TRUE(made) << made.error().key;
  auto line = run(keys->authorized_key_line("laptop", made->id));
  ASSERT_TRUE(line);
  // The key is the device's own (a hardware key there), deployed on hosts 0 and 2.
  auto owned = run(book->with_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    // Edits the stored record directly, since the key has to carry the id of a device other than
    // this one. A missing record or a failed write returns an error from the commit, which the
    // check on `owned` reports.
    TRY(vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      auto k = vd.doc.root(vault::doc::roots::keys).child_map(made->id.to_string());
      if (!k || !k->set("kind", "hardware") || !k->set("device_id", device.to_string()))
        return std::unexpected(vault::VaultError::invalid("key"));
      return {};
    }));
    // Host 1 is left out, so a removal that went to every host would show up as an extra row. The
    // deployments are recorded before the key is on any host.
    for (int i : {0, 2})
      TRY(vault::inventory::record_deployment(st, made->id, servers[i]->host, vault::records::DeploymentState::deployed, 1));
    return {};
  }));
  ASSERT_TRUE(owned) << owned.error().key;
  // Put there as this device puts a key of its own on hosts.
  auto put = run(facade->apply_device_keys(made->id.to_string(), {servers[0]->host.to_string(), servers[2]->host.to_string()}));
  ASSERT_TRUE(put) << put.error().key;
  ASSERT_EQ(put->size(), 2u);
  for (const auto& r : *put) {
    // `added` although the vault already lists both hosts as deployed: the outcome follows what
    // the host held, not the record.
    EXPECT_TRUE(r.outcome && *r.outcome == KeyOutcome::added);
    EXPECT_EQ(r.device_id, device.to_string()) << "the device the key belongs to";
  }
  // Three refusals of the whole call, without rows: a key id that is not an id, a host id that is
  // not one, and a well-formed key id the vault does not hold.
  EXPECT_EQ(run(facade->apply_device_keys("nope", {})).error().key, "core.invalid_input");
  EXPECT_EQ(run(facade->apply_device_keys(made->id.to_string(), {"nope"})).error().key, "core.invalid_input");
  EXPECT_EQ(run(facade->apply_device_keys("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a72", {})).error().key, "core.not_found");
  // Cuts the last word, the comment, and keeps the key type and base64, so the search does not
  // depend on the comment the facade wrote.
  const std::string body = line->line.substr(0, line->line.rfind(' '));
  // Without this the searches after the removal would also pass if the key had never been there.
  ASSERT_NE(servers[0]->keys_file().find(body), std::string::npos);

  auto rows = run(facade->remove_device_keys(device.to_string()));
  ASSERT_TRUE(rows) << rows.error().key;
  EXPECT_EQ(outcomes(*rows), (std::vector<std::string>{"removed", "removed"}));
  EXPECT_EQ((*rows)[1].host_id, servers[2]->host.to_string());
  EXPECT_EQ(servers[0]->keys_file().find(body), std::string::npos);
  EXPECT_EQ(servers[2]->keys_file().find(body), std::string::npos);

  EXPECT_EQ(run(facade->remove_device_keys(book_device().to_string())).error().key, "core.invalid_input");
  EXPECT_EQ(run(facade->remove_device_keys("nope")).error().key, "core.invalid_input");
  // A device without keys: nothing to do.
  EXPECT_TRUE(run(facade->remove_device_keys("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a71")).value().empty());
}

}  // namespace
}  // namespace korvane::core::sync

namespace korvane::core::sync {
namespace {

// This device's own key, named by two hosts beside the key they sign in
// with: listed with both hosts until it is put there; "Install" puts it on
// the one that answers, which then no longer lacks it, while the stopped one
// stays listed. A key that is no longer usable is not listed at all.
TEST_F(DeviceKeys, ADevicesKeyMissingOnHostsIsListedUntilItIsPutThere) {
  auto sign_in = run(keys->key_rows(false));
  // Only the key from SetUp exists at this point, so the single row must be the sign-in key. This
  // has to run before another key is made.
  ASSERT_TRUE(sign_in && sign_in->size() == 1u);
  const RecordId sign_in_key = sign_in->front().id;
  // A key of this computer's hardware: its P-256 point from a key made for it, the private half elsewhere.
  auto point = run(keys->create_key(
      keyring::NewKey{"point", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ecdsa_p256, 0, ""}, 1));
  ASSERT_TRUE(point) << point.error().key;
  // Only the public point is needed from here on. With the software key gone, the hardware key
  // added next is the only one holding that point.
  ASSERT_TRUE(run(keys->remove_key(point->id, 2)));
  const RecordId own = book_device();
  auto owned = run(book->with_vault([&](vault::storage::Storage& st) {
    return vault::inventory::add_hardware_key(st, "desk key", point->public_key, vault::records::HardwareBackend::tpm2,
                                              vault::records::ConfirmPolicy::device_unlock(),
                                              "tpm2:" + RecordId::make().to_string(), 3);
  }));
  ASSERT_TRUE(owned) << owned.error().key;
  // Pairs the hardware key's id with the fingerprint of the removed key. Both have the same public
  // key, so the list must show the same fingerprint.
  struct {
    RecordId id;
    std::string fingerprint;
  } made_key{*owned, point->fingerprint};
  auto* made = &made_key;
  EXPECT_TRUE(run(missing_device_keys(*book)).value().empty()) << "no host names the key yet";
  std::vector<RecordId> named;
  for (int i : {0, 1}) {
    auto stored = run(book->with_vault([&](vault::storage::Storage& st) {
      return vault::doc::get<vault::records::Host>(st.vdoc(), servers[std::size_t(i)]->host);
    }));
    // Two checks: the read went through, and the host was found.
    ASSERT_TRUE(stored && *stored);
    vault::records::Host h = **stored;
    // The sign-in key stays in the selection, since the facade still needs it to reach the host
    // and put the new key there.
    h.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{sign_in_key, made->id});
    auto saved = run(book->save_host(h, **stored, {}, 1700000000001));
    ASSERT_TRUE(saved && saved->applied);
    named.push_back(h.id);
  }
  // The list gives an entry's hosts in id order, which need not be the order of the servers. That
  // is also why either name is accepted for the first host below.
  std::sort(named.begin(), named.end());

  auto listed = run(missing_device_keys(*book));
  ASSERT_TRUE(listed) << listed.error().key;
  ASSERT_EQ(listed->size(), 1u);
  const auto& entry = listed->front();
  EXPECT_EQ(entry.key_id, made->id.to_string());
  EXPECT_EQ(entry.device_id, own.to_string());
  EXPECT_EQ(entry.fingerprint, made->fingerprint);
  ASSERT_EQ(entry.hosts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(entry.hosts[i].first, named[i].to_string());
  EXPECT_TRUE(entry.hosts[0].second == "box0" || entry.hosts[0].second == "box1") << entry.hosts[0].second;

  servers[1]->sshd->stop();
  std::vector<std::string> ids;
  for (const auto& [id, name] : entry.hosts) ids.push_back(id);
  auto put = run(facade->apply_device_keys(entry.key_id, ids));
  ASSERT_TRUE(put) << put.error().key;
  ASSERT_EQ(put->size(), 2u);
  for (const auto& r : *put) {
    EXPECT_EQ(r.device_id, own.to_string());
    // Both sides are compared as booleans: for box0 true == true, for box1 false == false. A
    // success on the stopped host fails the test just as a failure on the running one does.
    EXPECT_EQ(bool(r.outcome), r.host_id == servers[0]->host.to_string()) << r.host_id << " " << (r.outcome ? "" : r.outcome.error().key);
  }
  auto line = run(keys->public_line(made->id));
  ASSERT_TRUE(line);
  EXPECT_NE(servers[0]->keys_file().find(line->substr(0, line->rfind(' '))), std::string::npos);
  auto after = run(missing_device_keys(*book));
  ASSERT_TRUE(after && after->size() == 1u);
  ASSERT_EQ(after->front().hosts.size(), 1u);
  EXPECT_EQ(after->front().hosts[0].first, servers[1]->host.to_string()) << "the stopped host still lacks it";

  // No longer usable: nothing to install.
  auto retired = run(book->with_vault([&](vault::storage::Storage& st) {
    // box1 still lacks the key at this point, so the empty list that follows comes from the key's
    // state and not from its having reached every host.
    return vault::inventory::invalidate_hardware_key(st, made->id, 4);
  }));
  ASSERT_TRUE(retired) << retired.error().key;
  EXPECT_TRUE(run(missing_device_keys(*book)).value().empty());
}

}  // namespace
}  // namespace korvane::core::sync
