#pragma once
// The core runtime: two named worker threads, each running an io_context of
// its own, plus the blocking pool. Built on first use; its threads are its
// own, stopped and joined when the program ends (stop_core_runtime), never
// detached.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "common/coded_error.h"

namespace korvane::async {

// Threads each running an io_context of their own. Whatever is placed on one
// (a strand made over its executor, the sockets and timers made on that
// strand) runs on that thread only: its completions never wake another
// thread, and nothing of it waits on a lock another thread holds. Work that
// must not wait behind a long task goes to another worker's executor.
class Workers {
public:
  // Threads named by next_runtime_thread_name(), in order.
  explicit Workers(int count);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int size() const noexcept { return int(ios_.size()); }
  // The workers in turn: new connections spread over the threads.
  asio::io_context& next_io() noexcept;
  asio::io_context::executor_type next_executor() noexcept { return next_io().get_executor(); }
  asio::io_context& io(int i) noexcept { return *ios_[std::size_t(i)]; }
  std::thread& thread(int i) noexcept { return threads_[std::size_t(i)]; }
  // Stops every io_context and joins the threads. Idempotent.
  void stop_and_join();

private:
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> turn_{0};
};

class CoreRuntime {
public:
  static constexpr int kWorkers = 2;
  static constexpr int kBlockingThreads = 4;

  // A worker's io_context and executor, the next one in turn at each call:
  // an object that lives on a strand made over it stays on that worker.
  asio::io_context& io() noexcept { return workers_.next_io(); }
  asio::io_context::executor_type executor() noexcept { return workers_.next_executor(); }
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
  Workers workers_;
  asio::thread_pool pool_;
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
