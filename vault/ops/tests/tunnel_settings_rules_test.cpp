/*
 * Checks the validation rules for tunnels and settings as plain functions on records, with no
 * vault behind them. Whether an endpoint is valid depends on the tunnel kind and on the side it is
 * used for; the whole-tunnel check builds on that and names one offending field in its error. The
 * settings tests walk along both edges of each numeric range and compare the field name that comes
 * back, with an empty string standing for success.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vault/ops/settings_rules.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::vault {
namespace {

using ops::tunnels::Side;

records::Endpoint tcp(std::string host, std::uint16_t port) { return {records::TcpEndpoint{std::move(host), port}}; }
records::Endpoint unix_at(std::string path) { return {records::UnixEndpoint{std::move(path)}}; }

TEST(TunnelRules, EndpointTable) {
  struct Case {
    const char* what;
    records::Endpoint e;
    records::TunnelKind kind;
    Side side;
    bool ok;
  };
  // Port 0 passes only as the listening side of a remote tunnel, where the server may pick the
  // port. A path under ~/ passes as a local target or a remote listener, the two cases where the
  // socket lies on the remote host, and it needs something after the slash. The path limit counts
  // bytes: a slash and 102 letters make 103, the longest accepted. White space in a host name is
  // refused in its Unicode form too, here the no-break space c2 a0.
  const std::vector<Case> cases = {
      {"remote listen port 0", tcp("localhost", 0), records::TunnelKind::remote, Side::listen, true},
      {"local listen port 0", tcp("localhost", 0), records::TunnelKind::local, Side::listen, false},
      {"remote target port 0", tcp("localhost", 0), records::TunnelKind::remote, Side::target, false},
      {"local target ~/sock", unix_at("~/app.sock"), records::TunnelKind::local, Side::target, true},
      {"local listen ~/sock", unix_at("~/app.sock"), records::TunnelKind::local, Side::listen, false},
      {"remote listen ~/sock", unix_at("~/app.sock"), records::TunnelKind::remote, Side::listen, true},
      {"dynamic ~/sock", unix_at("~/app.sock"), records::TunnelKind::dynamic, Side::listen, false},
      {"~/ alone", unix_at("~/"), records::TunnelKind::local, Side::target, false},
      {"relative", unix_at("app.sock"), records::TunnelKind::local, Side::listen, false},
      {"empty path", unix_at(""), records::TunnelKind::local, Side::listen, false},
      {"103 bytes", unix_at("/" + std::string(102, 's')), records::TunnelKind::local, Side::listen, true},
      {"104 bytes", unix_at("/" + std::string(103, 's')), records::TunnelKind::local, Side::listen, false},
      {"host with space", tcp("my host", 80), records::TunnelKind::local, Side::target, false},
      {"host with nbsp", tcp("my\xc2\xa0host", 80), records::TunnelKind::local, Side::target, false},
      {"host name", tcp("db1.internal.example", 5432), records::TunnelKind::local, Side::target, true},
      {"empty host", tcp("", 80), records::TunnelKind::local, Side::target, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ops::tunnels::endpoint_valid(c.e, c.kind, c.side), c.ok) << c.what;
}

TEST(TunnelRules, WholeTunnelFieldOrder) {
  // t is the valid starting point. Each variant below copies it and breaks one thing, except where
  // two faults are combined to show the order of checks.
  records::Tunnel t;
  t.name = "db";
  t.kind = records::TunnelKind::local;
  t.listen = tcp("127.0.0.1", 5432);
  t.target = tcp("db", 5432);
  EXPECT_TRUE(ops::tunnels::validate(t));

  records::Tunnel d = t;
  d.kind = records::TunnelKind::dynamic;
  // A dynamic tunnel learns its destinations from its clients, so a fixed target is an error and
  // must be cleared.
  EXPECT_EQ(ops::tunnels::validate(d).error(), VaultError::invalid("target"));
  d.target.reset();
  EXPECT_TRUE(ops::tunnels::validate(d));
  // An absolute socket path, yet still refused: a dynamic tunnel has to listen on TCP.
  d.listen = unix_at("/tmp/s");
  EXPECT_EQ(ops::tunnels::validate(d).error(), VaultError::invalid("listen"));

  records::Tunnel n = t;
  n.name = " db";
  // Name and listener are both invalid now. The error reports the name, so that is checked first.
  n.listen = tcp("x", 0);
  EXPECT_EQ(ops::tunnels::validate(n).error(), VaultError::invalid("name"));

  records::Tunnel m = t;
  m.target.reset();
  EXPECT_EQ(ops::tunnels::validate(m).error(), VaultError::invalid("target"));

  records::Tunnel a = t;
  // A device belongs to the set only with the value true. An entry holding false is an error,
  // while an empty set is fine.
  a.autostart_device_ids = records::RecordSet{{RecordId::make(), false}};
  EXPECT_EQ(ops::tunnels::validate(a).error(), VaultError::invalid("autostart_device_ids"));
  a.autostart_device_ids = records::RecordSet{{RecordId::make(), true}};
  EXPECT_TRUE(ops::tunnels::validate(a));
  a.autostart_device_ids = records::RecordSet{};
  EXPECT_TRUE(ops::tunnels::validate(a));

  // Characters, not bytes: 128 two-byte characters pass, 129 do not.
  records::Tunnel l = t;
  std::string e_acute = "\xc3\xa9";
  l.name.clear();
  // 128 of these characters take 256 bytes, so a limit on bytes would already refuse the name.
  for (int i = 0; i < 128; ++i) l.name += e_acute;
  EXPECT_TRUE(ops::tunnels::validate(l));
  l.name += e_acute;
  EXPECT_EQ(ops::tunnels::validate(l).error(), VaultError::invalid("name"));
}

TEST(TunnelRules, NewTunnel) {
  const RecordId id = RecordId::make(), host = RecordId::make();
  records::Tunnel t = ops::tunnels::new_tunnel("web", id, host, records::TunnelKind::local, tcp("127.0.0.1", 8080), tcp("web", 80), 1234);
  EXPECT_EQ(t.id, id);
  EXPECT_EQ(t.host_id, host);
  EXPECT_EQ(t.name, "web");
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.autostart, records::TunnelAutostart::manual);
  // The set must be present though empty, not missing altogether.
  ASSERT_TRUE(t.autostart_device_ids);
  EXPECT_TRUE(t.autostart_device_ids->empty());
  EXPECT_EQ(t.created_at, 1234);
  EXPECT_EQ(t.updated_at, 1234);
  EXPECT_TRUE(ops::tunnels::validate(t));
  // The stored form reads back as the same record.
  auto back = records::Tunnel::deserialize(t.to_value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(SettingsRules, LocalBoundaries) {
  // Reduces a result to the name of the refused field, or an empty string when it passes. As the
  // result is a std::string, comparing it with the table's char pointers compares the text.
  auto field = [](const records::LocalSettings& s) {
    auto r = ops::settings::validate_local(s);
    return r ? std::string() : r.error().field;
  };
  records::LocalSettings s;
  EXPECT_EQ(field(s), "");
  // The sizes stay int in the table and are narrowed only on assignment; printed as eight-bit
  // values they would appear as characters in a failure message.
  for (auto [size, expect] : std::vector<std::pair<int, const char*>>{
           {7, "terminal.font_size"}, {8, ""}, {72, ""}, {73, "terminal.font_size"}}) {
    records::LocalSettings x;
    x.terminal_font_size = static_cast<std::uint8_t>(size);
    EXPECT_EQ(field(x), expect) << size;
  }
  records::LocalSettings e;
  // An empty command is refused, unlike no command at all.
  e.files_editor_command = "";
  EXPECT_EQ(field(e), "files.editor_command");
  e.files_editor_command = "code --wait";
  EXPECT_EQ(field(e), "");
  // The upper limit of 1440 minutes is one full day.
  for (auto [mins, expect] : std::vector<std::pair<int, const char*>>{
           {0, "security.auto_lock_minutes"}, {1, ""}, {1440, ""}, {1441, "security.auto_lock_minutes"}}) {
    records::LocalSettings x;
    x.security_auto_lock_minutes = static_cast<std::uint16_t>(mins);
    EXPECT_EQ(field(x), expect) << mins;
  }
  records::LocalSettings never;
  // With no value there is nothing to check against the range, so zero, which is refused above, is
  // not the way to turn locking off.
  never.security_auto_lock_minutes.reset();
  EXPECT_EQ(field(never), "");
  records::LocalSettings k;
  // Fresh ids keep the list free of repeats, so the 101st key fails on the count alone.
  for (int i = 0; i < 100; ++i) k.agent_key_ids.push_back(RecordId::make());
  EXPECT_EQ(field(k), "");
  k.agent_key_ids.push_back(RecordId::make());
  EXPECT_EQ(field(k), "agent.key_ids");
  records::LocalSettings twice;
  auto id = RecordId::make();
  // Far below the count limit, so the error can only come from the repeated id.
  twice.agent_key_ids = {id, id};
  EXPECT_EQ(field(twice), "agent.key_ids");
}

TEST(SettingsRules, PortableBoundaries) {
  auto field = [](const records::Settings& s) {
    auto r = ops::settings::validate_portable(s);
    return r ? std::string() : r.error().field;
  };
  // Both ends of the range, 1000 and 1000000, are themselves accepted.
  for (auto [lines, expect] : std::vector<std::pair<std::uint32_t, const char*>>{
           {999, "terminal.scrollback_lines"}, {1000, ""}, {1000000, ""}, {1000001, "terminal.scrollback_lines"}}) {
    records::Settings s;
    s.terminal_scrollback_lines = lines;
    EXPECT_EQ(field(s), expect) << lines;
  }
  // Between 1 and 4 parallel transfers are allowed; zero is refused rather than read as no limit.
  for (auto [n, expect] : std::vector<std::pair<int, const char*>>{
           {0, "transfers.max_parallel"}, {1, ""}, {4, ""}, {5, "transfers.max_parallel"}}) {
    records::Settings s;
    s.transfers_max_parallel = static_cast<std::uint8_t>(n);
    EXPECT_EQ(field(s), expect) << n;
  }
  // The directory has to start with a slash or with ~/, so a bare ~ and a relative name are
  // refused, as is an empty string.
  for (auto [dir, expect] : std::vector<std::pair<const char*, const char*>>{
           {"~/img", ""}, {"/var/img", ""}, {"~", "image.upload_dir"}, {"img", "image.upload_dir"},
           {"", "image.upload_dir"}}) {
    records::Settings s;
    s.image_upload_dir = dir;
    EXPECT_EQ(field(s), expect) << dir;
  }
}

}  // namespace
}  // namespace korvane::vault
