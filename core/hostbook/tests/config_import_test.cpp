/*
 * Feeds ssh_config text through the real parser and checks what the import rules make of it.
 * Single directives are applied to a fresh host, and the test compares both the outcome and the
 * host's state, so a refused directive must leave no trace. The later tests cover what spans
 * several lines or hosts: the capped list of extras, the rule that turns identities off, the alias
 * index, and the size and HOME limits. The preview test works on real files in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/hostbook/config_import.h"
#include "vault/records/host_rules.h"

namespace korvane::core::config_import {
namespace {

using O = DirectiveOutcome;
using vault::records::Host;

// The directives of one block as the reader hands them over.
std::vector<ssh::config::ConfigEntry> block(const std::string& body) {
  // The reader groups directives into blocks, so the body needs a Host line above it. That line
  // does not come back as an entry: a body of one directive yields a vector of one.
  auto c = ssh::config::parse_text("Host db\n" + body, std::nullopt);
  EXPECT_TRUE(c.has_value());
  std::vector<ssh::config::ConfigEntry> out;
  for (const auto& b : c->blocks)
    for (const auto& e : b.entries) out.push_back(e);
  return out;
}

Host fresh() { return vault::records::hosts::new_host("db", 1); }

// Comment lines filling exactly `n` bytes.
std::string filler(std::size_t n) {
  // Whole lines are 64 bytes, 63 '#' and a newline, and the rest is an unterminated run of '#'.
  // For n = 130 the loop adds two lines (128 bytes) and the return adds 2 more. The size limits
  // are tested to the byte, so the length must be exact.
  std::string s;
  while (s.size() + 64 <= n) s += std::string(63, '#') + "\n";
  return s + std::string(n - s.size(), '#');
}

TEST(ConfigImport, DirectiveTable) {
  struct Case {
    std::string line;
    O outcome;
    // Left null where the directive must not touch the host, which covers not_handled as well as
    // the refusals.
    std::function<bool(const Host&)> check;  // on applied / kept
  };
  // The port rows sit just outside 1 to 65535, and the twenty-digit one exceeds 64 bits, so it
  // must be caught as overflow and not wrap into range. HostName expands its tokens when applied
  // (%h gives db, %% gives %), while ProxyCommand only has its tokens checked.
  const std::vector<Case> cases = {
      {"Port +2222", O::applied, [](const Host& h) { return h.params.port == 2222; }},
      {"Port 0", O::invalid, nullptr},
      {"Port 65536", O::invalid, nullptr},
      {"Port -", O::invalid, nullptr},
      {"Port +", O::invalid, nullptr},
      {"Port 22 23", O::invalid, nullptr},
      {"Port 99999999999999999999", O::invalid, nullptr},
      {"User deploy", O::applied, [](const Host& h) { return h.params.user == "deploy"; }},
      {"HostName %h.internal", O::applied, [](const Host& h) { return h.address == "db.internal"; }},
      {"HostName 10%%", O::applied, [](const Host& h) { return h.address == "10%"; }},
      {"HostName %p", O::invalid, nullptr},
      {"HostName db%", O::invalid, nullptr},
      {"ProxyCommand ssh -W %h:%p gw", O::applied,
       [](const Host& h) {
         // The command is stored with %h and %p still in it.
         const auto* p = std::get_if<vault::records::ProxyCommand>(&*h.params.jump);
         return p && p->command == "ssh -W %h:%p gw";
       }},
      {"ProxyCommand nc %x", O::bad_token, nullptr},
      {"ProxyCommand nc %", O::bad_token, nullptr},
      {"ProxyCommand NONE", O::applied,
       [](const Host& h) { return std::holds_alternative<vault::records::JumpNone>(*h.params.jump); }},
      {"ProxyJump none", O::applied,
       [](const Host& h) { return std::holds_alternative<vault::records::JumpNone>(*h.params.jump); }},
      {"ProxyJump gw", O::not_handled, nullptr},
      {"ConnectTimeout 300", O::applied, [](const Host& h) { return h.params.connect_timeout_s == 300u; }},
      {"ConnectTimeout 301", O::invalid, nullptr},
      {"ConnectTimeout 0", O::invalid, nullptr},
      {"ServerAliveInterval 0", O::applied, [](const Host& h) { return h.params.keepalive_interval_s == 0u; }},
      {"ServerAliveInterval 3601", O::invalid, nullptr},
      {"ForwardAgent YES", O::applied, [](const Host& h) { return h.params.forward_agent == true; }},
      {"ForwardAgent on", O::invalid, nullptr},
      {"IdentityFile ~/.ssh/id_ed25519", O::not_handled, nullptr},
      {"LocalForward 8080 localhost:80", O::not_handled, nullptr},
      {"Compression yes", O::kept_as_extra,
       [](const Host& h) { return h.ssh_config_extra == decltype(h.ssh_config_extra){{"compression", "yes"}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto ds = block(c.line + "\n");
    ASSERT_EQ(ds.size(), 1u);
    Host h = fresh();
    // A full copy, so the comparison below catches a change to any field that Host equality
    // covers, not just the one the directive names.
    const Host before = h;
    EXPECT_EQ(apply_directive(h, "db", ds.front()), c.outcome);
    if (c.check) EXPECT_TRUE(c.check(h));
    else EXPECT_EQ(h, before);
  }
}

TEST(ConfigImport, ExtrasKeepTheLastValueAndStopAtSixtyFour) {
  Host h = fresh();
  for (const auto& d : block("Compression yes\nTCPKeepAlive no\n")) apply_directive(h, "db", d);
  // A second value of the same keyword (any case) replaces the first, at the end.
  ssh::config::ConfigEntry again{"compression", "no", {"no"}, 3};
  EXPECT_EQ(apply_directive(h, "db", again), O::kept_as_extra);
  // compression came first at the start; its replacement is appended, so tcpkeepalive moves to the
  // front. Keywords are stored in lower case.
  EXPECT_EQ(h.ssh_config_extra, (decltype(h.ssh_config_extra){{"tcpkeepalive", "no"}, {"compression", "no"}}));
  // Emptied so that the loop fills exactly 64 places, opt0 to opt63.
  h.ssh_config_extra.clear();
  for (int i = 0; i < 64; ++i) {
    ssh::config::ConfigEntry d{"opt" + std::to_string(i), "v", {"v"}, 1};
    ASSERT_EQ(apply_directive(h, "db", d), O::kept_as_extra);
  }
  ssh::config::ConfigEntry more{"opt64", "v", {"v"}, 1};
  EXPECT_EQ(apply_directive(h, "db", more), O::extras_full);
  EXPECT_EQ(h.ssh_config_extra.size(), 64u);
  // A keyword already there is replaced even when the list is full.
  ssh::config::ConfigEntry same{"opt0", "w", {"w"}, 1};
  EXPECT_EQ(apply_directive(h, "db", same), O::kept_as_extra);
  EXPECT_EQ(h.ssh_config_extra.back(), (std::pair<std::string, std::string>{"opt0", "w"}));
}

// Both halves are needed: IdentitiesOnly yes in any case, and IdentityFile none in lower case with
// no other IdentityFile beside it.
TEST(ConfigImport, IdentitiesDisabledOnlyByNone) {
  // The pointers refer into the vector passed in, so it has to outlive the call that uses them; ds
  // does.
  const auto ptrs = [](const std::vector<ssh::config::ConfigEntry>& v) {
    std::vector<const ssh::config::ConfigEntry*> out;
    for (const auto& e : v) out.push_back(&e);
    return out;
  };
  struct Case {
    std::string body;
    bool disabled;
  };
  const std::vector<Case> cases = {
      {"IdentityFile none\nIdentitiesOnly yes\n", true},
      {"IdentitiesOnly YES\nIdentityFile none\n", true},
      {"IdentityFile none\nIdentitiesOnly yes\nIdentityFile ~/.ssh/id_ed25519\n", false},
      {"IdentityFile NONE\nIdentitiesOnly yes\n", false},
      {"IdentitiesOnly yes\n", false},
      {"IdentityFile none\n", false},
  };
  for (const auto& c : cases) {
    const auto ds = block(c.body);
    EXPECT_EQ(identities_disabled(ptrs(ds)), c.disabled) << c.body;
  }
}

TEST(ConfigImport, HostsByAliasKeepInputOrder) {
  // Three copies of one host, id included, so only the addresses compared below tell them apart.
  // hosts[1] has no alias and must not appear in the map.
  std::vector<Host> hosts(3, fresh());
  hosts[0].ssh_config_alias = "web";
  hosts[0].name = "a";
  hosts[2].ssh_config_alias = "web";
  hosts[2].name = "c";
  const auto m = hosts_by_alias(hosts);
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m.at("web").size(), 2u);
  EXPECT_EQ(m.at("web")[0], &hosts[0]);
  EXPECT_EQ(m.at("web")[1], &hosts[2]);
}

TEST(ConfigImport, UserConfigNeedsAHomeAndASizedText) {
  const char* saved = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate the pointer getenv returned. Afterwards
  // saved serves only as a null test.
  const std::string keep = saved ? saved : "";
  ::setenv("HOME", "/nonexistent-home", 1);
  // HOME must be set and not empty, but the directory need not exist for a pasted text.
  EXPECT_TRUE(read_user_config("Host a\n").has_value());
  EXPECT_EQ(read_user_config(filler(ssh::config::kMaxText + 1)).error().code, ErrorCode::invalid_input);
  EXPECT_TRUE(read_user_config(filler(ssh::config::kMaxText)).has_value());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(read_user_config("Host a\n").error().code, ErrorCode::unsupported);
  ::unsetenv("HOME");
  EXPECT_EQ(read_user_config("Host a\n").error().code, ErrorCode::unsupported);
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(ConfigImport, FirstStartPreviewCountsHostsAndJumpHosts) {
  const auto dir = std::filesystem::temp_directory_path() / ("preview-" + RecordId::make().to_string());
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::optional<std::pair<std::size_t, std::size_t>> counts;  // hosts, jump hosts
  };
  ::mkfifo((dir / "fifo").c_str(), 0600);
  // In the first row b is named by both a and d but counts once, giving jump hosts b and c. "Host
  // a\n" is 7 bytes, so filler of kMaxText - 7 lands exactly on the limit. The FIFO has no writer:
  // an ordinary blocking open for reading would hang here.
  const std::vector<Case> cases = {
      {"jumps counted once", write("a", "Host a\n ProxyJump b,c\nHost b\nHost c\nHost d\n ProxyJump b\n"),
       std::pair<std::size_t, std::size_t>{4, 2}},
      {"a command first settles the route", write("b", "Host a\n ProxyCommand nc %h %p\n ProxyJump x\nHost x\n"),
       std::pair<std::size_t, std::size_t>{2, 0}},
      {"ProxyJump none", write("c", "Host a\n ProxyJump NONE\n"), std::pair<std::size_t, std::size_t>{1, 0}},
      {"a jump host the file does not define", write("d", "Host a\n ProxyJump gw\n"), std::nullopt},
      {"exactly 1 MiB", write("e", "Host a\n" + filler(ssh::config::kMaxText - 7)),
       std::pair<std::size_t, std::size_t>{1, 0}},
      {"one byte more", write("f", "Host a\n" + filler(ssh::config::kMaxText - 6)), std::nullopt},
      {"not UTF-8", write("g", "Host \xff\n"), std::nullopt},
      {"a FIFO", dir / "fifo", std::nullopt},
      {"a folder", dir, std::nullopt},
      {"missing", dir / "missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = ssh_config_preview(c.path);
    // Also guards the reads of c.counts below: past the next line both sides are known to hold a
    // value.
    ASSERT_EQ(p.has_value(), c.counts.has_value()) << c.what;
    if (!p) continue;
    EXPECT_EQ(p->hosts, c.counts->first) << c.what;
    EXPECT_EQ(p->jump_hosts, c.counts->second) << c.what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::core::config_import
