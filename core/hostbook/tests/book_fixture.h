#pragma once
// A host book over a real vault created in a temporary directory, with a
// virtual flush clock.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fnmatch.h>

#include <functional>
#include <future>

#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/run_on_core.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook::testing {


// The outcome of a flush started by a save.
inline Result<void> flushed(async::OneShotReceiver<Result<void>> handle) {
  auto r = run(handle.wait());
  if (!r) return std::unexpected(CodedError::internal());
  return std::move(*r);
}

inline std::expected<bool, vault::VaultError> fnmatch_host(const std::vector<std::string>& patterns,
                                                           std::string_view host) {
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), std::string(host).c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// Virtual time: a sleep moves the clock to its end at once, after an
// optional hook (which may close the host book).
class VirtualClock final : public FlushClock {
public:
  TimePoint now() override {
    std::lock_guard l(m_);
    return t_;
  }
  asio::awaitable<void> sleep_until(TimePoint t) override {
    std::function<void()> hook;
    {
      std::lock_guard l(m_);
      ++sleeps_;
      hook = std::exchange(on_sleep_, nullptr);
    }
    if (hook) hook();
    std::shared_future<void> gate;
    {
      std::lock_guard l(m_);
      gate = gate_;
    }
    // Blocks a worker on purpose: the test decides when time may pass.
    if (gate.valid()) gate.wait();
    std::lock_guard l(m_);
    if (t > t_) t_ = t;
    co_return;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard l(m_);
    t_ += d;
  }
  int sleeps() {
    std::lock_guard l(m_);
    return sleeps_;
  }
  // Sleeps wait until release().
  void hold() {
    std::lock_guard l(m_);
    open_ = {};
    gate_ = open_.get_future().share();
  }
  void release() {
    std::lock_guard l(m_);
    open_.set_value();
    gate_ = {};
  }
  void on_next_sleep(std::function<void()> f) {
    std::lock_guard l(m_);
    on_sleep_ = std::move(f);
  }

private:
  std::mutex m_;
  TimePoint t_{std::chrono::seconds(1000)};
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
  std::promise<void> open_;
  std::shared_future<void> gate_;
};

struct BookFixture : vault::testing::VaultFixture {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::unique_ptr<HostBook> book;
  RecordId device;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    device = s->header.device_id;
    book = std::make_unique<HostBook>(std::move(s), fnmatch_host, clock);
  }
  // Runs `f(Storage&)` under the host book's lock and hands back its result.
  template <class F>
  auto on_vault(F f) {
    return run(book->with_vault(std::move(f)));
  }
};

}  // namespace korvane::core::hostbook::testing
