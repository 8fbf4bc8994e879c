/*
 * Turns what discovery and a tmux listing find on a host into the ordered choice a tab can offer.
 * discover_choice puts one time limit around choice_work, which runs discovery, filters the herdr
 * sockets through herdr_entries, lists the tmux sessions and hands both to build_choice. The
 * candidates carry what ordering needs, while rows and launch commands travel beside them in maps
 * under the same keys. No state is kept between calls.
 */
#include "core/mux/host_choice.h"

#include "common/async/timeout.h"
#include "core/mux/discovery_run.h"
#include "mux/discovery.h"
#include "mux/keys.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {

std::vector<HerdrTuiEntry> herdr_entries(const std::vector<std::string>& sockets, const std::optional<std::string>& herdr) {
  std::vector<HerdrTuiEntry> out;
  // The program goes on a command line as it stands: only a safe absolute path.
  if (!herdr || !mux::is_safe_path(*herdr)) return out;
  for (const auto& s : sockets) {
    auto ok = mux::discovery::herdr_socket_ok(s);
    if (!ok) continue;
    // The attach's command line from its one builder, which checks the
    // server-learned socket and session name once more.
    std::optional<std::string_view> session;
    // The view borrows from `ok`, which lives until the end of this pass and so outlasts the
    // attach_target call.
    if (ok->second) session = *ok->second;
    auto target = mux::herdr::attach_target(*herdr, ok->first, session);
    if (!target) continue;
    HerdrTuiEntry e;
    e.socket = std::move(target->socket);
    e.session_name = std::move(target->session);
    e.launch_command = std::move(target->command);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<HostChoice> build_choice(std::optional<std::string> tmux_path, std::vector<HerdrTuiEntry> herdr,
                                       std::optional<std::string> tmux_socket, std::vector<mux::tmux::SessionRow> rows,
                                       mux::StartMode mode, std::optional<std::string> last_key) {
  ChoiceDetails details{std::move(tmux_path), std::move(tmux_socket), {}, {}};
  std::vector<mux::TmuxCandidate> tmux;
  for (auto& row : rows) {
    auto key = mux::tmux::session_key(row);
    // The first row with a given key wins; a later duplicate adds neither a candidate nor a
    // details entry, so the two stay one to one.
    if (!key || details.tmux_rows.contains(*key)) continue;
    tmux.push_back(mux::TmuxCandidate{*key, row.name});
    // The row is moved only now, after its name was copied into the candidate.
    details.tmux_rows.emplace(*key, std::move(row));
  }
  std::vector<mux::HerdrTuiCandidate> herdr_tui;
  for (auto& e : herdr) {
    mux::HerdrTuiCandidate c{e.socket, e.session_name.value_or("")};
    if (details.herdr.contains(c.session_key())) continue;
    details.herdr.emplace(c.session_key(), std::move(e));
    herdr_tui.push_back(std::move(c));
  }
  return mux::order_session_choice(std::move(details), std::move(herdr_tui), std::move(tmux), mode, std::move(last_key));
}

namespace {

asio::awaitable<mux::MuxResult<std::optional<HostChoice>>> choice_work(ssh::connection::Connection& connection,
                                                                        ChoiceSettings settings) {
  using R = mux::MuxResult<std::optional<HostChoice>>;
  auto answer = co_await run_discovery(connection);
  // Only the key "core.timeout" becomes timed_out; other failures count as transport, and the key
  // is kept as the message.
  if (!answer)
    co_return mux::mux_fail(answer.error().key == "core.timeout" ? mux::MuxError::Kind::timed_out
                                                                  : mux::MuxError::Kind::transport,
                            answer.error().key);
  if (!*answer) co_return R(std::nullopt);
  const auto& found = **answer;
  // A path from the settings wins over the discovered one, here and for tmux below.
  const auto herdr_path = settings.herdr_path ? settings.herdr_path : found.herdr_bin;
  auto herdr = herdr_entries(found.herdr_sockets, herdr_path);
  const auto tmux_path = settings.tmux_path ? settings.tmux_path : found.tmux_bin;
  std::vector<mux::tmux::SessionRow> rows;
  if (tmux_path) {
    // This view points into `settings`, a by-value parameter that stays in the coroutine frame
    // across the co_await.
    std::optional<std::string_view> socket;
    if (settings.tmux_socket) socket = *settings.tmux_socket;
    auto listed = co_await list_tmux_sessions(connection, *tmux_path, socket);
    if (listed) rows = std::move(*listed);
    else if (herdr.empty()) co_return std::unexpected(std::move(listed.error()));
  }
  co_return R(build_choice(tmux_path, std::move(herdr), settings.tmux_socket, std::move(rows), settings.mode,
                           settings.last_attached_key));
}

}  // namespace

asio::awaitable<mux::MuxResult<std::optional<HostChoice>>> discover_choice(ssh::connection::Connection& connection,
                                                                            ChoiceSettings settings,
                                                                            std::chrono::steady_clock::duration limit) {
  using R = mux::MuxResult<std::optional<HostChoice>>;
  // Returns before anything is run on the host.
  if (settings.mode == mux::StartMode::never_offer) co_return R(std::nullopt);
  // Two results are nested here: the outer one fails when the limit ran out, the inner one is
  // choice_work's own and is passed on unchanged, errors included. `connection` is only a
  // reference, so the caller keeps it alive until this finishes.
  auto timed = co_await async::with_timeout(choice_work(connection, std::move(settings)), limit);
  if (!timed) co_return mux::mux_fail(mux::MuxError::Kind::timed_out, "session choice");
  co_return std::move(*timed);
}

}  // namespace korvane::core::multiplexer
