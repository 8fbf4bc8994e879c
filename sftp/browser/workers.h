#pragma once
// Up to `width` tasks working through `n` jobs: what the link resolution and
// the removals of a delete use to keep a few requests in flight at once.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "common/async/channel.h"

namespace korvane::sftp::browser {

// `job(i)` for every i below n, at most `width` at a time, each job started
// only while `go()` says so. The tasks hold what they use (the job function
// and its captures), so the caller may stop waiting. False when a task ended
// without finishing (it threw).
inline asio::awaitable<bool> run_jobs(std::size_t n, std::size_t width,
                                      std::function<asio::awaitable<void>(std::size_t)> job,
                                      std::function<bool()> go = {}) {
  if (n == 0) co_return true;
  struct State {
    std::function<asio::awaitable<void>(std::size_t)> job;
    std::function<bool()> go;
    std::size_t n;
    std::atomic<std::size_t> next{0};
    async::Channel<bool> done;
    explicit State(std::size_t w) : done(w) {}
  };
  const std::size_t workers = std::min(width, n);
  auto st = std::make_shared<State>(workers);
  st->job = std::move(job);
  st->go = std::move(go);
  st->n = n;
  auto worker = [](std::shared_ptr<State> s) -> asio::awaitable<void> {
    bool ok = true;
    try {
      for (;;) {
        if (s->go && !s->go()) break;
        const std::size_t i = s->next++;
        if (i >= s->n) break;
        co_await s->job(i);
      }
    } catch (...) {
      ok = false;
    }
    s->done.try_send(ok);
  };
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t w = 0; w < workers; ++w) asio::co_spawn(ex, worker(st), asio::detached);
  bool ok = true;
  for (std::size_t w = 0; w < workers; ++w) {
    auto r = co_await st->done.receive();
    if (!r || !*r) ok = false;
  }
  co_return ok;
}

}  // namespace korvane::sftp::browser
