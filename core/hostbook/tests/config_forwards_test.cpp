// An ssh_config's LocalForward, RemoteForward and DynamicForward lines through
// the import page's apply call over a real vault: each forward of a host that
// is written becomes its tunnel, started when the host connects; what the
// tunnel check refuses is told and never stored; a second import adds nothing;
// the export writes the same lines again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/hostbook/config_forwards.h"
#include "core/hostbook/credential_import.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/tests/config_text.h"
#include "vault/ops/config_file.h"
#include "vault/ops/config_input.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook {
namespace {

namespace rec = vault::records;
namespace req = import_request;
namespace ts = korvane::testsupport;
using config_import::DirectiveOutcome;
using rec::TunnelKind;
using testing::run;

rec::Endpoint tcp(std::string host, std::uint16_t port) { return rec::Endpoint{rec::TcpEndpoint{std::move(host), port}}; }
rec::Endpoint sock(std::string path) { return rec::Endpoint{rec::UnixEndpoint{std::move(path)}}; }

const char* kConfig =
    "Host web\n"                                              // 1
    "  HostName 10.0.0.5\n"                                   // 2
    "  LocalForward 127.0.0.1:18080 127.0.0.1:80\n"           // 3
    "  LocalForward 5432 db.internal:5432\n"                  // 4
    "  LocalForward [::1]:8443 [2001:db8::7]:443\n"           // 5
    "  LocalForward /tmp/web.sock ~/app.sock\n"               // 6
    "  RemoteForward 9000 localhost:3000\n"                   // 7
    "  RemoteForward ~/relay.sock /run/agent.sock\n"          // 8
    "  DynamicForward *:1081\n"                               // 9
    "  LocalForward 8080\n"                                   // 10 no target
    "  LocalForward ~/here.sock localhost:80\n"               // 11 "~/" is the server's
    "  RemoteForward 9001\n"                                  // 12 ssh's SOCKS on the server
    "  DynamicForward /tmp/socks.sock\n"                      // 13 a proxy listens on a port
    "  LocalForward 70000 localhost:80\n"                     // 14
    "  LocalForward 127.0.0.1:18080 127.0.0.1:80\n"           // 15 the same as line 3
    "Host left\n"                                             // 16
    "  HostName 10.0.0.6\n"                                   // 17
    "  LocalForward 2222 x.internal:22\n"                     // 18
    "Host broken\n"                                           // 19
    "  HostName bad_host!\n"                                  // 20
    "  LocalForward 2223 x.internal:22\n"                     // 21
    "Host *\n"                                                // 22
    "  DynamicForward 1080\n";                                // 23

// An endpoint as `ssh -G` prints a forward's side: "[host]:port" or a path.
std::string as_ssh_prints(const rec::Endpoint& e) {
  if (const auto* u = std::get_if<rec::UnixEndpoint>(&e.where)) return u->path;
  const auto& t = std::get<rec::TcpEndpoint>(e.where);
  return "[" + t.host + "]:" + std::to_string(t.port);
}

// Read against ssh itself: a line ssh refuses is refused here too, and one
// taken here is the forward ssh makes of it (a listener without a bind
// address is ssh's "localhost", the editor's 127.0.0.1 or localhost here).
TEST(ConfigForwardLines, EachLineTakenIsTheForwardSshMakesAndWhatSshRefusesIsRefused) {
  const auto ssh = ts::find_program("ssh");
  KORVANE_REQUIRE_PEER(ssh.has_value(), "ssh");
  struct Case {
    std::string line;
    std::optional<std::string> refused;  // the field named
    bool ssh_takes = false;              // a refused line ssh reads: a forward no tunnel can be
  };
  const std::vector<Case> cases = {
      {"LocalForward 127.0.0.1:18080 127.0.0.1:80", {}},
      {"LocalForward 18080 db.internal:5432", {}},
      {"LocalForward [::1]:8443 [2001:db8::7]:443", {}},
      {"LocalForward [127.0.0.1]:8081 [db.internal]:80", {}},  // as ssh -G writes them
      {"LocalForward localhost:8082 /run/app.sock", {}},
      {"LocalForward /tmp/l.sock ~/app.sock", {}},
      {"LocalForward *:8083 x.internal:80", {}},
      {"RemoteForward 9000 localhost:3000", {}},
      {"RemoteForward 0 localhost:3000", {}},
      {"RemoteForward [::1]:9001 /run/agent.sock", {}},
      {"DynamicForward 1080", {}},
      {"DynamicForward [::1]:1081", {}},
      {"LocalForward 8080", "target"},
      {"LocalForward 8080 80", "target"},
      {"LocalForward 70000 localhost:80", "listen"},
      {"LocalForward 0 localhost:80", "listen"},
      {"LocalForward 8084 localhost:0", "target"},
      {"LocalForward [::1 localhost:80", "listen"},
      {"LocalForward 8085 [a:b]:80", "target", true},  // no address: the export could not write it
      {"LocalForward a:b:8086 localhost:80", "listen"},
      {"RemoteForward 9002", "target", true},  // ssh's SOCKS proxy on the server
      {"DynamicForward 1082 extra", "target"},
      {"DynamicForward /tmp/socks.sock", "listen", true},
  };
  ts::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto cfg = ssh::config::parse_text("Host x\n  " + c.line + "\n", std::nullopt);
    ASSERT_TRUE(cfg);
    const auto& entry = cfg->blocks[1].entries.at(0);
    const RecordId host = RecordId::make();
    auto t = config::forward_tunnel(entry, "x", host, 5);
    ts::write_file(dir / "config", "Host x\n  " + c.line + "\n");
    auto g = ts::run_stdout({ssh->string(), "-G", "-F", (dir / "config").string(), "x"});
    if (c.refused) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), *c.refused);
      EXPECT_EQ(g.status == 0, c.ssh_takes) << g.output;
      continue;
    }
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(g.status, 0) << g.errors;
    EXPECT_EQ(t->host_id, host);
    EXPECT_EQ(t->created_at, 5);
    // ssh's own reading of the line, with the bind address ssh leaves unset filled in.
    std::string printed;
    for (std::size_t at = g.output.find("\n" + entry.name + " "); at != std::string::npos;
         at = std::string::npos)
      printed = g.output.substr(at + 1, g.output.find('\n', at + 1) - at - 1);
    std::string ours = entry.name + " " + as_ssh_prints(t->listen);
    if (t->target) ours += " " + as_ssh_prints(*t->target);
    for (const char* unset : {"[127.0.0.1]:", "[localhost]:", "[0.0.0.0]:"}) {
      const auto bind = printed.find(" ") + 1;
      if (ours.compare(bind, std::strlen(unset), unset) == 0 && printed.compare(bind, 1, "[") != 0)
        ours.erase(bind, std::strlen(unset));
    }
    if (c.line.find(" *:") != std::string::npos) ours.replace(ours.find("[0.0.0.0]"), 9, "[*]");
    EXPECT_EQ(ours, printed) << g.output;
  }
}

struct ConfigForwards : testing::BookFixture {
  std::vector<rec::Tunnel> tunnels() {
    auto rows = on_vault([](vault::storage::Storage& s) { return vault::ops::tunnels::list(s); });
    EXPECT_TRUE(rows);
    std::vector<rec::Tunnel> out;
    if (rows)
      for (const auto& r : *rows)
        if (const auto* t = std::get_if<rec::Tunnel>(&r)) out.push_back(*t);
    return out;
  }
  Result<ImportOutcome> import(std::string_view text, std::set<std::string> skip, std::int64_t now) {
    auto preview = run(preview_ssh_config(*book, testing::config_text(text), now));
    if (!preview) return std::unexpected(preview.error());
    return run(apply_import(*book, req::ConfigHosts{std::move(*preview), std::move(skip)}, now));
  }
  std::string exported() {
    auto text = on_vault([](vault::storage::Storage& s) -> vault::VaultResult<std::string> {
      return vault::ops::config_export::write_config(TRY(vault::ops::config_export::config_input(s)));
    });
    EXPECT_TRUE(text);
    return text ? *text : std::string();
  }
};

TEST_F(ConfigForwards, EachForwardOfAWrittenHostIsItsTunnelOnceAndWhatTheCheckRefusesIsTold) {
  auto out = import(kConfig, {"left"}, 1000);
  ASSERT_TRUE(out) << out.error().key;
  ASSERT_TRUE(out->config);
  ASSERT_EQ(out->config->stored.size(), 1u);  // "left" skipped, "broken" refused
  const RecordId web = out->config->stored[0].id;

  struct Want {
    std::string name;
    TunnelKind kind;
    rec::Endpoint listen;
    std::optional<rec::Endpoint> target;
  };
  const std::vector<Want> want = {
      {"web LocalForward 127.0.0.1:18080", TunnelKind::local, tcp("127.0.0.1", 18080), tcp("127.0.0.1", 80)},
      {"web LocalForward 5432", TunnelKind::local, tcp("127.0.0.1", 5432), tcp("db.internal", 5432)},
      {"web LocalForward [::1]:8443", TunnelKind::local, tcp("::1", 8443), tcp("2001:db8::7", 443)},
      {"web LocalForward /tmp/web.sock", TunnelKind::local, sock("/tmp/web.sock"), sock("~/app.sock")},
      {"web RemoteForward 9000", TunnelKind::remote, tcp("localhost", 9000), tcp("localhost", 3000)},
      {"web RemoteForward ~/relay.sock", TunnelKind::remote, sock("~/relay.sock"), sock("/run/agent.sock")},
      {"web DynamicForward *:1081", TunnelKind::dynamic, tcp("0.0.0.0", 1081), std::nullopt},
      {"web DynamicForward 1080", TunnelKind::dynamic, tcp("127.0.0.1", 1080), std::nullopt},
  };
  auto saved = tunnels();
  ASSERT_EQ(saved.size(), want.size());
  ASSERT_EQ(out->config->tunnels.size(), want.size());
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    auto t = std::ranges::find_if(saved, [&](const rec::Tunnel& t) { return t.name == w.name; });
    ASSERT_NE(t, saved.end());
    EXPECT_EQ(t->host_id, web);
    EXPECT_EQ(t->kind, w.kind);
    EXPECT_EQ(t->listen, w.listen);
    EXPECT_EQ(t->target, w.target);
    // What ssh does with the line: it runs with every connection, on every device.
    EXPECT_TRUE(t->enabled);
    EXPECT_EQ(t->autostart, rec::TunnelAutostart::on_host_connect);
    EXPECT_FALSE(t->autostart_device_ids.has_value());
    EXPECT_TRUE(vault::ops::tunnels::validate(*t));
  }

  // Every forward line is told; the ones the tunnel check refuses as values it cannot take.
  std::map<std::uint64_t, DirectiveOutcome> told;
  for (const auto& l : out->config->report.lines)
    if (l.alias == "web" && l.keyword.ends_with("forward")) told[l.line] = l.outcome;
  for (std::uint64_t line : {3, 4, 5, 6, 7, 8, 9, 15, 23}) EXPECT_EQ(told[line], DirectiveOutcome::not_handled) << line;
  for (std::uint64_t line : {10, 11, 12, 13, 14}) EXPECT_EQ(told[line], DirectiveOutcome::invalid) << line;

  // The same file again, "left" taken this time: only its forwards are new.
  auto again = import(kConfig, {}, 2000);
  ASSERT_TRUE(again) << again.error().key;
  ASSERT_EQ(again->config->tunnels.size(), 2u);
  for (const auto& t : again->config->tunnels) EXPECT_NE(t.host_id, web);
  EXPECT_EQ(tunnels().size(), want.size() + 2);
}

// The forwards the export writes as directives come back as the same
// tunnels: an import of the export adds none, and exports the same text.
TEST_F(ConfigForwards, AnExportedFileImportsIntoTheSameForwardsAndExportsTheSameLines) {
  ASSERT_TRUE(import(kConfig, {}, 1000));
  const auto count = tunnels().size();
  const std::string first = exported();
  for (const char* line : {"    LocalForward \"127.0.0.1:18080\" \"127.0.0.1:80\"\n",
                           "    LocalForward \"[::1]:8443\" \"[2001:db8::7]:443\"\n",
                           "    RemoteForward \"~/relay.sock\" \"/run/agent.sock\"\n",
                           "    DynamicForward \"0.0.0.0:1081\"\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  EXPECT_EQ(first.find("korvane-tunnel"), std::string::npos) << first;

  auto back = import(first, {}, 2000);
  ASSERT_TRUE(back) << back.error().key;
  EXPECT_TRUE(back->config->tunnels.empty());
  EXPECT_EQ(tunnels().size(), count);
  EXPECT_EQ(exported(), first);
}

// A forward a saved host already has, in whatever state the user left it,
// stays as it is; only the forwards it lacks are added.
TEST_F(ConfigForwards, AForwardTheSavedHostHasStaysAsTheUserLeftIt) {
  rec::Host web = rec::hosts::new_host("10.0.0.5", 1);
  web.name = "web";
  web.ssh_config_alias = "web";
  ASSERT_TRUE(on_vault([web](vault::storage::Storage& s) { return vault::ops::hosts::save_with_tags(s, web, {}, 1); }));
  auto off = vault::ops::tunnels::new_tunnel("my web", RecordId::make(), web.id, TunnelKind::local,
                                             tcp("127.0.0.1", 18080), tcp("127.0.0.1", 80), 1);
  off.enabled = false;
  ASSERT_TRUE(on_vault([off](vault::storage::Storage& s) { return vault::ops::tunnels::save(s, off); }));

  auto out = import("Host web\n  LocalForward 127.0.0.1:18080 127.0.0.1:80\n  LocalForward 18081 127.0.0.1:81\n", {},
                    1000);
  ASSERT_TRUE(out) << out.error().key;
  ASSERT_EQ(out->config->stored.size(), 1u);
  EXPECT_EQ(out->config->stored[0].id, web.id);
  ASSERT_EQ(out->config->tunnels.size(), 1u);
  EXPECT_EQ(out->config->tunnels[0].listen, tcp("127.0.0.1", 18081));
  auto saved = tunnels();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(*std::ranges::find(saved, off.id, &rec::Tunnel::id), off);
}

}  // namespace
}  // namespace korvane::core::hostbook
