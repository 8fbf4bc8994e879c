#include "common/async/runtime.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <latch>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace korvane::async {
namespace {
std::atomic<unsigned> thread_counter{0};
}

std::string next_runtime_thread_name() { return "korvane-rt-" + std::to_string(thread_counter.fetch_add(1)); }

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Workers::Workers(int count) {
  for (int i = 0; i < count; ++i) {
    // One thread per io_context: the hint spares it the hand-offs between threads.
    ios_.push_back(std::make_unique<asio::io_context>(1));
    // Never runs out of work.
    work_.emplace_back(ios_.back()->get_executor());
  }
  auto named = std::make_shared<std::latch>(count);
  for (auto& io : ios_) {
    threads_.emplace_back([named, ctx = io.get(), name = next_runtime_thread_name()] {
      set_current_thread_name(name);
      named->count_down();
      ctx->run();
    });
  }
  named->wait();
}

Workers::~Workers() { stop_and_join(); }

asio::io_context& Workers::next_io() noexcept {
  return *ios_[turn_.fetch_add(1, std::memory_order_relaxed) % ios_.size()];
}

void Workers::stop_and_join() {
  for (auto& w : work_) w.reset();
  for (auto& io : ios_) io->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

// Workers first, so they carry the lowest numbers.
CoreRuntime::CoreRuntime() : workers_(kWorkers), pool_(kBlockingThreads) {
  // The pool's threads exist already; hand each exactly one naming task by holding
  // them all at a latch until every thread has taken one.
  auto latch = std::make_shared<std::latch>(kBlockingThreads);
  for (int i = 0; i < kBlockingThreads; ++i) {
    asio::post(pool_, [latch, name = next_runtime_thread_name()] {
      set_current_thread_name(name);
      latch->arrive_and_wait();
    });
  }
  latch->wait();
}

void CoreRuntime::stop_and_join() {
  std::lock_guard l(stop_mu_);
  if (stopped_) return;
  stopped_ = true;
  pool_.join();
  workers_.stop_and_join();
}

namespace {
std::atomic<bool> built{false};
}

Result<CoreRuntime*> build_core_runtime() {
  try {
    built = true;
    // Never destroyed: its threads end by stop_and_join, the object stays for
    // whatever still holds an executor of it.
    return new CoreRuntime();
  } catch (const std::exception&) {
    return fail(CodedError::internal());
  }
}

Result<CoreRuntime*> core_runtime() {
  static const Result<CoreRuntime*> kept = build_core_runtime();
  return kept;
}

void stop_core_runtime() {
  if (!built) return;
  if (auto rt = core_runtime()) (*rt)->stop_and_join();
}

void settle_pool(const asio::any_io_executor& pool, int threads) {
  if (!pool || threads <= 0) return;
  // Each thread takes one task and none leaves before all have come.
  std::latch all(threads), done(threads);
  for (int i = 0; i < threads; ++i)
    asio::post(pool, [&] {
      all.arrive_and_wait();
      done.count_down();
    });
  done.wait();
}

void settle_core_pool() {
  if (!built) return;
  if (auto rt = core_runtime()) settle_pool((*rt)->pool_executor(), CoreRuntime::kBlockingThreads);
}

}  // namespace korvane::async
