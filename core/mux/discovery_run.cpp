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

constexpr std::string_view kListingMarkers = "printf 'korvane-listing\\n'; printf 'korvane-listing\\n' >&2; ";

// The text after the first marker line; none without one.
std::optional<std::string_view> after_marker(std::string_view text) {
  constexpr std::string_view marker = "korvane-listing\n";
  if (text.starts_with(marker)) return text.substr(marker.size());
  const auto at = text.find("\nkorvane-listing\n");
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + 1 + marker.size());
}

}  // namespace

asio::awaitable<Outcome> run_discovery(ssh::connection::Connection& connection,
                                       std::chrono::steady_clock::duration limit) {
  auto r = co_await async::with_timeout(both_forms(connection), limit);
  if (!r) co_return std::unexpected(CodedError::core(ErrorCode::timeout));
  co_return std::move(*r);
}

asio::awaitable<mux::MuxResult<std::vector<mux::tmux::SessionRow>>> list_tmux_sessions(
    ssh::connection::Connection& connection, std::string_view tmux_path, std::optional<std::string_view> socket) {
  auto command = mux::tmux::listing::list_sessions_command(tmux_path, socket);
  if (!command) co_return mux::invalid_input();
  // A marker on both streams first: what the login shell's start-up files
  // print before it (greetings) is not part of the listing.
  auto out = co_await connection.query(std::string(kListingMarkers) + "exec " + *command);
  if (!out) co_return mux::mux_fail(mux::MuxError::Kind::transport, "session listing");
  if (out->status == 127u) co_return mux::mux_fail(mux::MuxError::Kind::program_missing, "tmux");
  if (out->truncated) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  auto stdout_text = after_marker(out->out);
  auto stderr_text = after_marker(out->err);
  if (!stdout_text) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  co_return mux::listing::parse_lines(out->status.has_value(), static_cast<std::int32_t>(out->status.value_or(0)),
                                      *stdout_text, stderr_text.value_or(out->err));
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
