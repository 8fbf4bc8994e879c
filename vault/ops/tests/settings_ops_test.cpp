/*
 * Checks that settings operations on an opened vault write exactly when something changes and
 * refuse values outside their range. Device-local settings and session keys are watched through
 * the bytes of local.bin, portable settings through the number of files in the journal directory.
 * A value goes in through an update, comes back through the matching read, and is then sent again
 * unchanged to show that the second call leaves storage alone.
 */
#include <gtest/gtest.h>

#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/settings_ops.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;

struct SettingsOps : test_access::VaultFixture {
  // is_regular_file() adds 0 or 1, so subdirectories do not count. Only changes in the result
  // matter to the callers, not its absolute value.
  std::size_t entries() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(s->journal_dir())) n += e.is_regular_file();
    return n;
  }
};

TEST_F(SettingsOps, LocalDefaultsUpdateAndNoOp) {
  auto loaded = ops::settings::load_local(*s);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, records::LocalSettings{});
  EXPECT_EQ(loaded->terminal_font_size, 13);
  EXPECT_EQ(loaded->security_auto_lock_minutes, 15);

  records::LocalSettings next;
  next.terminal_font_size = 16;
  // An empty optional is a stored choice of its own, so it must read back empty and not as the
  // default 15.
  next.security_auto_lock_minutes.reset();
  ASSERT_TRUE(ops::settings::update_local(*s, next));
  EXPECT_EQ(ops::settings::load_local(*s).value(), next);

  std::string bytes = test_access::read_bytes(dir / "local.bin");
  ASSERT_TRUE(ops::settings::update_local(*s, next));
  EXPECT_EQ(test_access::read_bytes(dir / "local.bin"), bytes);  // nothing changed, nothing written

  // The highest accepted size is 72. The error names the stored key rather than the C++ member.
  next.terminal_font_size = 73;
  EXPECT_EQ(ops::settings::update_local(*s, next).error(), VaultError::invalid("terminal.font_size"));
  EXPECT_EQ(test_access::read_bytes(dir / "local.bin"), bytes);
}

TEST_F(SettingsOps, PortableUpdateCommitsOnceAndHostScrollback) {
  EXPECT_EQ(ops::settings::read_settings(*s).value(), records::Settings{});
  records::Settings next;
  next.terminal_scrollback_lines = 5000;
  std::size_t n = entries();
  ASSERT_TRUE(ops::settings::update_portable(*s, next));
  EXPECT_EQ(ops::settings::read_settings(*s).value(), next);
  std::size_t after = entries();
  // Only growth is required, so the test does not depend on how many files one commit adds.
  EXPECT_GT(after, n);
  ASSERT_TRUE(ops::settings::update_portable(*s, next));
  EXPECT_EQ(entries(), after);
  // The lowest accepted value is 1000. The refused update leaves 5000 in force, which the first
  // host lookup below relies on.
  next.terminal_scrollback_lines = 999;
  EXPECT_EQ(ops::settings::update_portable(*s, next).error(), VaultError::invalid("terminal.scrollback_lines"));

  records::Host plain = records::hosts::new_host("a.example", 1);
  records::Host own = records::hosts::new_host("b.example", 1);
  // Zero is an explicit choice by the host, not a missing one; treating it as unset would make the
  // lookup return 5000.
  own.scrollback_lines = 0;
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, plain, {}, 1));
  ASSERT_TRUE(ops::hosts::save_with_tags(*s, own, {}, 1));
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, plain.id).value(), 5000u);
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, own.id).value(), 0u);
  EXPECT_EQ(ops::settings::scrollback_for_host(*s, RecordId::make()).value(), std::nullopt);
}

}  // namespace
}  // namespace korvane::vault

namespace korvane::vault {
namespace {

TEST_F(SettingsOps, LastAttachedKey) {
  RecordId host = RecordId::make();
  EXPECT_EQ(ops::settings::last_attached_key(*s, host).value(), std::nullopt);
  ASSERT_TRUE(ops::settings::set_last_attached_key(*s, host, "tmux:main"));
  EXPECT_EQ(ops::settings::last_attached_key(*s, host).value(), "tmux:main");
  std::string bytes = test_access::read_bytes(dir / "local.bin");
  ASSERT_TRUE(ops::settings::set_last_attached_key(*s, host, "tmux:main"));
  EXPECT_EQ(test_access::read_bytes(dir / "local.bin"), bytes);  // written once
  EXPECT_EQ(ops::settings::set_last_attached_key(*s, host, "").error(), VaultError::invalid("session_key"));
  // Device-local settings and the session keys live side by side.
  records::LocalSettings ls;
  ls.agent_enabled = true;
  ASSERT_TRUE(ops::settings::update_local(*s, ls));
  // ls was built from defaults and knows nothing of the key, so the key survives only if
  // update_local merges into the stored content instead of replacing it.
  EXPECT_EQ(ops::settings::last_attached_key(*s, host).value(), "tmux:main");
  EXPECT_TRUE(ops::settings::load_local(*s).value().agent_enabled);
}

}  // namespace
}  // namespace korvane::vault
