/*
 * Pins the exact ssh_config block and destination text built from one host record, which refusal
 * wins when a host cannot be written, and the facts returned beside the block. Hosts are built in
 * memory and changed field by field, so no vault is opened. Two tests call the alias table and the
 * directive writer directly, and the last hands a block to the ssh program and compares what it
 * parsed.
 */
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vault/ops/config_export.h"
#include "vault/records/host_rules.h"

namespace korvane::vault {
namespace {

namespace ts = korvane::testsupport;
using ops::config_export::single_host_entry;

records::Host host(const char* name, const char* address) {
  records::Host h = records::hosts::new_host(address, 1);
  h.name = name;
  return h;
}

TEST(SingleHostEntry, GoldenBlocks) {
  struct Case {
    const char* what;
    records::Host h;
    const char* block;
    const char* destination;
  };
  // With no alias stored, one is derived from the name: "Web Server" is lower-cased and its blank
  // becomes a hyphen. The unset port is left out of the block, yet the destination spells out 22.
  records::Host plain = host("Web Server", "web.example.org");
  records::Host full = host("db", "10.0.0.5");
  full.params.user = "pg";
  full.params.port = 2222;
  full.params.forward_agent = true;
  // A stored alias wins over the name. The IPv6 address is bare in HostName but bracketed in the
  // destination, where a colon and the port follow it.
  records::Host aliased = host("Ünïcode Box", "2001:db8::7");
  aliased.ssh_config_alias = "box6";
  aliased.params.user = "root";
  // Replacement works by character, not by byte: the two-byte Ü and ï give one hyphen each, hence
  // "-n-code-box".
  records::Host lower = host("Ünïcode Box", "box.example");
  records::Host port22 = host("p", "p.example");
  port22.params.port = 22;
  const std::vector<Case> cases = {
      {"defaults", plain, "Host web-server\n    HostName web.example.org\n", "web.example.org:22"},
      {"user port agent", full, "Host db\n    HostName 10.0.0.5\n    User \"pg\"\n    Port 2222\n    ForwardAgent yes\n",
       "pg@10.0.0.5:2222"},
      {"explicit alias, ipv6", aliased, "Host box6\n    HostName 2001:db8::7\n    User \"root\"\n",
       "root@[2001:db8::7]:22"},
      {"non-ASCII name lower-cased then replaced", lower, "Host -n-code-box\n    HostName box.example\n",
       "box.example:22"},
      {"port 22 written by the host is not repeated", port22, "Host p\n    HostName p.example\n", "p.example:22"},
  };
  for (const auto& c : cases) {
    auto e = single_host_entry(c.h);
    ASSERT_TRUE(e) << c.what << ": " << e.error().field;
    EXPECT_EQ(e->block, c.block) << c.what;
    EXPECT_EQ(e->destination, c.destination) << c.what;
  }
}

TEST(SingleHostEntry, QuotingAndRefusals) {
  records::Host q = host("q", "q.example");
  // The value is a\b"c. Inside the double quotes the backslash and the quote each gain a
  // backslash, giving a\\b\"c.
  q.params.user = "a\\b\"c";
  // A user with a quote fails validation only for "@" and white space; the
  // quoting must still be right.
  auto e = single_host_entry(q);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->block, "Host q\n    HostName q.example\n    User \"a\\\\b\\\"c\"\n");

  records::Host grouped = host("g", "g.example");
  // The function receives the record alone, with nothing to look a group up in, so a host that may
  // inherit values is refused.
  grouped.group_id = RecordId::make();
  grouped.params.port = 0;  // group refusal comes after validation
  EXPECT_EQ(single_host_entry(grouped).error(), VaultError::invalid("port"));
  // With the bad port gone, validation passes and the group refusal is reached.
  grouped.params.port.reset();
  EXPECT_EQ(single_host_entry(grouped).error(), VaultError::invalid("group"));

  records::Host proxy = host("p", "p.example");
  // The jump parameter holds either a proxy command or a chain of host ids. Each is refused under
  // its own field name.
  proxy.params.jump = records::ProxyCommand{"nc %h %p"};
  EXPECT_EQ(single_host_entry(proxy).error(), VaultError::invalid("proxy_command"));

  records::Host chain = host("c", "c.example");
  chain.params.jump = records::JumpChain{{RecordId::make()}};
  EXPECT_EQ(single_host_entry(chain).error(), VaultError::invalid("jump"));
}

TEST(SingleHostEntry, FactsOfTheEntry) {
  records::Host h = host("k", "k.example");
  h.params.key_ids = records::NoKeys{};
  auto e = single_host_entry(h);
  ASSERT_TRUE(e);
  // The vector comparison fixes the order too: without keys, keyboard-interactive comes before
  // password.
  EXPECT_EQ(e->sign_in_methods, (std::vector{records::AuthMethod::keyboard_interactive, records::AuthMethod::password}));
  EXPECT_FALSE(e->has_user);
  EXPECT_TRUE(e->direct_without_agent);
  EXPECT_FALSE(e->jumps_without_agent);
  EXPECT_TRUE(e->jump_destinations.empty());
  EXPECT_EQ(e->session_attach, records::SessionAttach::ask);
}

TEST(ConfigExport, AliasesUniqueWithoutRegardToCase) {
  RecordId a = RecordId::make(), b = RecordId::make(), c = RecordId::make(), d = RecordId::make();
  // The explicit WEB-2 is reserved first, although it stands third, and keeps its capitals. "Web"
  // then takes web; "web" finds both web and web-2 in use, compared without case, and ends at
  // web-3.
  auto t = ops::config_export::assign_aliases({{"Web", std::nullopt, a}, {"web", std::nullopt, b},
                                          {"other", std::string("WEB-2"), c}, {"x y", std::nullopt, d}});
  EXPECT_EQ(t[c], "WEB-2");
  EXPECT_EQ(t[a], "web");
  EXPECT_EQ(t[b], "web-3");  // web-2 is reserved by the explicit alias
  EXPECT_EQ(t[d], "x-y");
}

TEST(ConfigExport, DirectiveRefusesControls) {
  std::string out;
  // A tab passes here but is refused by quote_value below, so the two functions do not accept the
  // same set of characters.
  EXPECT_TRUE(ops::config_export::write_directive(out, "HostName", "a\tb"));
  EXPECT_EQ(ops::config_export::write_directive(out, "HostName", "a\nb").error(), VaultError::invalid("ssh_config"));
  // The bytes c2 85 are the control character U+0085 in UTF-8. The literal is split because a
  // following b would be read as another hex digit.
  EXPECT_EQ(ops::config_export::write_directive(out, "HostName", "a\xc2\x85" "b").error(),
            VaultError::invalid("ssh_config"));
  EXPECT_EQ(ops::config_export::quote_value("a\tb").error(), VaultError::invalid("ssh_config"));
}

// OpenSSH reads the block as we mean it.
TEST(SingleHostEntry, OpenSshReadsTheBlock) {
  auto ssh = ts::find_program("ssh");
  KORVANE_REQUIRE_PEER(ssh.has_value(), "ssh");
  records::Host h = host("db", "10.0.0.5");
  h.params.user = "pg";
  h.params.port = 2222;
  h.params.forward_agent = true;
  auto e = single_host_entry(h);
  ASSERT_TRUE(e);
  ts::TempDir dir;
  ts::write_file(dir / "config", e->block);
  // -G prints the resolved settings without connecting, and -F keeps the machine's own
  // configuration files out of the result.
  auto r = ts::run({ssh->string(), "-G", "-F", (dir / "config").string(), "db"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\nhostname 10.0.0.5\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nuser pg\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nport 2222\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nforwardagent yes\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane::vault
