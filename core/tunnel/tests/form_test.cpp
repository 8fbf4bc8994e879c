/*
 * Checks the decisions behind the tunnel editor and the tunnel list, all on plain values, with no
 * socket or server involved. Text typed by the user goes through the port and path parsers and
 * build_record into a tunnel record; restart_for then compares a running record with an edited
 * one, and tunnels_to_start picks what to launch once a host connects. The last test maps start
 * errors and running times to message keys. Most tests are tables whose rows differ in one detail,
 * with saved and edited supplying the records they start from.
 */
#include <gtest/gtest.h>

#include "core/tunnel/form.h"
#include "core/tunnel/loopback.h"

namespace korvane::core::tunnel::form {
namespace {

using K = rec::TunnelKind;
using A = rec::TunnelAutostart;

rec::Endpoint tcp(std::string host, std::uint16_t port) { return rec::Endpoint{rec::TcpEndpoint{std::move(host), port}}; }
rec::Endpoint sock(std::string path) { return rec::Endpoint{rec::UnixEndpoint{std::move(path)}}; }

const RecordId kHost = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f60");
const RecordId kOtherHost = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f61");
// The id handed to build_record for a tunnel that has none yet. The autostart test uses it again
// as a device other than kDevice.
const RecordId kNew = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f62");
const RecordId kDevice = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f63");

// Both times are 1, so the 99 that edited passes as the current time shows which of them a build
// has changed. The switches `enabled` and `autostart` keep the record's defaults.
rec::Tunnel saved(K kind, rec::Endpoint listen, std::optional<rec::Endpoint> target) {
  rec::Tunnel t;
  t.id = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f70");
  t.name = "db";
  t.host_id = kHost;
  t.kind = kind;
  t.listen = std::move(listen);
  t.target = std::move(target);
  t.created_at = t.updated_at = 1;
  return t;
}

TEST(TunnelForm, LoopbackChecksKeepTheirOwnRules) {
  struct Case {
    const char* host;
    bool bind;
  };
  // The page's check and the listener's agree on these; the common check
  // (any case of "localhost", no brackets) is another one.
  const std::vector<Case> cases = {
      {"localhost", true},  {"[localhost]", true}, {"[[localhost]]", true}, {"127.0.0.1", true},
      {"127.255.3.9", true}, {"::1", true},        {"[::1]", true},         {"0:0:0:0:0:0:0:1", true},
      {"LOCALHOST", false}, {"0.0.0.0", false},    {"::", false},           {"128.0.0.1", false},
      {"127.0.0.1x", false}, {"127.1", false},      {"localhost.example", false}, {"::ffff:127.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Both functions are held to one expected value, so a change to either that makes them
    // disagree on a listed host fails here.
    EXPECT_EQ(is_loopback_bind(c.host), c.bind);
    EXPECT_EQ(is_loopback_host(c.host), c.bind);
  }
}

TEST(TunnelForm, PortsAndPaths) {
  struct PortCase {
    const char* text;
    bool allow_zero;
    std::optional<std::uint16_t> port;
  };
  // Spaces around the number and a single leading plus are allowed. Zero is stricter: it needs
  // allow_zero and must be written exactly "0", so "00" and "+0" fail even where zero is
  // permitted.
  const std::vector<PortCase> ports = {
      {"8080", false, 8080}, {" +8080 ", false, 8080}, {"65535", false, 65535}, {"65536", false, std::nullopt},
      {"-1", false, std::nullopt}, {"8a", false, std::nullopt}, {"+", false, std::nullopt}, {"-", false, std::nullopt},
      {"", false, std::nullopt}, {"++1", false, std::nullopt}, {"0", false, std::nullopt}, {"0", true, 0},
      {"00", true, std::nullopt}, {"+0", true, std::nullopt}, {"1 2", false, std::nullopt},
  };
  for (const auto& c : ports) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port(c.text, c.allow_zero), c.port);
  }
  struct PathCase {
    std::string text;
    bool allow_home;
    std::optional<std::string> path;
  };
  // The limit counts the slash: 1 + 1023 = 1024 bytes pass and 1025 fail. Trimming comes first, so
  // a NEL at the end disappears while one inside the path rejects it, as does the control byte
  // \x01. A path in the home folder needs allow_home, and a relative one fails even with it. The
  // literal "\xc2\x85" "a" is split because a hex escape would otherwise take the "a" as another
  // digit.
  const std::vector<PathCase> paths = {
      {"/run/app.sock", false, "/run/app.sock"},
      {"  /run/app.sock ", false, "/run/app.sock"},
      {"/", false, std::nullopt},
      {"~/app.sock", false, std::nullopt},
      {"~/app.sock", true, "~/app.sock"},
      {"/" + std::string(1023, 'a'), false, "/" + std::string(1023, 'a')},
      {"/" + std::string(1024, 'a'), false, std::nullopt},
      {"/run/a\x01", false, std::nullopt},
      {"/run/\xc2\x85" "a", false, std::nullopt},
      {"/run/a\xc2\x85", false, "/run/a"},  // a trailing NEL is white space, trimmed
      {"run/app.sock", true, std::nullopt},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_socket_path(c.text, c.allow_home), c.path);
  }
  EXPECT_EQ(endpoint_text(tcp("db", 5432)), "db:5432");
  // An IPv6 host gets brackets, without which its own colons would run into the one before the
  // port.
  EXPECT_EQ(endpoint_text(tcp("::1", 22)), "[::1]:22");
  EXPECT_EQ(endpoint_text(sock("/run/x")), "/run/x");
}

// The editor opened on `t` (or on a new tunnel), then changed by `edit`.
Built edited(const std::optional<rec::Tunnel>& t, const std::function<void(EditorValues&)>& edit,
             std::optional<RecordId> device = std::nullopt) {
  // With a saved tunnel the form opens on its values; without one it opens empty for kHost, and
  // `edit` must fill in what a valid record needs.
  auto v = opening_values(t, kHost);
  edit(v);
  return build_record(v, 99, kNew, device);
}

TEST(TunnelForm, EditorBuildsTheRecord) {
  const auto lan = saved(K::local, tcp("192.168.1.5", 8080), tcp("db", 5432));
  struct Case {
    const char* name;
    std::optional<rec::Tunnel> start;
    std::function<void(EditorValues&)> edit;
    std::optional<rec::Endpoint> listen;  // none: invalid
    // Left out in a valid case, it means that the built record must have no target, as for a
    // dynamic tunnel, whose typed destination is dropped.
    std::optional<rec::Endpoint> target = std::nullopt;
  };
  auto none = [](EditorValues&) {};
  const std::vector<Case> cases = {
      {"saved and unchanged keeps its host", lan, none, tcp("192.168.1.5", 8080), tcp("db", 5432)},
      {"another port keeps the saved host", lan, [](EditorValues& v) { v.listen = "8081"; }, tcp("192.168.1.5", 8081),
       tcp("db", 5432)},
      {"exposure switched on, same port", saved(K::local, tcp("127.0.0.1", 8080), tcp("db", 5432)),
       [](EditorValues& v) { v.open_to_network = true; }, tcp("0.0.0.0", 8080), tcp("db", 5432)},
      {"exposure switched off", lan, [](EditorValues& v) { v.open_to_network = false; }, tcp("127.0.0.1", 8080),
       tcp("db", 5432)},
      {"new remote on port 0", std::nullopt,
       [](EditorValues& v) { v.direction = K::remote, v.name = "r", v.listen = "0", v.destination = "localhost:80"; },
       tcp("localhost", 0), tcp("localhost", 80)},
      {"port 0 is remote only", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "0", v.destination = "db:1"; }, std::nullopt},
      {"a plus and spaces", std::nullopt, [](EditorValues& v) { v.name = "l", v.listen = " +8080 ", v.destination = "db:1"; },
       tcp("127.0.0.1", 8080), tcp("db", 1)},
      {"socket listener", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "/run/app.sock", v.destination = "db:1"; }, sock("/run/app.sock"),
       tcp("db", 1)},
      {"home path listens only on the server", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "~/app.sock", v.destination = "db:1"; }, std::nullopt},
      {"home path for a remote listener", std::nullopt,
       [](EditorValues& v) { v.direction = K::remote, v.name = "r", v.listen = "~/app.sock", v.destination = "db:1"; },
       sock("~/app.sock"), tcp("db", 1)},
      {"lone slash", std::nullopt, [](EditorValues& v) { v.name = "l", v.listen = "/", v.destination = "db:1"; },
       std::nullopt},
      {"bracketed IPv6 destination", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "[::1]:22"; }, tcp("127.0.0.1", 2222),
       tcp("::1", 22)},
      {"bare IPv6 destination", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "::1:22"; }, std::nullopt},
      {"destination without a port", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "db"; }, std::nullopt},
      {"destination port 0", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "db:0"; }, std::nullopt},
      {"destination host with a space", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "d b:1"; }, std::nullopt},
      {"a server socket as destination", std::nullopt,
       [](EditorValues& v) { v.name = "l", v.listen = "2222", v.destination = "~/db.sock"; }, tcp("127.0.0.1", 2222),
       sock("~/db.sock")},
      {"dynamic ignores the destination", std::nullopt,
       [](EditorValues& v) { v.direction = K::dynamic, v.name = "s", v.listen = "1080", v.destination = "junk"; },
       tcp("127.0.0.1", 1080)},
      {"dynamic never listens on a socket", std::nullopt,
       [](EditorValues& v) { v.direction = K::dynamic, v.name = "s", v.listen = "/run/s.sock"; }, std::nullopt},
      {"name of spaces only", std::nullopt,
       [](EditorValues& v) { v.name = "  ", v.listen = "2222", v.destination = "db:1"; }, std::nullopt},
      {"no host chosen", std::nullopt,
       [](EditorValues& v) { v.host.reset(), v.name = "l", v.listen = "2222", v.destination = "db:1"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = edited(c.start, c.edit);
    // Invalid cases stop here, because the comparison below dereferences c.listen.
    if (!c.listen) {
      EXPECT_FALSE(b.tunnel);
      continue;
    }
    // A failed ASSERT leaves the whole test, so the cases after it do not run; it keeps the lines
    // below from dereferencing an empty optional. The failure prints the message key that the
    // build reported.
    ASSERT_TRUE(b.tunnel) << b.invalid_key;
    EXPECT_EQ(b.tunnel->listen, *c.listen);
    EXPECT_EQ(b.tunnel->target, c.target);
  }
}

TEST(TunnelForm, EditorRecordDetails) {
  // One message per direction, whatever field is wrong.
  EXPECT_EQ(edited(std::nullopt, [](EditorValues& v) { v.direction = K::dynamic; }).invalid_key, "tunnels.edit.invalid_socks");
  // An untouched new form is not valid yet, so it yields the general key; only the dynamic
  // direction has a key of its own.
  EXPECT_EQ(edited(std::nullopt, [](EditorValues&) {}).invalid_key, "tunnels.edit.invalid");
  // Names are trimmed, not squeezed; a new tunnel starts enabled and by hand.
  auto b = edited(std::nullopt, [](EditorValues& v) { v.name = " web  app ", v.listen = "80", v.destination = "w:80"; });
  ASSERT_TRUE(b.tunnel);
  EXPECT_EQ(b.tunnel->name, "web  app");
  EXPECT_EQ(b.tunnel->id, kNew);
  EXPECT_EQ(b.tunnel->created_at, 99);
  EXPECT_TRUE(b.tunnel->enabled);
  EXPECT_EQ(b.tunnel->autostart, A::manual);
  // Edits keep the identity and the creation time.
  auto t = saved(K::local, tcp("127.0.0.1", 1), tcp("db", 2));
  // on_app_start is a value the form's switch cannot express, as the switch only chooses between
  // on_host_connect and manual. An edit that leaves the switch alone must therefore not overwrite
  // it.
  t.autostart = A::on_app_start;
  auto kept = edited(t, [](EditorValues& v) { v.name = "renamed"; });
  ASSERT_TRUE(kept.tunnel);
  EXPECT_EQ(kept.tunnel->id, t.id);
  EXPECT_EQ(kept.tunnel->created_at, 1);
  EXPECT_EQ(kept.tunnel->updated_at, 99);
  EXPECT_EQ(kept.tunnel->autostart, A::on_app_start);  // an unset switch leaves it
  // Setting the switch is a choice, so here on_app_start does give way to on_host_connect.
  auto on = edited(t, [](EditorValues& v) { v.start_when_connected = true; });
  EXPECT_EQ(on.tunnel->autostart, A::on_host_connect);
  t.autostart = A::on_host_connect;
  EXPECT_EQ(edited(t, [](EditorValues& v) { v.start_when_connected = false; }).tunnel->autostart, A::manual);
  // Switched on for a new tunnel on this device: this device may start it.
  auto fresh = edited(std::nullopt, [](EditorValues& v) {
    v.name = "a", v.listen = "80", v.destination = "w:80", v.start_when_connected = true;
  }, kDevice);
  ASSERT_TRUE(fresh.tunnel);
  // Asks the function that decides about autostart instead of looking at the device set, so the
  // test does not depend on how the permission is stored.
  EXPECT_TRUE(may_autostart_here(*fresh.tunnel, kDevice));
  // An editor opened on a saved tunnel has no changes until one is made.
  const auto lan = saved(K::local, tcp("192.168.1.5", 8080), tcp("[::1]", 5432));
  // For a saved tunnel the suggested host is ignored and its own host_id is used, so opening the
  // editor from another host's page does not count as a change.
  EXPECT_EQ(opening_values(lan, kOtherHost), opening_values(lan, kHost));
  EXPECT_TRUE(opening_values(lan, kHost).open_to_network);
  EXPECT_EQ(opening_values(lan, kHost).listen, "8080");
  // With neither a saved tunnel nor a suggested host, the choice stays empty, and build_record
  // refuses a form in that state.
  EXPECT_FALSE(opening_values(std::nullopt, std::nullopt).host);
}

TEST(TunnelForm, RestartGrid) {
  const auto local = saved(K::local, tcp("127.0.0.1", 8080), tcp("db", 5432));
  // Takes the tunnel by value, so every case changes its own copy and the shared base records stay
  // as they are.
  auto with = [](rec::Tunnel t, const std::function<void(rec::Tunnel&)>& f) {
    f(t);
    return t;
  };
  const auto remote = with(local, [](rec::Tunnel& t) { t.kind = K::remote; });
  struct Case {
    const char* name;
    rec::Tunnel running, edited;
    Restart expected;
  };
  // Name, enabled and autostart never call for a restart. The listener can be kept if kind and
  // listen endpoint are unchanged and the port is not 0, since 0 asks for a new port each time. A
  // remote listener also needs the same host, because the server holds it, whereas a local one
  // survives a move to another host. If the listener cannot be kept, host_id decides between
  // over_same_host and over_new_host: 8080 to 8081 on kHost is the first, the same change together
  // with kOtherHost the second.
  const std::vector<Case> cases = {
      {"renamed", local, with(local, [](rec::Tunnel& t) { t.name = "x", t.enabled = false, t.autostart = A::on_app_start; }),
       Restart::none},
      {"only the destination", local, with(local, [](rec::Tunnel& t) { t.target = tcp("db", 5433); }), Restart::same_listener},
      {"destination and port", local,
       with(local, [](rec::Tunnel& t) { t.target = tcp("db", 5433), t.listen = tcp("127.0.0.1", 8081); }),
       Restart::over_same_host},
      {"port 0 is never the same listener", with(local, [](rec::Tunnel& t) { t.listen = tcp("127.0.0.1", 0); }),
       with(local, [](rec::Tunnel& t) { t.listen = tcp("127.0.0.1", 0), t.target = tcp("db", 1); }), Restart::over_same_host},
      {"local moved to another host, same listener", local, with(local, [](rec::Tunnel& t) { t.host_id = kOtherHost; }),
       Restart::same_listener},
      {"local moved to another host and port", local,
       with(local, [](rec::Tunnel& t) { t.host_id = kOtherHost, t.listen = tcp("127.0.0.1", 1); }), Restart::over_new_host},
      {"local becomes remote", local, with(local, [](rec::Tunnel& t) { t.kind = K::remote; }), Restart::over_same_host},
      {"remote becomes local on another host", remote, with(local, [](rec::Tunnel& t) { t.host_id = kOtherHost; }),
       Restart::over_new_host},
      {"remote moved to another host", remote, with(remote, [](rec::Tunnel& t) { t.host_id = kOtherHost; }),
       Restart::over_new_host},
      {"remote, only its destination", remote, with(remote, [](rec::Tunnel& t) { t.target = tcp("x", 1); }),
       Restart::same_listener},
      {"socket listener kept", with(local, [](rec::Tunnel& t) { t.listen = sock("/run/a"); }),
       with(local, [](rec::Tunnel& t) { t.listen = sock("/run/a"), t.target = tcp("y", 1); }), Restart::same_listener},
      {"socket listener moved", with(local, [](rec::Tunnel& t) { t.listen = sock("/run/a"); }),
       with(local, [](rec::Tunnel& t) { t.listen = sock("/run/b"); }), Restart::over_same_host},
      {"same port, other bind host", local, with(local, [](rec::Tunnel& t) { t.listen = tcp("0.0.0.0", 8080); }),
       Restart::over_same_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restart_for(c.running, c.edited), c.expected);
  }
}

TEST(TunnelForm, WhatStartsWhenAHostConnects) {
  // `devices` limits where the tunnel may start by itself: nullopt allows any device, and a set
  // allows those whose entry is true.
  auto tunnel = [](const char* id, RecordId host, bool enabled, A autostart, std::optional<rec::RecordSet> devices) {
    auto t = saved(K::local, tcp("127.0.0.1", 1), tcp("db", 2));
    t.id = *RecordId::parse(id);
    t.host_id = host;
    t.enabled = enabled;
    t.autostart = autostart;
    t.autostart_device_ids = std::move(devices);
    return t;
  };
  const auto auto_any = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000001", kHost, true, A::on_host_connect, std::nullopt);
  const auto auto_here = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000002", kHost, true, A::on_host_connect,
                                rec::RecordSet{{kDevice, true}});
  const auto auto_elsewhere = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000003", kHost, true, A::on_host_connect,
                                     rec::RecordSet{{kNew, true}});
  const auto disabled_auto = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000004", kHost, false, A::on_host_connect, std::nullopt);
  // Neither its switch nor its autostart setting would start this tunnel, so it can only get into
  // the plan through the queue.
  const auto queued_off = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000005", kHost, false, A::manual, std::nullopt);
  const auto manual = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000006", kHost, true, A::manual, std::nullopt);
  const auto other_host = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000007", kOtherHost, true, A::on_host_connect, std::nullopt);
  const auto running = tunnel("0190f3a2-7b3c-7d4e-8f5a-000000000008", kHost, true, A::on_host_connect, std::nullopt);
  // Belongs to none of the records in `all`, like a tunnel deleted while it was waiting in the
  // queue.
  const RecordId vanished = *RecordId::parse("0190f3a2-7b3c-7d4e-8f5a-000000000009");
  const std::vector<rec::Tunnel> all{auto_any, auto_here, auto_elsewhere, disabled_auto, queued_off, manual, other_host, running};

  // The arguments are all tunnels, the host that connected, the ids already running, the queued
  // ids and this device. Of the queue, `vanished` has no record and `running` is already up, so
  // both are dropped; `other_host` belongs to a host that has not connected and keeps waiting;
  // `queued_off` starts. Autostart adds `auto_any` and `auto_here`, but not the tunnel reserved
  // for another device or the one switched off.
  auto plan = tunnels_to_start(all, kHost, {running.id}, {vanished, other_host.id, queued_off.id, running.id}, kDevice);
  // A queued tunnel starts even switched off: the user asked for it.
  EXPECT_EQ(plan.start, (std::vector<RecordId>{auto_any.id, auto_here.id, queued_off.id}));
  EXPECT_EQ(plan.dropped, (std::vector<RecordId>{vanished, running.id}));
  EXPECT_EQ(plan.still_waiting, (std::vector<RecordId>{other_host.id}));
  // Without knowing this device, only tunnels without a device set start.
  EXPECT_EQ(tunnels_to_start(all, kHost, {}, {}, std::nullopt).start, (std::vector<RecordId>{auto_any.id, running.id}));
  // An entry set to false does not allow the device; being listed is not enough.
  EXPECT_FALSE(may_autostart_here(tunnel("0190f3a2-7b3c-7d4e-8f5a-00000000000a", kHost, true, A::on_host_connect,
                                         rec::RecordSet{{kDevice, false}}),
                                  kDevice));
}

TEST(TunnelForm, StartFailureKeysAndAges) {
  const auto tcp_listen = saved(K::remote, tcp("localhost", 8080), tcp("db", 1));
  const auto sock_listen = saved(K::remote, sock("/run/a"), tcp("db", 1));
  struct Case {
    StartErrorKind kind;
    // A reference, so both tunnels above must outlive the table.
    const rec::Tunnel& t;
    std::string_view key;
    bool other_port;
  };
  // The key follows the kind of error, and for remote_refused also the listener: a socket path
  // gets its own message. needs_acknowledgement has no text of its own and falls back to the
  // general one. Another port is offered for port_in_use and remote_refused, and that choice looks
  // at the error alone.
  const std::vector<Case> cases = {
      {StartErrorKind::port_in_use, tcp_listen, "tunnels.error.port_in_use_here", true},
      {StartErrorKind::privileged_port, tcp_listen, "tunnels.error.privileged_port", false},
      {StartErrorKind::needs_acknowledgement, tcp_listen, "tunnels.error.failed", false},
      {StartErrorKind::remote_refused, tcp_listen, "tunnels.error.remote_refused", true},
      {StartErrorKind::remote_refused, sock_listen, "tunnels.error.remote_socket_refused", true},
      {StartErrorKind::path_in_use, sock_listen, "tunnels.error.path_in_use", false},
      {StartErrorKind::failed, tcp_listen, "tunnels.error.failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto e = TunnelStartError::of(c.kind, 8080);
    EXPECT_EQ(start_error_key(e, c.t), c.key);
    EXPECT_EQ(offers_other_port(e), c.other_port);
  }
  // A kind number outside the known ones must still give a message, so it falls back to the
  // general key.
  EXPECT_EQ(start_error_key(TunnelStartError{77, 0}, tcp_listen), "tunnels.error.failed");

  struct Age {
    std::int64_t ms;
    std::string_view key;
    std::optional<std::int64_t> count;
  };
  // Ages are rounded down, and the cases sit on both sides of each step: 119,999 ms is still one
  // minute and 120,000 ms is two. Hours run on past a full day, so one millisecond short of 48
  // hours gives 47 hours, and 172,800,000 ms gives 2 days. A negative age, as after a clock was
  // set back, counts as under a minute.
  const std::vector<Age> ages = {
      {-5, "tunnels.duration.under_minute", std::nullopt},
      {59'999, "tunnels.duration.under_minute", std::nullopt},
      {60'000, "tunnels.duration.minutes.one", 1},
      {119'999, "tunnels.duration.minutes.one", 1},
      {120'000, "tunnels.duration.minutes.other", 2},
      {3'600'000, "tunnels.duration.hours.one", 1},
      {172'799'999, "tunnels.duration.hours.other", 47},
      {172'800'000, "tunnels.duration.days.other", 2},
  };
  for (const auto& a : ages) {
    SCOPED_TRACE(a.ms);
    EXPECT_EQ(duration_of(a.ms).key, a.key);
    // `count` is empty under a minute, where the text has no number to fill in.
    EXPECT_EQ(duration_of(a.ms).count, a.count);
  }
}

}  // namespace
}  // namespace korvane::core::tunnel::form
