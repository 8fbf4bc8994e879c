/*
 * Runs coroutine test bodies to their end and connects them to a real tmux server. `run` drives a
 * fresh io_context on the calling thread; inside it, `attach` spawns a control-mode tmux process,
 * passes its streams to Client::start and returns the client once the handshake is over.
 * `eventually` lets a body wait for an effect that the server shows only later.
 */
#include "mux/tests/tmux_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "testsupport/ssh/descriptor_stream.h"

namespace korvane::mux::tmux::testing {

void run(const std::function<asio::awaitable<void>()>& body) {
  asio::io_context io;
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    // Rethrown out of io.run, so an exception in the body reaches the test instead of being lost.
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

asio::awaitable<bool> eventually(std::function<bool()> cond, std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition comes before the deadline, so it is tried at least once even with a limit of 0.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    t.expires_after(std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return true;
}

asio::awaitable<MuxResult<std::shared_ptr<control::Client>>> attach(const testsupport::TmuxServer& server,
                                                                    control::StartOptions options, std::string target,
                                                                    std::vector<std::string> extra) {
  auto ex = co_await asio::this_coro::executor;
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) co_return mux_fail(MuxError::Kind::transport, "pipe");
  std::vector<std::string> argv{"/usr/bin/env", "-u", "TMUX", "tmux", "-L", server.socket_name(), "-f", "/dev/null", "-u", "-C"};
  // A non-empty `extra` replaces the whole attach command, and `target` then has no effect.
  if (extra.empty()) extra = {"attach-session", "-t", target};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::error_code ec;
  // After the spawn the parent must close its own write end: while one stays open here, the read
  // end never reports its end and stderr_task would wait on.
  auto io = ssh::proto::spawn_process_stream(ex, argv, ec, err_pipe[1]);
  ::close(err_pipe[1]);
  if (!io) {
    ::close(err_pipe[0]);
    co_return mux_fail(MuxError::Kind::transport, ec.message());
  }
  auto err = ssh::proto::descriptor_stream(ex, err_pipe[0]);
  auto starting = control::Client::start(std::move(io), std::move(err), std::move(options));
  co_return co_await std::move(starting);
}

}  // namespace korvane::mux::tmux::testing
