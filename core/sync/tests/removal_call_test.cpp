// The sync page's removal call: a removal that fails runs nothing after it;
// the follow-up files the departed device's readable keys once and shows
// where each still is.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/keyring/key_actions.h"
#include "core/sync/removal_call.h"
#include "vault/records/host_rules.h"
#include "vault/inventory/key_replacement.h"

namespace korvane::core::sync {
namespace {

using hostbook::testing::run;

struct RemovalCall : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::shared_ptr<SyncFacade> facade;
  RecordId departed = RecordId::make(), member = RecordId::make();

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    for (auto [id, removed] : {std::pair{departed, true}, std::pair{member, false}}) {
      ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        auto m = vd.doc.root("devices").child_map(id.to_string());
        if (!m || !m->set("name", std::string("phone"))) return std::unexpected(vault::VaultError::invalid("devices"));
        if (removed && !m->set("removed_at", std::int64_t{5})) return std::unexpected(vault::VaultError::invalid("devices"));
        return {};
      }));
    }
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
    auto rt = *async::core_runtime();
    facade = std::make_shared<SyncFacade>([this]() -> Result<std::shared_ptr<hostbook::HostBook>> { return book; },
                                          nullptr, rt->executor());
  }
  void TearDown() override {
    if (facade) facade->stop();
  }
  vault::inventory::KeyReplacement plan() {
    auto p = run(book->with_vault([](vault::storage::Storage& st) { return vault::inventory::load_replacement(st); }));
    EXPECT_TRUE(p);
    return p ? *p : vault::inventory::KeyReplacement{};
  }
};

TEST_F(RemovalCall, AFailedRemovalRunsNeitherTheKeysNorTheFollowUp) {
  keyring::KeyActions keys(*book);
  ASSERT_TRUE(run(keys.create_key({"laptop", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1)));
  for (const std::string& id : {departed.to_string(), std::string("not an id")}) {
    auto r = run(remove_device_call(*facade, book, RemoveDeviceRequest{id, true, true}));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().key, id == "not an id" ? "core.invalid_input" : "sync.not_configured");
  }
  EXPECT_EQ(plan(), vault::inventory::KeyReplacement{}) << "no follow-up ran";
}

TEST_F(RemovalCall, TheFollowUpFilesTheReadableKeysOnceAndShowsThem) {
  keyring::KeyActions keys(*book);
  auto key = run(keys.create_key({"laptop", vault::records::ConfirmPolicy::device_unlock(), keyring::NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_TRUE(key) << key.error().key;
  auto host = vault::records::hosts::new_host("a.example", 1);
  ASSERT_TRUE(run(book->save_host(host, {}, 1)));
  ASSERT_TRUE(run(book->record_deployment(key->id, host.id, vault::records::DeploymentState::deployed)));

  auto rows = run(plan_device_key_replacement(*book, departed.to_string()));
  ASSERT_TRUE(rows) << rows.error().key;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().old_key, key->id.to_string());
  EXPECT_FALSE(rows->front().done);
  ASSERT_EQ(rows->front().deployments.size(), 1u);
  EXPECT_EQ(rows->front().deployments[0].first, host.id);
  const auto filed = plan();
  auto again = run(plan_device_key_replacement(*book, departed.to_string()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().replacement, rows->front().replacement) << "the same replacement id";
  EXPECT_EQ(plan(), filed);

  // A device still in the vault is no departed device.
  auto still = run(plan_device_key_replacement(*book, member.to_string()));
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().code, ErrorCode::invalid_input);
}

}  // namespace
}  // namespace korvane::core::sync
