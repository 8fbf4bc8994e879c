// Where a key is deployed and which hosts concern it, as the sync settings
// and the device line read them.
#include "common/crypto/base64.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_replacement.h"
#include "vault/records/host_rules.h"
#include "vault/records/key_records.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using vault::records::DeploymentState;
using vault::records::KeyDeployment;
using Ids = std::vector<RecordId>;

// Puts keys, hosts and deployment entries into a vault and checks what the book's
// deployments_of_key and replacement_overview read back from them. Hosts and ordinary deployments
// go in through the book, while keys, certificates, devices and irregular entries are committed
// straight to the vault document. Both ways reach the same vault, so a test can lay down state
// directly and then ask the book about it. SetUp stores one public-only key that the tests share,
// and each test adds the rest before it reads.
struct KeyHosts : BookFixture {
  RecordId key = RecordId::make();

  void SetUp() override {
    BookFixture::SetUp();
    if (HasFatalFailure()) return;
    vault::records::SoftwareKey k;
    k.id = key;
    k.created_at = k.updated_at = 1;
    k.name = "laptop";
    k.kind = vault::records::SoftwareKeyKind::software_public;
    k.algorithm = "ssh-ed25519";
    auto blob = crypto::base64_decode("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
    ASSERT_TRUE(blob);
    k.public_key.assign(blob->begin(), blob->end());
    k.confirm_policy = vault::records::ConfirmPolicy::device_unlock();
    ASSERT_TRUE(commit([&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, k.id, k); }));
  }
  // The step writes into the VaultDoc it is given, and journal::commit reports whether that
  // succeeded. Its vault error is turned into a CodedError here, so callers get the same error
  // type as from the book.
  template <class Step>
  Result<void> commit(Step step) {
    return on_vault([&](vault::storage::Storage& s) -> Result<void> {
      auto r = vault::storage::journal::commit(s, step);
      if (!r) return fail(CodedError::from_vault(r.error()));
      return {};
    });
  }
  RecordId host(const std::string& address, std::optional<Ids> keys,
                std::optional<std::vector<vault::records::AuthMethod>> order = std::nullopt) {
    auto h = vault::records::hosts::new_host(address, 1);
    // Without keys the selection stays unset, which is not the same as an empty list: that would
    // be a selection that names no key.
    if (keys) h.params.key_ids = vault::records::KeySelection(*keys);
    h.params.auth_order = std::move(order);
    EXPECT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
    return h.id;
  }
  // A failed ASSERT leaves only this helper, so the test itself goes on with the deployment
  // missing.
  void deploy(const RecordId& k, const RecordId& h, DeploymentState state = DeploymentState::deployed) {
    ASSERT_TRUE(run(book->record_deployment(k, h, state)));
  }
  // The ids keep the order in which the book returns them, so callers can check the order too.
  Ids hosts_of_key() {
    auto rows = run(book->deployments_of_key(key));
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().key);
    Ids out;
    if (rows)
      for (const auto& [h, d] : *rows) out.push_back(h);
    return out;
  }
};

TEST_F(KeyHosts, OnlyReadableLiveEntriesOfTheKeyAreListed) {
  EXPECT_EQ(hosts_of_key(), Ids{}) << "a key deployed nowhere";
  const auto a = host("a.example", std::nullopt), b = host("b.example", std::nullopt);
  // This host is deployed to like the others and deleted further down, so its entry exists before
  // the tombstone does.
  const auto gone = host("c.example", std::nullopt);
  deploy(key, a);
  deploy(key, b, DeploymentState::removed);
  deploy(key, gone);
  deploy(RecordId::make(), a);  // another key's
  const auto device_id = device;
  // These entries go straight into the document, as record_deployment takes two ids and could not
  // form the malformed keys below. TRY ends the step at the first failure.
  ASSERT_TRUE(commit([&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    KeyDeployment d;
    d.state = DeploymentState::deployed;
    d.by_device = device_id;
    // Keys that do not split into two ids are passed over.
    TRY(vault::doc::put_deployment(vd, key.to_string(), d));
    // This one has the separator but no id after it, where the entry above has no second part at
    // all.
    TRY(vault::doc::put_deployment(vd, key.to_string() + ":not-an-id", d));
    // A deleted host's entry stays in the document but is not live.
    return vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", gone, 5, device_id);
  }));
  // b belongs in the list although its deployment is in state removed: the state is reported with
  // the entry and does not hide it. Sorting makes the expected order that of the ids, whichever
  // host was made first.
  Ids want{a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hosts_of_key(), want);
  auto rows = run(book->deployments_of_key(key));
  ASSERT_TRUE(rows);
  for (const auto& [h, d] : *rows) EXPECT_EQ(d.state, h == a ? DeploymentState::deployed : DeploymentState::removed);

  // A closed vault has to give an error and not an empty list, which would read as a key deployed
  // nowhere. The storage stays closed afterwards, so this check comes last.
  ASSERT_TRUE(on_vault([](vault::storage::Storage& s) -> vault::VaultResult<void> {
    s.set_closed(true);
    return {};
  }));
  EXPECT_EQ(run(book->deployments_of_key(key)).error().key, "core.local_io");
}

// The plan is started on the storage first and then read through the book, so the overview has to
// join the plan with the certificate and the deployment stored for the same key.
TEST_F(KeyHosts, TheReplacementOverviewOfADepartedDevice) {
  // A key the departed device could read, with a certificate and a host it is on.
  vault::records::SoftwareKey k;
  k.id = RecordId::make();
  k.created_at = k.updated_at = 1;
  k.name = "readable";
  // The fixture's key is in the vault as well, but as software_public. The plan started below has
  // one row, for this key alone.
  k.kind = vault::records::SoftwareKeyKind::software;
  k.algorithm = "ssh-ed25519";
  auto blob = crypto::base64_decode("AAAAC3NzaC1lZDI1NTE5AAAAIBz3m8Zf8Wf6lJ3LeGvx1tMAS8m0V7UDAcJc0gNp7mFR");
  ASSERT_TRUE(blob);
  k.public_key.assign(blob->begin(), blob->end());
  k.confirm_policy = vault::records::ConfirmPolicy::device_unlock();
  vault::records::Certificate cert;
  cert.id = RecordId::make();
  cert.created_at = cert.updated_at = 1;
  cert.name = "issued";
  cert.key_id = k.id;
  // Three arbitrary bytes are enough, since the certificate is tied to its key by key_id and only
  // its id is checked later.
  cert.certificate = {1, 2, 3};
  const RecordId departed = RecordId::make();
  ASSERT_TRUE(commit([&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    TRY(vault::doc::put(vd, k.id, k));
    TRY(vault::doc::put(vd, cert.id, cert));
    // The device entry is written by hand, with a removed_at that marks it as departed. If the map
    // or either value cannot be set, the step returns an error and the commit is not taken as
    // done.
    auto m = vd.doc.root("devices").child_map(departed.to_string());
    if (!m || !m->set("name", std::string("old phone")) || !m->set("removed_at", std::int64_t{5}))
      return std::unexpected(vault::VaultError::invalid("devices"));
    return {};
  }));
  const auto h = host("a.example", Ids{k.id});
  deploy(k.id, h);
  // This creates the plan that the overview reads. Its rows are kept so that the replacement id
  // shown by the book can be compared with the one assigned here.
  auto started = on_vault([&](vault::storage::Storage& st) -> Result<std::vector<vault::inventory::ReplacementRow>> {
    auto r = vault::inventory::start_for_device(st, departed);
    if (!r) return fail(CodedError::from_vault(r.error()));
    return std::move(*r);
  });
  ASSERT_TRUE(started) << started.error().key;
  ASSERT_EQ(started->size(), 1u);

  auto rows = run(book->replacement_overview(departed.to_string()));
  ASSERT_TRUE(rows) << rows.error().key;
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = rows->front();
  EXPECT_EQ(row.old_key, k.id.to_string());
  EXPECT_EQ(row.replacement, started->front().replacement.to_string());
  // The plan has only been started, so its row is still open.
  EXPECT_FALSE(row.done);
  ASSERT_EQ(row.certificates.size(), 1u);
  EXPECT_EQ(row.certificates[0].id, cert.id);
  ASSERT_EQ(row.deployments.size(), 1u);
  EXPECT_EQ(row.deployments[0].first, h);

  // A well-formed id that no plan belongs to is a valid question with an empty answer, unlike the
  // malformed ids below.
  auto nothing = run(book->replacement_overview(RecordId::make().to_string()));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty()) << "a device without a plan has no rows";
  // The last text has the shape of a UUID but uses upper-case hex digits, and it is refused like
  // the other two.
  for (const char* bad : {"", "not an id", "0189A5D0-AC96-7A3C-8B2E-0C1D2E3F4A5B"})
    EXPECT_EQ(run(book->replacement_overview(bad)).error().key, "core.invalid_input") << bad;
}

}  // namespace
}  // namespace korvane::core::hostbook
