#pragma once
// What a terminal's handles and its worker share: the queues, the size, the
// frame store and the worker thread itself. Internal to the binding.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "term/binding/terminal.h"

namespace korvane::term {

struct Shared {
  TerminalConfig config;
  // Queue state, under qmu.
  std::mutex qmu;
  std::deque<std::pair<uint64_t, std::string>> chunks;
  std::deque<std::pair<uint64_t, TerminalOp>> ops;
  std::optional<std::pair<bool, int32_t>> stop_reason;
  uint64_t next_seq = 1;
  size_t queued_bytes = 0;
  bool producers_waiting = false;
  bool qclosed = false;
  std::vector<std::function<void()>> space_waiters;
  std::condition_variable worker_cv, producer_cv;

  mutable std::mutex size_mu;
  GridSize size;

  FrameStore frames;
  std::shared_ptr<InputGate> gate;
  std::atomic<bool> term_closed{false};

  std::mutex listeners_mu;
  std::vector<std::function<void()>> listeners;

  // The worker thread, owned here until someone joins it.
  std::mutex thread_mu;
  std::thread thread;
  std::thread::id worker_id;
  std::condition_variable ended_cv;
  bool ended = false;  // under thread_mu: the worker's loop is over

  // Wipes and drops everything queued; wakes every waiter. Takes qmu.
  void close_queue();
  // Waits for the worker to end and joins it. On the worker itself (its last
  // handle let go inside one of its own calls) the thread is handed to the
  // process's list of ended workers, joined by the next join elsewhere.
  void join_worker();
};

// Runs a terminal's worker loop on the calling thread until the terminal ends.
void run_worker(const std::shared_ptr<Shared>& s, std::unique_ptr<vt::Terminal> t);

}  // namespace korvane::term
