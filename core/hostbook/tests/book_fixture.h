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
#include "core/hostbook/tests/virtual_clock.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook::testing {


// The outcome of a flush started by a save.
inline Result<void> flushed(async::OneShotReceiver<Result<void>> handle) {
  auto r = run(handle.wait());
  if (!r) return std::unexpected(CodedError::internal());
  return std::move(*r);
}

inline Expected<bool, vault::VaultError> fnmatch_host(const std::vector<std::string>& patterns,
                                                           std::string_view host) {
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), std::string(host).c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

struct BookFixture : vault::test_access::VaultFixture {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::unique_ptr<HostBook> book;
  RecordId device;

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    device = s->header().device_id;
    book = std::make_unique<HostBook>(std::move(s), fnmatch_host, clock);
  }
  // Runs `f(Storage&)` under the host book's lock and hands back its result.
  template <class F>
  auto on_vault(F f) {
    return run(book->with_vault(std::move(f)));
  }
};

}  // namespace korvane::core::hostbook::testing
