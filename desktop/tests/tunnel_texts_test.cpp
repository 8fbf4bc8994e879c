// What a tunnel row says: the age boundaries, the route by kind and target,
// the status parts and the start failure texts.
#include <gtest/gtest.h>

#include <limits>

#include "desktop/workspace/tunnels/tunnel_texts.h"

namespace korvane::desktop::workspace::tunnels {
namespace {

using L = i18n::Language;
using K = rec::TunnelKind;
using core::tunnel::StartErrorKind;
using core::tunnel::TunnelStartError;
using core::tunnel::TunnelState;
using core::tunnel::TunnelStatus;

rec::Endpoint tcp(std::string host, std::uint16_t port) { return rec::Endpoint{rec::TcpEndpoint{std::move(host), port}}; }
rec::Endpoint sock(std::string path) { return rec::Endpoint{rec::UnixEndpoint{std::move(path)}}; }

// Fills the fields the texts read. Pass no target for a dynamic tunnel, whose route then ends in
// "everything".
rec::Tunnel tunnel(K kind, rec::Endpoint listen, std::optional<rec::Endpoint> target) {
  rec::Tunnel t;
  t.id = RecordId::make();
  t.name = "t";
  t.host_id = RecordId::make();
  t.kind = kind;
  t.listen = std::move(listen);
  t.target = std::move(target);
  return t;
}

// Ages are cut down to whole units, not rounded: 119'999 ms is still 1 minute. Minutes run to 59,
// hours run on to 47, and days begin at 48 hours, so "1 day" does not occur. A start later than
// now counts as less than a minute.
TEST(TunnelTexts, DurationBoundaries) {
  constexpr std::int64_t start = 1'700'000'000'000;
  // From min to max the true distance does not fit in 64 signed bits. The expected text is the
  // largest value that does, 9223372036854775807 ms, divided by 86'400'000 ms a day: 106751991167
  // whole days.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t started, now;
    const char* en;
  } cases[] = {
      {start, start + 59'999, "less than a minute"},
      {start, start - 5'000, "less than a minute"},  // the clock went back
      {start, start + 60'000, "1 minute"},
      {start, start + 119'999, "1 minute"},
      {start, start + 120'000, "2 minutes"},
      {start, start + 3'599'999, "59 minutes"},
      {start, start + 3'600'000, "1 hour"},
      {start, start + 172'799'999, "47 hours"},
      {start, start + 172'800'000, "2 days"},
      {min, max, "106751991167 days"},  // no overflow at the ends
      {max, min, "less than a minute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(duration_text(L::English, c.started, c.now), c.en);
  }
  EXPECT_EQ(duration_text(L::German, start, start + 60'000), "1 Minute");
}

// For a local tunnel the ending depends on the target. "localhost", an address in 127.x.x.x and
// ::1 mean the far host itself and read "on far"; other names and socket paths are reached "via
// far". The match on "localhost" is exact, so "Localhost" reads as an ordinary name. A remote
// tunnel shows the host's name in place of the listen address and ends "on this computer".
TEST(TunnelTexts, RouteByKindAndTarget) {
  struct Case {
    rec::Tunnel t;
    std::optional<std::uint16_t> bound;
    std::string want;
  } cases[] = {
      {tunnel(K::local, tcp("127.0.0.1", 8080), tcp("localhost", 80)), {}, "127.0.0.1:8080 → localhost:80 on far"},
      {tunnel(K::local, tcp("127.0.0.1", 8080), tcp("127.9.9.9", 80)), {}, "127.0.0.1:8080 → 127.9.9.9:80 on far"},
      {tunnel(K::local, tcp("127.0.0.1", 8080), tcp("::1", 22)), {}, "127.0.0.1:8080 → [::1]:22 on far"},
      {tunnel(K::local, tcp("127.0.0.1", 5432), tcp("db", 5432)), {}, "127.0.0.1:5432 → db:5432 via far"},
      {tunnel(K::local, tcp("127.0.0.1", 5432), tcp("Localhost", 5432)), {}, "127.0.0.1:5432 → Localhost:5432 via far"},
      {tunnel(K::local, sock("/run/app.sock"), sock("/run/db.sock")), {}, "/run/app.sock → /run/db.sock via far"},
      // A listener given port 0 shows the one it bound.
      {tunnel(K::local, tcp("127.0.0.1", 0), tcp("db", 1)), 40001, "127.0.0.1:40001 → db:1 via far"},
      {tunnel(K::remote, tcp("localhost", 0), tcp("127.0.0.1", 3000)), 51000, "far:51000 → 127.0.0.1:3000 on this computer"},
      {tunnel(K::remote, tcp("localhost", 9000), tcp("127.0.0.1", 3000)), {}, "far:9000 → 127.0.0.1:3000 on this computer"},
      {tunnel(K::remote, sock("~/app.sock"), tcp("127.0.0.1", 3000)), {}, "far:~/app.sock → 127.0.0.1:3000 on this computer"},
      {tunnel(K::dynamic, tcp("127.0.0.1", 1080), std::nullopt), {}, "127.0.0.1:1080 → everything via far"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(route_text(L::English, c.t, "far", c.bound), c.want);
  }
  // A host name that looks like a placeholder is shown as it is.
  auto t = tunnel(K::local, tcp("127.0.0.1", 1), tcp("db", 2));
  // The inserted name must not be searched for placeholders again, or "{local}" would turn into
  // the listen address. An empty name is no error and leaves the text ending after "via ".
  EXPECT_EQ(route_text(L::English, t, "{local}", std::nullopt), "127.0.0.1:1 → db:2 via {local}");
  EXPECT_EQ(route_text(L::English, t, "", std::nullopt), "127.0.0.1:1 → db:2 via ");
}

// The autostart part depends on the tunnel's device set as well as its setting. with_host leaves
// the set as it is and shows the part even when the own device is unknown. Once the set has an
// entry, the own device must be in it with true: another device's entry, a false one or an unknown
// own device hides the part. A disabled tunnel hides it too.
TEST(TunnelTexts, StatusParts) {
  constexpr std::int64_t now = 1'700'000'000'000;
  const auto device = RecordId::make();
  auto t = tunnel(K::local, tcp("127.0.0.1", 1), tcp("db", 2));
  auto with_host = t;
  with_host.autostart = rec::TunnelAutostart::on_host_connect;
  auto elsewhere = with_host;
  elsewhere.autostart_device_ids = rec::RecordSet{{RecordId::make(), true}};
  auto here = with_host;
  here.autostart_device_ids = rec::RecordSet{{device, true}};
  auto here_off = with_host;
  here_off.autostart_device_ids = rec::RecordSet{{device, false}};
  auto disabled = with_host;
  disabled.enabled = false;

  TunnelStatus running;
  // 120'000 ms before now gives "2 minutes". The variants below are copied after this is set, so
  // they share the same age.
  running.started_at_ms = now - 120'000;
  auto one = running;
  one.open_connections = 1;
  auto many = running;
  many.open_connections = 3;
  auto again = running;
  // While reconnecting the row names the host and leaves out the age, although the start time is
  // still set.
  again.state = TunnelState::reconnecting;

  struct Case {
    const rec::Tunnel* t;
    // Its values are, in order, the tunnel's status if it has one, whether it waits for the host,
    // the failure text and the id of the own device. An empty state reads "Off".
    RowState s;
    std::string want;
  } cases[] = {
      {&t, {}, "Off"},
      {&t, {running, false, {}, {}}, "Active for 2 minutes"},
      {&t, {one, false, {}, {}}, "Active for 2 minutes · 1 open connection"},
      {&t, {many, false, {}, {}}, "Active for 2 minutes · 3 open connections"},
      {&t, {again, false, {}, {}}, "Reconnecting to far"},
      {&t, {std::nullopt, true, {}, {}}, "Waiting for far"},
      // A failure is all the row says.
      {&with_host, {many, true, "Port 1 is already in use on this computer.", device}, "Port 1 is already in use on this computer."},
      {&with_host, {}, "Off · Starts with its host"},
      {&elsewhere, {std::nullopt, false, {}, device}, "Off"},
      {&here, {std::nullopt, false, {}, device}, "Off · Starts with its host"},
      {&here, {}, "Off"},  // this device unknown
      {&here_off, {std::nullopt, false, {}, device}, "Off"},
      {&disabled, {}, "Off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(status_text(L::English, *c.t, "far", c.s, now), c.want);
  }
  // All three parts at once, which shows their order: age, connections, autostart.
  EXPECT_EQ(status_text(L::German, with_host, "far", {one, false, {}, {}}, now),
            "Aktiv seit 2 Minuten · 1 offene Verbindung · Startet mit seinem Host");
  // "seit" takes the dative: "einer Minute".
  auto fresh = running;
  // 5 seconds is below the first boundary, so this takes the wording without a number.
  fresh.started_at_ms = now - 5'000;
  EXPECT_EQ(status_text(L::German, t, "far", {fresh, false, {}, {}}, now), "Aktiv seit weniger als einer Minute");
}

// The texts draw on two sources. A port in use is named from the error, so 8080 appears although
// the tunnel listens on 8443. A refusal by the host and a path in use are described from the
// tunnel's own listener. Kinds without a wording of their own, and the error built from raw
// numbers, end in the same general sentence.
TEST(TunnelTexts, StartFailures) {
  // The two listeners differ in type because a refusal is worded differently for a port and for a
  // socket path.
  const auto on_tcp = tunnel(K::remote, tcp("localhost", 8443), tcp("127.0.0.1", 1));
  const auto on_socket = tunnel(K::remote, sock("/tmp/a.sock"), tcp("127.0.0.1", 1));
  struct Case {
    TunnelStartError e;
    const rec::Tunnel* t;
    std::string want;
  } cases[] = {
      {TunnelStartError::of(StartErrorKind::port_in_use, 8080), &on_tcp, "Port 8080 is already in use on this computer."},
      {TunnelStartError::of(StartErrorKind::privileged_port), &on_tcp, "Ports below 1024 need system rights."},
      {TunnelStartError::of(StartErrorKind::remote_refused), &on_tcp, "far refused port 8443. It is in use there or not allowed."},
      {TunnelStartError::of(StartErrorKind::remote_refused), &on_socket,
       "far refused the socket /tmp/a.sock. It may exist there already, which the server replaces only with "
       "StreamLocalBindUnlink yes, or it is not allowed."},
      {TunnelStartError::of(StartErrorKind::path_in_use), &on_socket, "/tmp/a.sock is already in use on this computer."},
      // A TCP listener's port stands in for the path.
      {TunnelStartError::of(StartErrorKind::path_in_use), &on_tcp, "8443 is already in use on this computer."},
      {TunnelStartError::of(StartErrorKind::needs_acknowledgement), &on_tcp, "The tunnel could not be started."},
      {TunnelStartError{77, 1}, &on_tcp, "The tunnel could not be started."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(start_error_text(L::English, c.e, *c.t, "far"), c.want);
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::tunnels
