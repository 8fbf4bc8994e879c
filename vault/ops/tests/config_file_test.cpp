// The whole ssh_config text as OpenSSH reads it back, and the aliases and
// damaged hosts that must never start live lines.
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vault/ops/config_file.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"

namespace korvane::vault {
namespace {

namespace ts = korvane::testsupport;
namespace cx = ops::config_export;

// The effective parameters are worked out once, from the host's own values and empty inputs. A
// later change to h.host.params does not reach h.params until remerge runs.
cx::EffectiveHost host(const char* name, const char* address) {
  records::Host h = records::hosts::new_host(address, 1);
  h.name = name;
  return {h, params::merge(h, {}, records::ConnectionParams{})};
}

// Re-merges after the test changed the record's own parameters.
cx::EffectiveHost& remerge(cx::EffectiveHost& h) {
  // Replaces the whole set, so anything a test wrote straight into h.params before this call is
  // lost. Change the record first, remerge, then set effective values by hand.
  h.params = params::merge(h.host, {}, records::ConnectionParams{});
  return h;
}

// Gives what ssh resolves for one alias from the given text alone. Without ssh the result is
// empty, which would let a check for an absent line pass, so callers test for the program first.
std::string ssh_g(const std::string& config, const std::string& alias) {
  auto ssh = ts::find_program("ssh");
  if (!ssh) return {};
  ts::TempDir dir;
  ts::write_file(dir / "config", config);
  auto r = ts::run_stdout({ssh->string(), "-G", "-F", (dir / "config").string(), alias});
  EXPECT_EQ(r.status, 0) << r.errors << "\n" << config;
  // The added line feed lets a search for "\nkeyword value\n" match the first printed line as well
  // as later ones.
  return "\n" + r.output;
}

TEST(ConfigFile, StoredAliasCheckedAgainAtExport) {
  struct Case {
    const char* what;
    std::string alias;
    bool written;
  };
  // The limit is 64 bytes, met exactly by the second row and passed by one in the third. The last
  // three rows are capitals outside ASCII; the Kelvin sign lower-cases to a plain k, so a check
  // made after lower-casing would miss it.
  const std::vector<Case> cases = {
      {"plain", "db-1.prod_x", true},
      {"64 bytes", std::string(64, 'a'), true},
      {"65 bytes", std::string(65, 'a'), false},
      {"line feed starts a live line", "db\n    ProxyCommand touch /tmp/x", false},
      {"blank", "a b", false},
      {"wildcard", "web*", false},
      {"negation", "!web", false},
      {"dotted capital I", "\xc4\xb0", false},
      {"capital sharp s", "\xe1\xba\x9e", false},
      {"Kelvin sign", "\xe2\x84\xaa", false},
  };
  for (const auto& c : cases) {
    auto h = host("n", "n.example");
    h.host.ssh_config_alias = c.alias;
    // Text already in the buffer shows whether a refused host left a partial block behind.
    std::string out = "kept";
    // The same alias goes into the record and the alias table. The table is built without refusing
    // it, so the refusal has to come from the writer.
    auto w = cx::write_host_basics(out, h, cx::assign_aliases({{"n", c.alias, h.host.id}}));
    EXPECT_EQ(w.has_value(), c.written) << c.what;
    if (!c.written) {
      EXPECT_EQ(w.error(), VaultError::invalid("ssh_config")) << c.what;
      EXPECT_EQ(out, "kept") << c.what << ": nothing appended";
    }
    // The whole-file export must agree with the single writer for every row.
    auto text = cx::write_config({{h}, {}, {}});
    EXPECT_EQ(text.has_value(), c.written) << c.what;
  }
}

// Names outside ASCII: the derived alias is ASCII, unique without regard to
// ASCII case, and OpenSSH finds every host by it.
TEST(ConfigFile, DerivedAliasesOfUnicodeNames) {
  struct Case {
    const char* name;
    const char* alias;
  };
  // Hyphens are not collapsed: in "Prod/Ü-1" the slash and the Ü become one each and the name's
  // own hyphen stays, giving "prod---1". "k" and "K" differ by case alone, so the later one gets
  // "-2".
  const std::vector<Case> cases = {
      {"\xc4\xb0stanbul", "i-stanbul"},  // İ lower-cases to i and a combining dot
      {"Stra\xe1\xba\x9e" "e", "stra-e"},  // ẞ lower-cases to ß
      {"k", "k"},
      {"K", "k-2"},
      {"Prod/\xc3\x9c-1", "prod---1"},
  };
  // The Kelvin sign lower-cases to k: no second "k" (a stored name is NFC,
  // which the sign is not, but the table takes any text).
  RecordId kelvin = RecordId::make(), k = RecordId::make();
  auto t = cx::assign_aliases({{"\xe2\x84\xaa", std::nullopt, kelvin}, {"k", std::nullopt, k}});
  EXPECT_EQ(t[kelvin], "k");
  EXPECT_EQ(t[k], "k-2");
  cx::ConfigInput in;
  for (const auto& c : cases) in.hosts.push_back(host(c.name, "h.example"));
  // Two names of 100 characters are both cut to 56. The second then gets "-2", 58 bytes in all,
  // which stays under the 64 bytes a stored alias may have.
  auto long_name = host(std::string(100, 'x').c_str(), "long.example");
  in.hosts.push_back(long_name);
  in.hosts.push_back(host(std::string(100, 'x').c_str(), "long2.example"));
  auto text = cx::write_config(in);
  ASSERT_TRUE(text) << text.error().field;
  // The closing line feed in the search keeps "Host k" from being satisfied by "Host k-2".
  for (const auto& c : cases)
    EXPECT_NE(text->find(std::string("Host ") + c.alias + "\n"), std::string::npos) << c.name << "\n" << *text;
  EXPECT_NE(text->find("Host " + std::string(56, 'x') + "\n"), std::string::npos);
  EXPECT_NE(text->find("Host " + std::string(56, 'x') + "-2\n"), std::string::npos);
  if (!ts::find_program("ssh")) GTEST_SKIP() << "no ssh";
  // ssh uses the alias itself as hostname when no block matches, so seeing h.example proves that
  // the block for k-2 was found.
  EXPECT_NE(ssh_g(*text, "k-2").find("\nhostname h.example\n"), std::string::npos);
  EXPECT_NE(ssh_g(*text, std::string(56, 'x') + "-2").find("\nhostname long2.example\n"), std::string::npos);
}

TEST(ConfigFile, DamagedHostStaysACommentWhateverItHolds) {
  // Address and alias both carry a line feed followed by a directive, which would become live
  // configuration if copied as they are.
  auto h = host("d", "d.example\nProxyCommand touch /tmp/address");
  h.host.ssh_config_alias = "d\nProxyCommand touch /tmp/alias\n";
  auto ok = host("ok", "ok.example");
  cx::ConfigInput in{{h, ok}, {h.host.id}, {}};
  auto text = cx::write_config(in);
  ASSERT_TRUE(text) << text.error().field;
  // The two fields are neutralised differently. Line feeds in the alias become blanks, including
  // the last one, so the header stays one line. The address is split at its line feed and every
  // piece gets its own comment prefix.
  EXPECT_EQ(text->substr(0, text->find("Host ok")),
            "# Host d ProxyCommand touch /tmp/alias \n"
            "    # korvane-address: d.example\n"
            "    # korvane-address: ProxyCommand touch /tmp/address\n"
            "\n");
  std::string out;
  // The lone byte 85 is not valid UTF-8 and is kept. The pair c2 85 is one control character and
  // becomes one blank, as does the carriage return.
  cx::write_damaged_block(out, "a\x85\xc2\x85" "b\r", "x");
  EXPECT_EQ(out, "# Host a\x85 b \n    # korvane-address: x\n\n");
  if (!ts::find_program("ssh")) GTEST_SKIP() << "no ssh";
  auto g = ssh_g(*text, "d");
  EXPECT_EQ(g.find("\nproxycommand "), std::string::npos) << g;
  // The hostname falls back to the alias asked for, which shows that no live block matched d.
  EXPECT_NE(g.find("\nhostname d\n"), std::string::npos) << g;
}

TEST(ConfigFile, CommentLines) {
  struct Case {
    const char* value;
    const char* lines;
  };
  // A carriage return with a line feed counts as one break, and a final line feed opens no further
  // line. An empty line in the middle keeps its prefix, so "a\n\nb\r" gives three lines, the last
  // with a blank in place of the lone carriage return.
  const std::vector<Case> cases = {
      {"", ""},
      {"a\r\nb\n", "    # korvane-notes: a\n    # korvane-notes: b\n"},
      {"x\ty", "    # korvane-notes: x y\n"},
      {"a\n\nb\r", "    # korvane-notes: a\n    # korvane-notes: \n    # korvane-notes: b \n"},
  };
  for (const auto& c : cases) {
    std::string out;
    cx::write_comment_lines(out, "notes", c.value);
    EXPECT_EQ(out, c.lines) << c.value;
  }
}

TEST(ConfigFile, RefusalsEndTheWholeExport) {
  struct Case {
    const char* what;
    std::function<void(cx::EffectiveHost&)> change;
    const char* field;
  };
  // Rows that change h.host alter the stored record; rows that set h.params.jump.value reach the
  // writer with a value the record does not hold. The refused extra keywords are matched without
  // regard to case, as INCLUDE and identityFile show.
  const std::vector<Case> cases = {
      {"user with a tab", [](auto& h) { h.host.params.user = "a\tb"; remerge(h); }, "user"},
      {"proxy command with a line feed",
       [](auto& h) { h.params.jump.value = records::ProxyCommand{"nc %h %p\nUser root"}; }, "ssh_config"},
      {"empty proxy command", [](auto& h) { h.params.jump.value = records::ProxyCommand{""}; }, "ssh_config"},
      {"extra Include", [](auto& h) { h.host.ssh_config_extra = {{"INCLUDE", "/etc/x"}}; }, "ssh_config_extra"},
      {"extra IdentityFile", [](auto& h) { h.host.ssh_config_extra = {{"identityFile", "k"}}; }, "ssh_config_extra"},
      {"extra keyword with a blank", [](auto& h) { h.host.ssh_config_extra = {{"a b", "k"}}; }, "ssh_config_extra"},
      {"chain host not exported", [](auto& h) { h.params.jump.value = records::JumpChain{{RecordId::make()}}; },
       "jump"},
  };
  for (const auto& c : cases) {
    auto h = host("h", "h.example");
    c.change(h);
    // A good host stands first, so the failure comes after a block that could be written. The
    // result still carries an error and no partial text.
    auto text = cx::write_config({{host("first", "f.example"), h}, {}, {}});
    ASSERT_FALSE(text) << c.what;
    EXPECT_EQ(text.error().field, c.field) << c.what;
  }
}

records::Endpoint tcp(std::string host, std::uint16_t port) { return {records::TcpEndpoint{std::move(host), port}}; }

TEST(ConfigFile, ForwardEndpointTexts) {
  struct Case {
    records::Endpoint endpoint;
    const char* text;  // null: refused as "tunnel_host"
  };
  // Brackets are added here and must not be in the stored host: "::1" gives [::1]:80, while
  // "[::1]" is refused. A name with a colon is refused as well, since "host:1" and port 80 would
  // run together as host:1:80. A socket path has no port and gets its quotes escaped.
  const std::vector<Case> cases = {
      {tcp("::1", 80), "\"[::1]:80\""},
      {tcp("fe80::1:2", 8080), "\"[fe80::1:2]:8080\""},
      {tcp("::ffff:10.0.0.1", 22), "\"[::ffff:10.0.0.1]:22\""},
      {tcp("10.0.0.1", 80), "\"10.0.0.1:80\""},
      {tcp("db.internal", 5432), "\"db.internal:5432\""},
      {tcp("[::1]", 80), nullptr},
      {tcp("fe80::1%eth0", 80), nullptr},
      {tcp("a/b", 80), nullptr},
      {tcp("host:1", 80), nullptr},
      {{records::UnixEndpoint{"/run/app \"x\".sock"}}, "\"/run/app \\\"x\\\".sock\""},
  };
  for (const auto& c : cases) {
    auto t = cx::endpoint_text(c.endpoint);
    if (!c.text) {
      ASSERT_FALSE(t) << *t;
      EXPECT_EQ(t.error().field, "tunnel_host");
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.text);
  }
}

// Forwards that start with the connection are live lines ssh reads; the
// others stay comments that say why, and a host's forwards keep their order.
TEST(ConfigFile, SavedForwardsAsOpenSshReadsThem) {
  KORVANE_REQUIRE_PEER(ts::find_program("ssh").has_value(), "ssh");
  auto web = host("web", "web.example");
  namespace tn = ops::tunnels;
  using records::TunnelKind;
  // Builds a forward that meets every condition for a live line: enabled by default, started on
  // host connect, on every device. Each variant below breaks one condition, so the label in its
  // comment has a single cause.
  auto make = [&](TunnelKind kind, records::Endpoint listen, std::optional<records::Endpoint> target) {
    auto t = tn::new_tunnel("t", RecordId::make(), web.host.id, kind, std::move(listen), std::move(target), 1);
    t.autostart = records::TunnelAutostart::on_host_connect;
    t.autostart_device_ids.reset();  // every device starts it
    return t;
  };
  auto local = make(TunnelKind::local, tcp("127.0.0.1", 15432), tcp("db.internal", 5432));
  auto remote = make(TunnelKind::remote, tcp("localhost", 18080), tcp("::1", 80));
  auto socks = make(TunnelKind::dynamic, tcp("::1", 1080), std::nullopt);
  auto off = make(TunnelKind::dynamic, tcp("127.0.0.1", 1081), std::nullopt);
  off.enabled = false;
  auto by_hand = make(TunnelKind::local, tcp("127.0.0.1", 2000), tcp("a.internal", 22));
  by_hand.autostart = records::TunnelAutostart::manual;
  auto at_start = make(TunnelKind::local, tcp("127.0.0.1", 2001), tcp("a.internal", 22));
  at_start.autostart = records::TunnelAutostart::on_app_start;
  auto one_device = make(TunnelKind::local, tcp("127.0.0.1", 2002), tcp("a.internal", 22));
  // An engaged set with one id limits the forward to that device, where the reset in make means no
  // limit.
  one_device.autostart_device_ids = records::RecordSet{};
  (*one_device.autostart_device_ids)[RecordId::make()] = true;
  cx::ConfigInput in{{web}, {}, {}, {}};
  // Forwards are looked up by host id, and the vector's order is the order of the lines in the
  // block.
  in.tunnels[web.host.id] = {local, remote, socks, off, by_hand, at_start, one_device};
  auto text = cx::write_config(in);
  ASSERT_TRUE(text) << text.error().field;
  // The first three are live. The others keep the complete directive behind a comment sign, with
  // the reason in parentheses.
  for (const char* line : {
           "    LocalForward \"127.0.0.1:15432\" \"db.internal:5432\"\n",
           "    RemoteForward \"localhost:18080\" \"[::1]:80\"\n",
           "    DynamicForward \"[::1]:1080\"\n",
           "    # korvane-tunnel (disabled): DynamicForward \"127.0.0.1:1081\"\n",
           "    # korvane-tunnel (manual): LocalForward \"127.0.0.1:2000\" \"a.internal:22\"\n",
           "    # korvane-tunnel (on_app_start): LocalForward \"127.0.0.1:2001\" \"a.internal:22\"\n",
           "    # korvane-tunnel (device_restricted): LocalForward \"127.0.0.1:2002\" \"a.internal:22\"\n",
       })
    EXPECT_NE(text->find(line), std::string::npos) << line << *text;
  EXPECT_LT(text->find("LocalForward \"127.0.0.1:15432\""), text->find("RemoteForward"));
  auto g = ssh_g(*text, "web");
  // ssh prints forwards in its own form, with brackets round names and IPv4 addresses too, so
  // these strings differ from the exported ones.
  EXPECT_NE(g.find("\nlocalforward [127.0.0.1]:15432 [db.internal]:5432\n"), std::string::npos) << g;
  EXPECT_NE(g.find("\nremoteforward [localhost]:18080 [::1]:80\n"), std::string::npos) << g;
  EXPECT_NE(g.find("\ndynamicforward [::1]:1080\n"), std::string::npos) << g;
  // None of the commented forwards may show up. The colon ties the number to a port position, so
  // other numbers in the output do not match.
  for (const char* port : {"1081", "2000", "2001", "2002"}) EXPECT_EQ(g.find(std::string(":") + port), std::string::npos) << g;

  // A forward host that is no address and holds a colon ends the export.
  in.tunnels[web.host.id] = {make(TunnelKind::local, tcp("127.0.0.1", 3000), tcp("x:y", 22))};
  auto refused = cx::write_config(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().field, "tunnel_host");
}

// Every block reads back through ssh -G as the vault means it.
TEST(ConfigFile, OpenSshReadsEveryBlockBack) {
  KORVANE_REQUIRE_PEER(ts::find_program("ssh").has_value(), "ssh");
  auto jump = host("Jump Box", "10.0.0.1");
  jump.host.params.user = "j";
  jump.host.params.port = 2201;
  remerge(jump);
  auto web = host("web", "web.example");
  // A quote and a backslash in the user must survive escaping on export and unescaping by ssh; the
  // expected line below shows the plain value again.
  web.host.params.user = "a\"b\\c";
  web.host.params.env = {{"LANG", "C.UTF-8"}, {"MSG", "x y\"z"}};
  // Zero is a value of its own here, not "unset": it must displace the default of 30 that the jump
  // host shows below.
  web.host.params.keepalive_interval_s = 0;
  web.host.params.forward_agent = true;
  web.host.params.jump = records::JumpChain{{jump.host.id}};
  RecordId key = RecordId::make(), hw = RecordId::make(), unknown = RecordId::make();
  // The first id has no entry in in.identities. It does not fail the export, and the keys after it
  // are still written.
  web.host.params.key_ids = std::vector<RecordId>{unknown, key, hw};
  web.host.ssh_config_extra = {{"Compression", "yes"}};
  web.host.allow_rsa_sha1 = true;
  web.host.notes = "line one\nProxyCommand sh";
  remerge(web);
  // This has to follow remerge, which would overwrite it. The zero must reach ssh as
  // "connecttimeout 0" and not turn into the default of 15.
  web.params.connect_timeout_s.value = 0;  // a group or defaults may hold it
  auto none = host("nokeys", "n.example");
  // An explicit choice of no keys differs from an unset list: it is written as "identityfile
  // none", so ssh does not fall back to its default key files.
  none.host.params.key_ids = records::NoKeys{};
  remerge(none);
  cx::ConfigInput in{{jump, web, none}, {}, {}};
  in.identities[key] = {cx::IdentityEntry::Kind::software, "keys/id ed", {"keys/id ed-cert.pub"}, "k", ""};
  // The hardware key is mentioned in a comment that points to its .pub file. The line feed in its
  // label must become a blank there, or the rest of the label would start a live line.
  in.identities[hw] = {cx::IdentityEntry::Kind::hardware, "keys/tpm", {}, "my\nkey", "dev-1"};
  auto text = cx::write_config(in);
  ASSERT_TRUE(text) << text.error().field;
  EXPECT_NE(text->find("    # korvane: hardware key my key (device dev-1): keys/tpm.pub\n"), std::string::npos)
      << *text;
  // The second line of the notes reads like a directive, so it needs a comment prefix of its own.
  EXPECT_NE(text->find("    # korvane-notes: ProxyCommand sh\n"), std::string::npos) << *text;

  struct Want {
    std::string alias;
    std::vector<std::string> lines;
  };
  // jump-box sets neither a keepalive nor a timeout, so its 30 and 15 are the defaults. The
  // proxyjump line of web names the jump host's derived alias, not its address.
  const std::vector<Want> wants = {
      {"jump-box", {"hostname 10.0.0.1", "user j", "port 2201", "serveraliveinterval 30", "connecttimeout 15"}},
      {"web",
       {"hostname web.example", "user a\"b\\c", "port 22", "proxyjump jump-box", "forwardagent yes",
        "setenv LANG=C.UTF-8", "setenv MSG=x y\"z", "connecttimeout 0", "identityfile keys/id ed",
        "certificatefile keys/id ed-cert.pub", "identitiesonly yes", "compression yes"}},
      {"nokeys", {"identityfile none", "identitiesonly yes"}},
  };
  for (const auto& w : wants) {
    auto g = ssh_g(*text, w.alias);
    for (const auto& line : w.lines) EXPECT_NE(g.find("\n" + line + "\n"), std::string::npos) << w.alias << ": " << line << g;
  }
  auto g = ssh_g(*text, "web");
  EXPECT_EQ(g.find("\nserveraliveinterval 30\n"), std::string::npos);
  EXPECT_EQ(g.find("\nproxycommand"), std::string::npos);
  // Searched without line ends, because ssh prints algorithms as comma-separated lists. It is
  // asked for by allow_rsa_sha1 on this host.
  EXPECT_NE(g.find("ssh-rsa"), std::string::npos);
}

// No hosts is a success with empty text, not an error, and no header is written.
TEST(ConfigFile, NoHostsNoText) {
  auto text = cx::write_config({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace korvane::vault
