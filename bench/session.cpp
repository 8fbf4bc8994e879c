// links: korvane_core_session korvane_testsupport korvane_testsupport_session
// Figures of sessions feeding terminals that no view reads:
//   session_pty_cat_script_ratio  MB/s of `head -c N /dev/zero | base64` in a local shell
//                                 ÷ the same under `script -q -c '…' /dev/null`   (goal >= 0.8)
//   session_flood_ssh_ratio       MB/s of `head -c N /dev/urandom | base64` in an SSH session
//                                 ÷ `ssh host '…' >/dev/null` on the same sshd   (goal >= 0.9)
//   session_flood_ssh_tty_ratio   the same against `ssh -tt`, which also has the server write through a pty
//   session_peak_rss_mb           our peak RSS during the runs
//   session_recover_ms            a cut connection to the banner of the new shell
// N is 1 GiB; KORVANE_BENCH_BYTES sets another size.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/proto_dial.h"
#include "core/session/proto_transport.h"
#include "core/session/service.h"
#include "core/session/tests/manual_scheduler.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/sshd.h"

namespace {

using namespace korvane;
using bench::dial;
using bench::inline_dispatch;
using bench::pause;
using namespace korvane::core::session;
using Clock = std::chrono::steady_clock;

std::uint64_t bench_bytes() {
  if (const char* v = std::getenv("KORVANE_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 1ull << 30;
}

bool shows(const TerminalLink& l, const std::string& text) {
  auto a = l.terminal()->read_screen();
  return a.screen && a.screen->text.find(text) != std::string::npos;
}

double seconds_of_shell(const std::string& cmd) {
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void pty_ratio(std::uint64_t n) {
  const std::string work = "head -c " + std::to_string(n) + " /dev/zero | base64";
  const double mb = double(n) * 4 / 3 / 1e6;
  SessionService service(std::make_shared<core::session::testing::ManualScheduler>(), inline_dispatch(), pty::process_sources());
  LocalRequest r;
  r.shell.shell = "/bin/sh";
  r.shell.login = false;
  r.terminal.size = {200, 50, 8, 16};
  auto opened = service.open_local_session(r);
  if (!opened) {
    std::fprintf(stderr, "session bench: local shell: %s\n", opened.error().key.c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = Clock::now();
  if (!service.write_input(opened->attachment, work + "; echo BENCH''DONE", true)) return;
  while (!shows(*opened->link, "BENCHDONE")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  service.close_session(opened->session);
  const double theirs = seconds_of_shell("script -q -c '" + work + "' /dev/null >/dev/null");
  if (theirs <= 0) return;
  std::printf("session_pty_cat_script_ratio: %.3f\n", (mb / ours) / (mb / theirs));
}

void ssh_figures(std::uint64_t n) {
  if (!testsupport::Sshd::available()) {
    std::fprintf(stderr, "session bench: sshd missing\n");
    return;
  }
  testsupport::Sshd sshd;
  const auto key = sshd.make_client_key("root");
  testsupport::TcpRelay relay(sshd.port());
  const std::string work = "head -c " + std::to_string(n) + " /dev/urandom | base64";
  const double mb = double(n) * 4 / 3 / 1e6;
  double ours = -1, recover_ms = -1;
  ssh::proto::testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), inline_dispatch(), {});
    RemoteRequest r;
    r.command = work + "; echo BENCH''DONE; sleep 3600";
    r.terminal.size = {200, 50, 8, 16};
    const int port = relay.port();
    const auto key_path = key.private_key;
    r.dial = [port, key_path](Cancel c) { return dial(port, key_path, c); };
    const auto t0 = Clock::now();
    auto opened = co_await service.open_session(std::move(r));
    if (!opened) co_return;
    while (!shows(*opened->link, "BENCHDONE")) co_await pause(std::chrono::milliseconds(5));
    ours = std::chrono::duration<double>(Clock::now() - t0).count();
    // Recovery: the cut is noticed by the pump, the dial and the new shell follow.
    const auto cut = Clock::now();
    relay.cut();
    while (!shows(*opened->link, "Connection restored")) co_await pause(std::chrono::milliseconds(1));
    recover_ms = std::chrono::duration<double, std::milli>(Clock::now() - cut).count();
    auto done = service.shutdown({}, {});
    (void)done;
  });
  const std::string base = "ssh -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -i " +
                          key.private_key.string() + " -p " + std::to_string(sshd.port()) + " root@127.0.0.1 '" +
                          work + "' >/dev/null";
  const double theirs = seconds_of_shell(base);
  if (ours > 0 && theirs > 0) std::printf("session_flood_ssh_ratio: %.3f\n", (mb / ours) / (mb / theirs));
  // The session asks for a pseudo-terminal, which the plain `ssh host cmd` does not: the same with -tt.
  const double tty = seconds_of_shell("ssh -tt" + base.substr(3) + " </dev/null");
  if (ours > 0 && tty > 0) std::printf("session_flood_ssh_tty_ratio: %.3f\n", (mb / ours) / (mb / tty));
  if (recover_ms >= 0) std::printf("session_recover_ms: %.1f\n", recover_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const auto wants = [&](const std::string& name) { return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name); };
  const std::uint64_t n = bench_bytes();
  if (wants("session_pty")) pty_ratio(n);
  if (wants("session_flood") || wants("session_recover")) ssh_figures(n);
  std::printf("session_peak_rss_mb: %.1f\n", peak_rss_mb());
  return 0;
}
