// links: korvane_core_session korvane_testsupport
// Figures of the Files page's remote edits:
//   files_edit_roundtrip_scp_ratio  a 10 MiB remote file opened for editing and one change written back
//                                   (the watcher's settle time left out: it polls every 5 ms here)
//                                   ÷ `scp` down plus `scp` up of the same file through an open
//                                   OpenSSH ControlMaster connection                 (goal <= 1.5)
// Both sides against one private sshd; medians of five runs each.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_common.h"
#include "bench/proto_dial.h"
#include "core/session/edit/remote_edit.h"
#include "core/session/proto_transport.h"
#include "core/session/service.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace {

using namespace korvane;
using bench::dial;
using bench::inline_dispatch;
using bench::pause;
using namespace korvane::core::session;
namespace fs = std::filesystem;

void edit_roundtrip() {
  if (!testsupport::Sshd::available()) {
    std::fprintf(stderr, "files bench: sshd missing\n");
    return;
  }
  testsupport::Sshd sshd;
  const auto key = sshd.make_client_key("root");
  testsupport::TempDir tmp{"korvane-bench-files"};
  const fs::path remote = tmp / "remote.bin", data = tmp / "data", local = tmp / "scp.bin";
  fs::create_directories(data);
  {
    std::string block(1 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : block) x ^= x << 13, x ^= x >> 17, x ^= x << 5, c = char('a' + x % 26);
    std::ofstream out(remote, std::ios::binary);
    for (int i = 0; i < 10; ++i) out << block;
  }
  std::vector<double> ours;
  ssh::proto::testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), inline_dispatch(), {});
    RemoteRequest r;
    r.command = "sleep 3600";
    r.terminal.size = {80, 24, 8, 16};
    const int port = sshd.port();
    const auto key_path = key.private_key;
    r.dial = [port, key_path](Cancel c) { return dial(port, key_path, c); };
    auto opened = co_await service.open_session(std::move(r));
    if (!opened) {
      std::fprintf(stderr, "files bench: no session\n");
      co_return;
    }
    auto path = *sftp::browser::RemotePath::parse(remote.string());
    for (int run = 0; run < 5; ++run) {
      const auto t0 = bench::Clock::now();
      auto link = edit::session_link(service.registry(), opened->session, RecordId(), {});
      auto e = co_await edit::open(io.get_executor(), link, data, path, Cancel(), {std::chrono::milliseconds(5), {}});
      if (!e) {
        std::fprintf(stderr, "files bench: the edit did not open: %s\n", std::string(code_text(e.error().code)).c_str());
        break;
      }
      const auto seen = (*e)->state().get().version;
      std::ofstream((*e)->copy(), std::ios::binary | std::ios::app) << "one more line\n";
      // Written back: uploading, then open again.
      while ((*e)->state().get().version < seen + 2 || (*e)->current() != edit::EditState::open)
        co_await pause(std::chrono::milliseconds(1));
      ours.push_back(bench::ms_since(t0));
      (void)(*e)->stop();
    }
    auto done = service.shutdown({}, {});
    (void)done;
  });

  const std::string cm = (tmp / "cm").string();
  const std::vector<std::string> opts = {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                                         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                                         "-i", key.private_key.string(), "-o", "ControlPath=" + cm};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), opts.begin(), opts.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string port = std::to_string(sshd.port());
  if (bench::program_ms(with({"ssh", "-p", port}, {"-M", "-f", "-N", "-o", "ControlPersist=yes", "root@127.0.0.1"})) < 0) {
    std::fprintf(stderr, "files bench: no ControlMaster\n");
    return;
  }
  std::vector<double> theirs;
  for (int run = 0; run < 5; ++run) {
    const double down = bench::program_ms(with({"scp", "-q", "-P", port}, {"root@127.0.0.1:" + remote.string(), local.string()}));
    const double up = bench::program_ms(with({"scp", "-q", "-P", port}, {local.string(), "root@127.0.0.1:" + remote.string()}));
    if (down < 0 || up < 0) break;
    theirs.push_back(down + up);
  }
  (void)bench::program_ms(with({"ssh", "-p", port}, {"-O", "exit", "root@127.0.0.1"}));
  if (ours.size() == 5 && theirs.size() == 5)
    std::printf("files_edit_roundtrip_scp_ratio: %.3f\n", bench::median(ours) / bench::median(theirs));
  std::printf("files_edit_roundtrip_ms: %.1f\nfiles_edit_scp_ms: %.1f\n", bench::median(ours), bench::median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (korvane::bench::wants(prefix, "files_edit")) edit_roundtrip();
  return 0;
}
