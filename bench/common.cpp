// links: korvane_common
// Figures of the common core: identifiers from many threads, cancelling a wide tree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.h"
#include "common/record_id.h"

using Clock = std::chrono::steady_clock;

namespace {

bool wanted(const std::string& prefix, const std::string& name) { return name.rfind(prefix, 0) == 0; }

// Threads spin on go until all of them have been created, so the cost of starting them stays out
// of the rate.
double recordid_per_s(int threads) {
  constexpr auto kRun = std::chrono::milliseconds(1000);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Counted locally and added to total once at the end, so the threads do not contend for a
      // shared counter while being measured.
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // stop is looked at once per 64 identifiers, which keeps the check cheap.
        for (int i = 0; i < 64; ++i) (void)korvane::RecordId::make();
        n += 64;
      }
      total += n;
    });
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(kRun);
  stop = true;
  // The clock is read after the joins, so identifiers made after stop was set are in both the
  // count and the time.
  for (auto& t : ts) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(total.load()) / secs;
}

double cancel_wide_tree_us(int children) {
  std::vector<double> runs;
  for (int r = 0; r < 7; ++r) {
    korvane::Cancel root;
    std::vector<korvane::Cancel> kids;
    // Holds every child until the cancel has been timed; building the tree is not timed.
    kids.reserve(children);
    for (int i = 0; i < children; ++i) kids.push_back(root.child());
    auto start = Clock::now();
    root.cancel();
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // Checks that the cancel really reached the last child.
    if (!kids.back().is_cancelled()) std::abort();
  }
  std::sort(runs.begin(), runs.end());
  // The fourth of seven sorted times.
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (wanted(prefix, "common_recordid_per_s_16_threads"))
    std::printf("common_recordid_per_s_16_threads: %.0f\n", recordid_per_s(16));
  if (wanted(prefix, "common_cancel_wide_tree_us"))
    std::printf("common_cancel_wide_tree_us: %.0f\n", cancel_wide_tree_us(100000));
  return 0;
}
