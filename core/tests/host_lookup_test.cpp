// The host book looks for notices, over a real vault in a temporary folder.
#include "core/host_lookup.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"

namespace korvane::core {
namespace {

using hostbook::testing::run;

struct HostLookup : hostbook::testing::BookFixture {
  vault::records::Host save(vault::records::Host h) {
    EXPECT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
    return h;
  }
  vault::records::Group save_group(std::string name, vault::records::ConnectionParams params) {
    vault::records::Group g;
    g.id = RecordId::make();
    g.name = std::move(name);
    g.params = std::move(params);
    EXPECT_TRUE(on_vault([&](vault::storage::Storage& s) {
      return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
    }));
    return g;
  }
  void close_vault(bool closed) {
    ASSERT_TRUE(on_vault([closed](vault::storage::Storage& s) -> vault::VaultResult<void> {
      s.set_closed(closed);
      return {};
    }));
  }
  // A fault inside an operation poisons the lock for good.
  void poison() {
    auto cell = book->cell().lock();
    ASSERT_TRUE(cell);
    EXPECT_THROW((void)cell->run_locked([](std::unique_ptr<vault::storage::Storage>&) -> vault::VaultResult<void> {
      throw std::runtime_error("fault");
    }),
                 std::runtime_error);
    ASSERT_TRUE(cell->poisoned());
  }
};

TEST_F(HostLookup, SummaryComesFromTheEffectiveParameters) {
  const RecordId snippet = RecordId::make();
  vault::records::ConnectionParams group_params;
  group_params.startup_snippet_id = vault::records::StartupSnippet::snippet(snippet);
  auto g = save_group("prod", group_params);
  auto jump = save(vault::records::hosts::new_host("jump.example", 1));

  auto named = vault::records::hosts::new_host("db.example", 1);
  named.name = "Database";
  named.group_id = g.id;
  named.params.jump = vault::records::JumpChain{{jump.id}};
  save(named);
  auto s = lookup_host_params(*book, named.id);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (HostSummary{"Database", g.id, snippet, jump.id}));

  // No name: the address; nothing inherited, nothing named.
  auto plain = lookup_host_params(*book, jump.id);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (HostSummary{"jump.example", std::nullopt, std::nullopt, std::nullopt}));

  // The host's own "no snippet" wins over its group's.
  auto own = vault::records::hosts::new_host("web.example", 1);
  own.group_id = g.id;
  own.params.startup_snippet_id = vault::records::StartupSnippet::none();
  save(own);
  EXPECT_EQ(lookup_host_params(*book, own.id)->startup_snippet_id, std::nullopt);
}

TEST_F(HostLookup, UnknownDeletedOrUnreadableHostsGiveNothing) {
  auto h = save(vault::records::hosts::new_host("a.example", 1));
  ASSERT_TRUE(lookup_host_params(*book, h.id));
  EXPECT_FALSE(lookup_host_params(*book, RecordId::make()));

  close_vault(true);
  EXPECT_FALSE(lookup_host_params(*book, h.id));
  close_vault(false);
  ASSERT_TRUE(lookup_host_params(*book, h.id));

  ASSERT_TRUE(run(book->delete_host(h.id, 9)));
  EXPECT_FALSE(lookup_host_params(*book, h.id));
}

TEST_F(HostLookup, TheLockIsFreeAfterEveryLookup) {
  auto h = save(vault::records::hosts::new_host("a.example", 1));
  // Found, missing and refused lookups, each followed by a host book task that
  // needs the same lock (a lookup that kept it would hang the task).
  for (const auto& id : {h.id, RecordId::make()}) {
    (void)lookup_host_params(*book, id);
    (void)lookup_device_text(*book, id);
    EXPECT_TRUE(run(book->list_hosts()));
  }
  close_vault(true);
  EXPECT_FALSE(lookup_host_params(*book, h.id));
  close_vault(false);
  // And from another thread while this one is done with it.
  std::optional<HostSummary> other;
  std::thread([&] { other = lookup_host_params(*book, h.id); }).join();
  EXPECT_TRUE(other);
}

TEST_F(HostLookup, DeviceTextIsTheDeviceName) {
  auto mine = lookup_device_text(*book, device);
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, "Linux");
  EXPECT_FALSE(lookup_device_text(*book, RecordId::make()));
  close_vault(true);
  EXPECT_FALSE(lookup_device_text(*book, device));
  close_vault(false);
  EXPECT_TRUE(lookup_device_text(*book, device));
}

TEST_F(HostLookup, APoisonedLockGivesNothing) {
  auto h = save(vault::records::hosts::new_host("a.example", 1));
  poison();
  EXPECT_FALSE(lookup_host_params(*book, h.id));
  EXPECT_FALSE(lookup_device_text(*book, device));
}

}  // namespace
}  // namespace korvane::core
