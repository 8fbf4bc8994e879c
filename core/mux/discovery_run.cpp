#include "core/mux/discovery_run.h"

#include <utility>

#include "common/async/timeout.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {
namespace {

using Outcome = std::expected<std::optional<DiscoveryAnswer>, CodedError>;

asio::awaitable<Outcome> both_forms(ssh::connection::Connection& connection) {
  const std::string forms[] = {"/bin/" + std::string(mux::discovery::kDiscoveryScript),
                               std::string(mux::discovery::kDiscoveryScript)};
  for (const auto& command : forms) {
    auto out = co_await connection.query(command);
    if (!out) co_return std::unexpected(CodedError::from_ssh(out.error()));
    if (out->status == 126u || out->status == 127u) continue;
    if (auto answer = mux::discovery::parse_answer(out->out)) co_return std::move(answer);
  }
  co_return std::optional<DiscoveryAnswer>{};
}

}  // namespace

asio::awaitable<Outcome> run_discovery(ssh::connection::Connection& connection,
                                       std::chrono::steady_clock::duration limit) {
  auto r = co_await async::with_timeout(both_forms(connection), limit);
  if (!r) co_return std::unexpected(CodedError::core(ErrorCode::timeout));
  co_return std::move(*r);
}

std::optional<DiscoveryAnswer> DiscoveryCache::fresh(const std::string& host_id, std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(host_id);
  if (it == entries_.end()) return std::nullopt;
  const auto age = now_ms - it->second.at_ms;
  if (age < 0 || age >= kDiscoveryCacheMs) return std::nullopt;
  return it->second.answer;
}

void DiscoveryCache::store(const std::string& host_id, DiscoveryAnswer answer, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  entries_[host_id] = Entry{std::move(answer), now_ms};
}

void DiscoveryCache::forget(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(host_id);
}

}  // namespace korvane::core::multiplexer
