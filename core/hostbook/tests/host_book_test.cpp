#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fnmatch.h>

#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/run_on_core.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook {
namespace {

using namespace std::chrono_literals;

using testing::run;

Expected<bool, vault::VaultError> exact(const std::vector<std::string>& patterns, std::string_view host) {
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), std::string(host).c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

struct HostBookTest : vault::test_access::VaultFixture {};

TEST_F(HostBookTest, OperationsRunThroughTheFrame) {
  RecordId device = s->header().device_id;
  HostBook book(std::move(s), exact);
  auto h = vault::records::hosts::new_host("a.example", 1);
  ASSERT_TRUE(run(book.save_host(h, {"prod"}, 1)));
  auto listed = run(book.list_hosts());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);

  auto bad = h;
  bad.params.port = 0;
  EXPECT_EQ(run(book.save_host(bad, {}, 2)).error().key, "core.invalid_input");

  vault::Bytes key = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 1};
  trust::HostKeyChange c{{{"a.example"}, vault::records::KnownHostMarker::none, "ssh-ed25519", key}, "a.example", {}, false, 5,
                         device};
  ASSERT_TRUE(run(book.record_host_key(c)));
  EXPECT_EQ(run(book.host_name_for_key(key)).value(), "a.example");
  // The same request again, but the caller saw nothing: a retryable conflict.
  auto raced = run(book.record_host_key(c));
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().key, "core.host_trust_changed");
  EXPECT_TRUE(raced.error().retryable);

  auto local = run(book.load_local_settings());
  ASSERT_TRUE(local);
  local->terminal_font_size = 20;
  ASSERT_TRUE(run(book.update_local_settings(*local)));
  EXPECT_EQ(run(book.load_local_settings())->terminal_font_size, 20);
  ASSERT_TRUE(run(book.delete_host(h.id, 9)));
  EXPECT_TRUE(run(book.list_hosts())->empty());
}

}  // namespace
}  // namespace korvane::core::hostbook
