// No thread of the core outlives its end: a local shell and an SSH session run
// on the core runtime, the core shuts down, the runtime stops, and the process
// has the threads it had before (counted in /proc/self/task).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <unistd.h>

#include "common/async/runtime.h"
#include "testsupport/session/proto_transport.h"
#include "core/session/scheduler.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "term/binding/terminal.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::Sshd;

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> dial(int port, std::filesystem::path key) {
  ssh::proto::testing::Login login{.key = key};
  auto c = co_await ssh::proto::testing::connect_client(port, login);
  if (!c) co_return std::unexpected(ssh::from_protocol(c.error()));
  co_return proto_transport(*c);
}

// Runs in a process of its own; exits 0 when the count came back, 1 when not,
// 2 when a step failed.
[[noreturn]] void run_then_count() {
  const int before = thread_count();
  int failed = 0;
  {
    Sshd sshd;
    testsupport::TempDir home("korvane-threads");
    auto rt = async::core_runtime();
    if (!sshd.ok() || !rt) std::_Exit(2);
    auto service = testing::bash_service(home.path(), executor_scheduler((*rt)->executor()));
    auto local = service->open_local_session(testing::bash_request({80, 24, 8, 16}));
    failed += !local;
    if (local) {
      failed += !service->write_input(local->attachment, "echo LO''CAL", true);
      failed += !testing::wait_screen(*local->link, "LOCAL\n");
    }
    RemoteRequest r;
    r.terminal.size = {80, 24, 8, 16};
    r.dial = [port = sshd.port(), key = sshd.client_key()](Cancel) { return dial(port, key); };
    std::promise<Result<OpenedTerminal>> opened;
    asio::co_spawn(asio::make_strand((*rt)->executor()), service->open_session(std::move(r)),
                   [&](std::exception_ptr e, Result<OpenedTerminal> o) {
                     opened.set_value(e ? fail(CodedError::internal()) : std::move(o));
                   });
    auto remote = opened.get_future().get();
    failed += !remote;
    if (remote) {
      failed += !service->write_input(remote->attachment, "echo RE''MOTE", true);
      failed += !testing::wait_screen(*remote->link, "REMOTE\n");
    }
    failed += !service->shutdown({}, {});
    local = fail(CodedError::internal());
    remote = fail(CodedError::internal());
    service.reset();
  }
  async::stop_core_runtime();
  term::join_ended_workers();
  const int after = thread_count();
  std::fprintf(stderr, "threads before=%d after=%d failed=%d\n", before, after, failed);
  std::_Exit(failed ? 2 : after == before ? 0 : 1);
}

TEST(CoreThreads, NoThreadOutlivesTheCoresEnd) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  // A process of its own: the runtime is the process's, and this stops it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_then_count(), ::testing::ExitedWithCode(0), "threads before=[0-9]+ after=[0-9]+ failed=0");
}

}  // namespace
}  // namespace korvane::core::session
