/*
 * Checks that shutting the core down goes through its remaining steps when one of them fails. A
 * session with a close-counting backend is registered in a service whose save step returns an
 * error; the shutdown hands that error back, yet sync is stopped, the backend closed and the core
 * token cancelled. Another test shuts down with no save step at all.
 */
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include "core/session/shutdown.h"

#include <gtest/gtest.h>

#include "core/session/tests/manual_scheduler.h"
#include "ssh/proto/tests/client_util.h"

namespace korvane::core {
namespace {

using session::testing::ManualScheduler;

struct Counting final : session::SessionBackend {
  int closes = 0;
  void close() override { ++closes; }
};

TEST(CoreShutdown, FailedSaveStillStopsSyncAndCancels) {
  session::SessionService service(std::make_shared<ManualScheduler>(), {}, {});
  auto s = service.registry()->create({}, session::Instant(0));
  ASSERT_TRUE(s);
  auto backend = std::make_shared<Counting>();
  (*s)->set_backend(backend);
  int saves = 0, sync_stops = 0;
  bool pending = true;
  ShutdownSteps steps;
  steps.save_workspace = [&]() -> asio::awaitable<Result<void>> {
    // The exchange clears `pending`, so the first call alone fails with local_io; the second
    // shutdown gets a success here and `saves` stays at 1.
    if (!std::exchange(pending, false)) co_return Result<void>{};
    ++saves;
    co_return std::unexpected(CodedError::core(ErrorCode::local_io));
  };
  steps.stop_sync = [&] { ++sync_stops; };
  ssh::proto::testing::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto r = co_await shutdown(service, steps);
    EXPECT_FALSE(r);
    if (!r) EXPECT_EQ(r.error().code, ErrorCode::local_io);
    EXPECT_EQ(backend->closes, 1);
    EXPECT_EQ(sync_stops, 1);
    EXPECT_TRUE(service.core_token().is_cancelled());
    // A second shutdown finds nothing pending.
    auto again = co_await shutdown(service, steps);
    EXPECT_TRUE(again);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(backend->closes, 1);
  });
  EXPECT_TRUE(service.shutting_down());
  EXPECT_TRUE(service.registry()->sessions().empty());
}

TEST(CoreShutdown, NothingToDoSucceeds) {
  session::SessionService service(std::make_shared<ManualScheduler>(), {}, {});
  int sync_stops = 0;
  ssh::proto::testing::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    // An empty save step counts as a success, and sync is still stopped once.
    auto r = co_await shutdown(service, {{}, [&] { ++sync_stops; }});
    EXPECT_TRUE(r);
  });
  EXPECT_EQ(sync_stops, 1);
}

}  // namespace
}  // namespace korvane::core
