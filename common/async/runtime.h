#pragma once
// The core runtime: one io_context on two named threads, plus the blocking pool.
// Built on first use; its threads are its own, stopped and joined when the
// program ends (stop_core_runtime), never detached.

#include <array>
#include <mutex>
#include <string>
#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "common/coded_error.h"

namespace korvane::async {

class CoreRuntime {
public:
  static constexpr int kWorkers = 2;
  static constexpr int kBlockingThreads = 4;

  asio::io_context& io() noexcept { return io_; }
  asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  // Blocking file and vault work runs here, never on a worker.
  asio::thread_pool& pool() noexcept { return pool_; }
  asio::thread_pool::executor_type pool_executor() noexcept { return pool_.get_executor(); }

  CoreRuntime(const CoreRuntime&) = delete;
  CoreRuntime& operator=(const CoreRuntime&) = delete;

  // The program's end: the blocking pool finishes what it was given, then the
  // workers stop; both are joined.
  // Nothing runs on the runtime afterwards. Idempotent.
  void stop_and_join();

private:
  friend Result<CoreRuntime*> build_core_runtime();
  CoreRuntime();
  asio::io_context io_;
  // The runtime never runs out of work.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::array<std::thread, kWorkers> workers_;
  std::mutex stop_mu_;
  bool stopped_ = false;
};

// The process's runtime, built on the first call; "core.internal" when building failed.
Result<CoreRuntime*> core_runtime();
// stop_and_join() on the runtime when it was built; nothing otherwise.
void stop_core_runtime();
// Returns once every blocking-pool thread has put down what it held: a thread
// that handed a coroutine back to another io_context keeps a copy of its
// executor a moment longer, so whoever ends that io_context waits here first.
// Nothing when the runtime was never built.
void settle_core_pool();
// The same for any pool of `threads` threads.
void settle_pool(const asio::any_io_executor& pool, int threads);

// "korvane-rt-<n>" from the one process-wide counter.
std::string next_runtime_thread_name();
// Names the calling thread (at most 15 bytes are kept by the kernel).
void set_current_thread_name(const std::string& name);

}  // namespace korvane::async
