/*
 * Checks the list of keys drawn from a vault, the certificates that go with them at a given time,
 * and the coroutine tasks that do both on a shared storage cell. Records, most of them made from
 * ssh-keygen's keys, are put in the vault first; key_inventory turns them into entries, and
 * certificates_for_key takes those entries together with a time in seconds. The direct calls use
 * the fixture's storage `s`, while the task test moves it into a cell, after which `s` must not be
 * used.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/hostbook/agent/inventory.h"
#include "core/hostbook/tests/run_on_core.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/ops/settings_ops.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook {
namespace {

using namespace vault::test_access;
using namespace std::chrono_literals;

using testing::run;

struct AgentInventory : VaultFixture {
  kts::TempDir keydir;
  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
  }
};

TEST_F(AgentInventory, ListsEveryKindAndFiltersByTheAgentSetting) {
  auto soft = software_record(make_key(keydir, "soft"), "soft");
  auto pub_only = software_record(make_key(keydir, "pub", "ecdsa"), "pub", true);
  auto broken = software_record(make_key(keydir, "broken"), "broken");
  broken.public_key.push_back(1);  // one byte left over: does not decode
  auto hw = hardware_record(make_key(keydir, "hw", "ecdsa").blob, "hw", RecordId::make());
  // A made-up public key of 32 bytes is enough, since listing does not involve the device.
  auto sk_pub = ::korvane::keys::security_key_public(::korvane::keys::KeyType::sk_ed25519, vault::Bytes(32, 3),
                                                     "ssh:agent");
  ASSERT_TRUE(sk_pub);
  vault::records::FidoRecord sk;
  sk.id = RecordId::make();
  sk.name = "fido";
  sk.algorithm = "sk-ssh-ed25519@openssh.com";
  sk.public_key = ::korvane::keys::encode_public_key(*sk_pub);
  sk.application = "ssh:agent";
  put_record(*s, soft);
  put_record(*s, pub_only);
  put_record(*s, broken);
  put_record(*s, hw);
  put_record(*s, sk);

  auto all = key_inventory(*s, false).value();
  // Five records were stored and four are listed: the one with the extra byte is left out without
  // failing the call. The public-only key and the hardware key of another device do count here,
  // because the agent filter is off.
  ASSERT_EQ(all.size(), 4u);
  // Software keys first (in id order, the container's), then hardware, then security keys.
  std::vector<RecordId> software_ids{soft.id, pub_only.id};
  // The ids are not fixed by the test, so which software key comes first is known only after
  // sorting.
  std::sort(software_ids.begin(), software_ids.end());
  EXPECT_EQ(all[0].id, software_ids[0]);
  EXPECT_EQ(all[1].id, software_ids[1]);
  EXPECT_EQ(all[2], (InventoryEntry{hw.id, vault::inventory::KeyClass::hardware, false, "hw", hw.public_key}));
  EXPECT_EQ(all[3], (InventoryEntry{sk.id, vault::inventory::KeyClass::security_key, false, "fido", sk.public_key}));

  EXPECT_TRUE(key_inventory(*s, true).value().empty());  // the agent holds nothing yet
  // The agent's keys come in the user's order, whatever their kinds; a hardware
  // key of another device or an invalidated one is not the agent's to offer.
  auto elsewhere = hardware_record(make_key(keydir, "elsewhere", "ecdsa").blob, "elsewhere", RecordId::make());
  auto here = hardware_record(make_key(keydir, "here", "ecdsa").blob, "here", s->header().device_id);
  auto retired = hardware_record(make_key(keydir, "retired", "ecdsa").blob, "retired", s->header().device_id);
  retired.state = vault::records::KeyState::invalidated;
  put_record(*s, elsewhere);
  put_record(*s, here);
  put_record(*s, retired);
  // Loaded, changed and written back whole, so that the other local settings keep their values.
  auto local = vault::ops::settings::load_local(*s).value();
  // Of these five, `elsewhere` drops out for its device and `retired` for its state, which leaves
  // sk, here, soft. The security key in front shows that the order by kind of the full list does
  // not apply.
  local.agent_key_ids = {sk.id, elsewhere.id, retired.id, here.id, soft.id};
  ASSERT_TRUE(vault::ops::settings::update_local(*s, local));
  auto chosen = key_inventory(*s, true).value();
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[0].id, sk.id);
  EXPECT_EQ(chosen[1].id, here.id);
  EXPECT_EQ(chosen[2].id, soft.id);
  // A chosen security key only for a caller that asks for them.
  auto without = key_inventory(*s, true, false).value();
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].id, here.id);
  EXPECT_EQ(without[1].id, soft.id);
}

TEST_F(AgentInventory, CertificatesHoldingAtTheGivenTime) {
  auto ca = make_key(keydir, "ca");
  auto user = make_key(keydir, "user");
  auto other = make_key(keydir, "other");
  auto key = software_record(user, "user");
  auto other_key = software_record(other, "other");
  put_record(*s, key);
  put_record(*s, other_key);
  const std::string window = sign_cert(ca, user, "20300101:20300201");
  put_record(*s, cert_record(key.id, "window", window));
  // This and the next two must not show up: a host certificate, one made for another key but filed
  // under this one, and one filed under the right key that ran out in 2020.
  put_record(*s, cert_record(key.id, "host", sign_cert(ca, user, "20300101:20300201", true)));
  put_record(*s, cert_record(key.id, "for another key", sign_cert(ca, other, "20300101:20300201")));
  put_record(*s, cert_record(other_key.id, "other's", sign_cert(ca, other, "20200101:20200201")));

  // The limits are read from the certificate itself: ssh-keygen takes such dates in local time, so
  // their value in seconds depends on the machine's time zone.
  auto parsed = ::korvane::keys::parse_certificate(window).value();
  auto entries = key_inventory(*s, false).value();
  auto names_at = [&](std::uint64_t t) {
    std::vector<std::string> names;
    auto certs = certificates_for_key(*s, entries, t).value();
    for (auto& c : certs) names.push_back(c.name);
    return names;
  };
  EXPECT_EQ(names_at(parsed.valid_after), std::vector<std::string>{"window"});
  // The window is half open: valid_after and valid_before - 1 are inside it, valid_before is not.
  EXPECT_EQ(names_at(parsed.valid_before - 1), std::vector<std::string>{"window"});
  EXPECT_TRUE(names_at(parsed.valid_after - 1).empty());
  EXPECT_TRUE(names_at(parsed.valid_before).empty());
  auto at = certificates_for_key(*s, entries, parsed.valid_after).value();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].key_id, key.id);
  EXPECT_EQ(at[0].blob, blob_of_line(window));  // the bytes ssh-keygen wrote
}

TEST_F(AgentInventory, TasksRunInTheFrame) {
  auto key = software_record(make_key(keydir, "k"), "k");
  put_record(*s, key);
  auto cell = std::make_shared<StorageCell>(std::move(s));
  auto listed = run(agent::key_inventory_task(cell, false));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // No certificate was stored, so this is a success with an empty list, unlike the errors after
  // the closing below.
  EXPECT_TRUE(run(agent::certificates_now_task(cell, *listed, now_seconds())).value().empty());
  // The flag is set under the cell's lock because the tasks reach the same storage through the
  // cell.
  ASSERT_TRUE(cell->run_locked([](std::unique_ptr<vault::storage::Storage>& st) -> vault::VaultResult<void> {
    st->set_closed(true);
    return {};
  }));
  EXPECT_EQ(run(agent::key_inventory_task(cell, false)).error().key, "core.local_io");
  // The entries were listed before the closing, yet the task still fails: entries alone are not
  // enough, it needs the storage open.
  EXPECT_EQ(run(agent::certificates_now_task(cell, *listed, 0)).error().key, "core.local_io");
}

}  // namespace
}  // namespace korvane::core::hostbook
