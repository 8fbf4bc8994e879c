/*
 * Runs the discovery command and the tmux listings over a host's connection and cuts their output
 * into parts for the parsers. Marker lines on both streams separate the listings from login shell
 * output and from each other; a missing stdout marker or an unreadable part is an error, not an
 * empty listing. DiscoveryCache is independent of these calls: its callers store answers per host
 * and ask for them again, under its own mutex.
 */
#include "core/mux/discovery_run.h"

#include <charconv>
#include <utility>

#include "common/async/timeout.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {
namespace {

using Outcome = std::expected<std::optional<DiscoveryAnswer>, CodedError>;

// Tries the script with a /bin/ prefix, then as it stands. A connection error ends the attempt at
// once; an empty optional means both forms ran and neither gave a readable answer.
asio::awaitable<Outcome> both_forms(ssh::connection::Connection& connection) {
  const std::string forms[] = {"/bin/" + std::string(mux::discovery::kDiscoveryScript),
                               std::string(mux::discovery::kDiscoveryScript)};
  for (const auto& command : forms) {
    auto out = co_await connection.query(command);
    if (!out) co_return std::unexpected(CodedError::from_ssh(out.error()));
    // By shell convention 126 is a command that cannot be executed and 127 one that was not found,
    // so the output is not worth parsing.
    if (out->status == 126u || out->status == 127u) continue;
    if (auto answer = mux::discovery::parse_answer(out->out)) co_return std::move(answer);
  }
  co_return std::optional<DiscoveryAnswer>{};
}

// Ends in "; " so that the command can follow directly. The doubled backslashes leave \n for the
// remote printf to expand.
constexpr std::string_view kListingMarkers = "printf 'korvane-listing\\n'; printf 'korvane-listing\\n' >&2; ";

// The text after the first marker line; none without one.
std::optional<std::string_view> after_marker(std::string_view text) {
  constexpr std::string_view marker = "korvane-listing\n";
  if (text.starts_with(marker)) return text.substr(marker.size());
  const auto at = text.find("\nkorvane-listing\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the line feed that was matched, then the 16 characters of the marker: in
  // "hi\nkorvane-listing\nrow" the match is at 2 and the rest starts at 19, "row".
  return text.substr(at + 1 + marker.size());
}

}  // namespace

asio::awaitable<Outcome> run_discovery(ssh::connection::Connection& connection,
                                       std::chrono::steady_clock::duration limit) {
  // One limit covers both forms together. Running out of time gets an error of its own, which
  // discovery_work tells apart from transport errors.
  auto r = co_await async::with_timeout(both_forms(connection), limit);
  if (!r) co_return std::unexpected(CodedError::core(ErrorCode::timeout));
  co_return std::move(*r);
}

namespace {

// A listing command behind the markers: the output after them, or the error.
struct Listed {
  std::optional<std::uint32_t> status;
  std::string out, err;
};
// `exec` replaces the shell with the command, which suits a single command only; a compound one
// must pass false, or the shell would be gone before its later parts.
asio::awaitable<mux::MuxResult<Listed>> listed(ssh::connection::Connection& connection, const std::string& command,
                                               std::string_view what, bool exec = true) {
  // A marker on both streams first: what the login shell's start-up files
  // print before it (greetings) is not part of the listing.
  auto out = co_await connection.query(std::string(kListingMarkers) + (exec ? "exec " : "") + command);
  if (!out) co_return mux::mux_fail(mux::MuxError::Kind::transport, std::string(what));
  if (out->status == 127u) co_return mux::mux_fail(mux::MuxError::Kind::program_missing, "tmux");
  // A cut listing must not be parsed: the sessions lost from its end would look as if they no
  // longer existed.
  if (out->truncated) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  auto stdout_text = after_marker(out->out);
  auto stderr_text = after_marker(out->err);
  if (!stdout_text) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  // Without its marker stderr is kept whole, since it only helps to explain a failure, while
  // stdout without one was refused above.
  co_return Listed{out->status, std::string(*stdout_text), std::string(stderr_text.value_or(out->err))};
}

}  // namespace

asio::awaitable<mux::MuxResult<std::vector<mux::tmux::SessionRow>>> list_tmux_sessions(
    ssh::connection::Connection& connection, std::string_view tmux_path, std::optional<std::string_view> socket) {
  auto command = mux::tmux::listing::list_sessions_command(tmux_path, socket);
  if (!command) co_return mux::invalid_input();
  CO_TRY(l, co_await listed(connection, *command, "session listing"));
  // The first argument says whether an exit status arrived at all; the 0 after it is only a filler
  // for when none did.
  co_return mux::listing::parse_lines(l.status.has_value(), static_cast<std::int32_t>(l.status.value_or(0)), l.out,
                                      l.err);
}

asio::awaitable<mux::MuxResult<HostListing>> list_tmux_host(ssh::connection::Connection& connection,
                                                             std::string_view tmux_path,
                                                             std::optional<std::string_view> socket) {
  auto sessions = mux::tmux::listing::list_sessions_command(tmux_path, socket);
  auto panes = mux::listing::list_panes_command(tmux_path, socket);
  if (!sessions || !panes) co_return mux::invalid_input();
  // One channel for both: the sessions' exit status and a second marker on
  // both streams part them.
  const std::string command = *sessions + "; s=$?; printf '\\nkorvane-panes %d\\n' \"$s\"; printf '\\nkorvane-panes\\n' >&2; exec " + *panes;
  // No exec here: the shell has to outlive the session listing to save its status in `s` and print
  // the second marker.
  CO_TRY(l, co_await listed(connection, command, "session listing", false));
  constexpr std::string_view out_marker = "\nkorvane-panes ", err_marker = "\nkorvane-panes\n";
  // The marker brings its own leading line feed. For "x\n\nkorvane-panes 0\n", `at` is 2, the
  // sessions' text is "x\n", the code is read at 17, and the panes start at 19, after the line end
  // at 18.
  const auto at = l.out.rfind(out_marker);
  const auto err_at = l.err.rfind(err_marker);
  if (at == std::string::npos || err_at == std::string::npos) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  const auto line_end = l.out.find('\n', at + out_marker.size());
  if (line_end == std::string::npos) co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  std::int32_t sessions_code = 0;
  const std::string_view code_text(l.out.data() + at + out_marker.size(), line_end - at - out_marker.size());
  auto [end, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), sessions_code);
  // The whole text has to be a number: an empty one, or digits with something after them, fails
  // the listing.
  if (ec != std::errc{} || end != code_text.data() + code_text.size())
    co_return mux::mux_fail(mux::MuxError::Kind::listing_failed);
  // `listed` sees only the final status, that of the pane listing; a tmux missing for the sessions
  // shows up only in this code.
  if (sessions_code == 127) co_return mux::mux_fail(mux::MuxError::Kind::program_missing, "tmux");
  HostListing out;
  // The status counts as received because it was just read from the marker line.
  auto rows = mux::listing::parse_lines(true, sessions_code, std::string_view(l.out).substr(0, at),
                                        std::string_view(l.err).substr(0, err_at));
  out.sessions = CO_VALUE(rows);
  auto pane_rows = mux::listing::parse_pane_listing(
      l.status.has_value(), static_cast<std::int32_t>(l.status.value_or(0)), std::string_view(l.out).substr(line_end + 1),
      std::string_view(l.err).substr(err_at + err_marker.size()));
  out.panes = CO_VALUE(pane_rows);
  co_return out;
}

std::optional<DiscoveryAnswer> DiscoveryCache::fresh(const std::string& host_id, std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(host_id);
  if (it == entries_.end()) return std::nullopt;
  const auto age = now_ms - it->second.at_ms;
  // A negative age, after the clock was set back, counts as stale. Stale entries are left in the
  // map until store replaces them or forget removes them.
  if (age < 0 || age >= kDiscoveryCacheMs) return std::nullopt;
  // Returns a copy, so the caller can use the answer after the lock is released.
  return it->second.answer;
}

void DiscoveryCache::store(const std::string& host_id, DiscoveryAnswer answer, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier answer of the host and restarts its age.
  entries_[host_id] = Entry{std::move(answer), now_ms};
}

void DiscoveryCache::forget(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(host_id);
}


}  // namespace korvane::core::multiplexer
