// The Files page's core calls against a real sshd, run as the window runs
// them: on the core runtime's two threads, each call on a strand of its own,
// over one session's connection. A large download with listings of a big
// folder going on beside it must arrive whole, and no listing may fail.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/session/files/remote_listing.h"
#include "core/session/files/transfer_call.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::Sshd;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 977;
  for (auto& c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(FilesSshd, ADownloadBesideListingsArrivesWhole) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir tmp("korvane-files-sshd");
  const auto remote = tmp / "remote", local = tmp / "local", many = remote / "many";
  std::filesystem::create_directories(many);
  std::filesystem::create_directories(local);
  for (int i = 0; i < 3000; ++i) std::ofstream(many / ("entry-" + std::to_string(i))) << i;
  const std::string body = pattern(192 * 1024 * 1024 + 12345);
  std::ofstream(remote / "big", std::ios::binary) << body;

  auto rt = async::core_runtime();
  ASSERT_TRUE(rt.has_value());
  auto ex = (*rt)->executor();
  SessionService service(executor_scheduler(ex), testing::inline_dispatch(), pty::ShellSources{});
  auto body_run = [&]() -> asio::awaitable<void> {
    RemoteRequest r;
    r.terminal.size = {100, 30, 9, 18};
    r.title = "sshd";
    r.dial = testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    auto registry = service.registry();
    const RecordId session = opened->session;

    std::atomic<bool> downloading{true};
    std::atomic<int> listed{0}, failed{0};
    auto lister = [&]() -> asio::awaitable<void> {
      while (downloading) {
        files::RemoteListRequest req;
        req.requested = many.string();
        auto l = co_await files::list_remote(*registry, session, req);
        if (!l || l->listing.entries.size() != 3000) ++failed;
        else ++listed;
      }
    };
    std::vector<std::future<void>> listers;
    for (int i = 0; i < 2; ++i) listers.push_back(asio::co_spawn(async::make_strand(ex), lister(), asio::use_future));

    files::TransferRequest t;
    t.direction = files::TransferDirection::download;
    t.remote = (remote / "big").string();
    t.local = (local / "big").string();
    auto control = std::make_shared<upload::TransferControl>();
    auto job = asio::co_spawn(async::make_strand(ex), files::run_transfer(*registry, session, t, control, Cancel()),
                              asio::use_future);
    // Watched, not timed: a download that stops moving is reported with
    // where it stood, and then given up.
    std::uint64_t last = 0;
    int still = 0;
    while (job.wait_for(0s) != std::future_status::ready) {
      co_await pause(500ms);
      const auto now = control->progress.get().value.bytes;
      still = now == last ? still + 1 : 0;
      last = now;
      if (still == 60) {
        ADD_FAILURE() << "the download stopped at " << now << " of " << body.size();
        control->request_cancel();
        break;
      }
    }
    auto outcome = job.get();
    downloading = false;
    for (auto& f : listers) {
      while (f.wait_for(0s) != std::future_status::ready) co_await pause(20ms);
      f.get();
    }
    EXPECT_TRUE(outcome && outcome->mode == upload::JobOutcome::Mode::done) << (outcome ? "" : outcome.error().key);
    EXPECT_GT(listed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(service.shutdown({}, {}));
  };
  auto done = asio::co_spawn(ex, body_run(), asio::use_future);
  ASSERT_EQ(done.wait_for(300s), std::future_status::ready);
  done.get();
  EXPECT_TRUE(read_all(local / "big") == body) << "the download arrived whole";
}

}  // namespace
}  // namespace korvane::core::session
