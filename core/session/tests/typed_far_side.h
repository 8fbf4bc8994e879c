#pragma once
// The far side of tests that type into a live session over OpenSSH: a login
// user of its own per test (ctest runs a file's tests side by side), an sshd
// for it, and a session whose program is `cat` into ~/typed with the line
// discipline off, so the test reads every byte the server received, an Enter
// included.
//
//   TypedFarSide far;
//   ASSERT_TRUE(far.start("korvane-media-"));
//   far.with_session([&](const auto& service, const OpenedTerminal& t) -> asio::awaitable<void> {
//     ...                                   // type into t
//     EXPECT_EQ(co_await far.received(6), "hello\r");
//   });
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::testing {

inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class TypedFarSide {
public:
  using Body = std::function<asio::awaitable<void>(const std::shared_ptr<SessionService>&, const OpenedTerminal&)>;

  // The test's own user (`prefix` and a number from the test's name), its
  // earlier `typed` and `clear` folders removed, and an sshd for it.
  ::testing::AssertionResult start(std::string_view prefix, std::vector<std::filesystem::path> clear = {}) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    user = korvane::testsupport::ensure_login_user(std::string(prefix) +
                                                   std::to_string(std::hash<std::string>{}(test) % 100000));
    clear_ = std::move(clear);
    clean();
    sshd = std::make_unique<ssh::proto::testing::Sshd>(ssh::proto::testing::SshdOptions{.user = user.name});
    if (!sshd->ok()) return ::testing::AssertionFailure() << sshd->log();
    return ::testing::AssertionSuccess();
  }
  ~TypedFarSide() {
    if (!user.name.empty()) clean();
  }

  std::string typed() const { return korvane::testsupport::read_file(user.home / "typed"); }
  // What the program has received once `n` bytes arrived (or 10 s passed).
  asio::awaitable<std::string> received(std::size_t n) const {
    for (int i = 0; i < 500 && typed().size() < n; ++i) co_await pause(std::chrono::milliseconds(20));
    co_return typed();
  }

  // A session of a new service, its program ready; `body` runs with it, then
  // the service shuts down.
  void with_session(const Body& body, std::optional<RecordId> host = std::nullopt, std::string title = "sshd") {
    ssh::proto::testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto service = std::make_shared<SessionService>(executor_scheduler(io.get_executor()), inline_dispatch(),
                                                      pty::ShellSources{});
      RemoteRequest r;
      r.host = host;
      r.terminal.size = {120, 30, 9, 18};
      r.title = title;
      r.command = "stty -icanon -echo; echo READY; exec cat > ~/typed";
      auto hop = signed_in_hop(sshd->port(), sshd->client_key(), sshd->server().known_hosts());
      hop.target.user = user.name;
      r.dial = connection_dialer({hop.target}, hop.services);
      auto opened = co_await service->open_session(std::move(r));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd->log();
      if (opened) {
        for (int i = 0; i < 500 && screen(*opened->link).find("READY") == std::string::npos; ++i)
          co_await pause(std::chrono::milliseconds(20));
        co_await body(service, *opened);
      }
      EXPECT_TRUE(service->shutdown({}, {}));
    });
  }

  korvane::testsupport::TestUser user;
  std::unique_ptr<ssh::proto::testing::Sshd> sshd;

private:
  void clean() {
    std::filesystem::remove(user.home / "typed");
    for (const auto& c : clear_) std::filesystem::remove_all(user.home / c);
  }
  std::vector<std::filesystem::path> clear_;
};

}  // namespace korvane::core::session::testing
