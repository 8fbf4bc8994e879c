/*
 * Asks a connected host which multiplexer sessions a first tab could show, makes a new tmux
 * session there, and checks whether a herdr socket exists. Each function refuses a null connection
 * first and then runs its remote work on the connection's executor, with the caller resuming when
 * that ends. The offer is optional by design: a failed look is logged and becomes none, while the
 * other two functions hand their errors back. A new session is returned as its key, built from the
 * row tmux answers with.
 */
#include "core/mux/session_offer.h"

#include <chrono>
#include <string_view>

#include "common/async/hop.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "core/mux/discovery_run.h"
#include "mux/discovery.h"
#include "mux/tmux/listing.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {

namespace {

auto log() { return log::logger("korvane_mux::manager"); }

std::optional<std::string_view> socket_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<SessionOffer>> offer_sessions(std::shared_ptr<ssh::connection::Connection> connection,
                                                            ChoiceSettings settings) {
  if (!connection) co_return std::nullopt;
  // The connection and settings are parameters, not captures: a coroutine's frame keeps its
  // parameters, whereas captures would die with this temporary lambda before the awaitable runs.
  auto looking = [](std::shared_ptr<ssh::connection::Connection> c,
                    ChoiceSettings s) -> asio::awaitable<mux::MuxResult<std::optional<HostChoice>>> {
    auto choosing = discover_choice(*c, std::move(s));
    co_return co_await std::move(choosing);
  }(connection, std::move(settings));
  auto found = co_await async::run_on(connection->executor(), std::move(looking));
  // Failure and a look that found nothing to choose both end as none; only the failure is logged.
  if (!found || !*found) {
    if (!found) log()->info("the sessions of a host were not looked at before its first tab: {}", found.error().display());
    co_return std::nullopt;
  }
  const auto& c = **found;
  SessionOffer out;
  for (const auto& t : c.tmux) {
    // The choice gives the order and the passed rows the details; a session without a row is left
    // out.
    auto row = c.passed.tmux_rows.find(t.key);
    if (row == c.passed.tmux_rows.end()) continue;
    out.tmux.push_back(TmuxOffer{t.key, row->second.name, row->second.windows, row->second.attached,
                                 row->second.activity_ms});
  }
  for (const auto& h : c.herdr_tui) {
    auto e = c.passed.herdr.find(h.session_key());
    if (e == c.passed.herdr.end()) continue;
    out.herdr.push_back(HerdrOffer{e->second.socket, e->second.session_name, e->second.launch_command});
  }
  // The first row that states a version speaks for the whole offer; if none does, the version
  // stays as it was.
  for (const auto& [key, row] : c.passed.tmux_rows)
    if (!row.version.empty()) {
      out.tmux_version = row.version;
      break;
    }
  out.tmux_path = c.passed.tmux_path;
  out.tmux_socket = c.passed.tmux_socket;
  out.remembered = c.remembered;
  out.pick = c.pick;
  co_return out;
}

namespace {

constexpr const char* kNewSessionMark = "korvane-new-session";

// The output after the first line that is the mark alone; none without one.
std::optional<std::string_view> after_mark(std::string_view out) {
  // The newline is part of the match, so a longer line that merely begins with the mark doesn't
  // count. For "hi\nkorvane-new-session\nX" the search fails at 0, moves to 3 and returns "X"; a
  // mark with nothing after it returns an empty text, not none.
  const std::string line = std::string(kNewSessionMark) + "\n";
  for (std::size_t at = 0; at < out.size();) {
    if (out.substr(at).starts_with(line)) return out.substr(at + line.size());
    const auto nl = out.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<std::string>> new_tmux_session(std::shared_ptr<ssh::connection::Connection> connection,
                                                      std::string tmux_path, std::optional<std::string> socket) {
  if (!connection) co_return fail(CodedError::core(ErrorCode::connection_lost));
  auto command = mux::tmux::listing::new_session_command(tmux_path, socket_view(socket));
  if (!command) co_return fail(CodedError::core(ErrorCode::invalid_input));
  auto run = [](std::shared_ptr<ssh::connection::Connection> c, std::string command) -> asio::awaitable<Result<std::string>> {
    // What the login shell's start-up files print comes before the mark; tmux's answer after it.
    auto out = co_await c->query(std::string("printf '%s\\n' ") + kNewSessionMark + "; exec " + command);
    if (!out) co_return fail(CodedError::from_ssh(out.error()));
    // The view points into the query's output, which must stay alive until the rows are parsed.
    // Because of the exec, the status read below is tmux's own and not the shell's.
    const auto answer = after_mark(out->out);
    if (!answer) co_return fail(CodedError::from_mux(mux::unexpected_output("unexpected new-session answer").error()));
    auto rows = mux::listing::parse_lines(out->status.has_value(), static_cast<std::int32_t>(out->status.value_or(0)),
                                          *answer, out->err);
    if (!rows) co_return fail(CodedError::from_mux(rows.error()));
    // Exactly the one session tmux made: with more lines which one it was is
    // not known, and without its socket it cannot be attached.
    if (rows->size() != 1)
      co_return fail(CodedError::from_mux(mux::unexpected_output("unexpected new-session answer").error()));
    auto key = mux::tmux::session_key(rows->front());
    if (!key) co_return fail(CodedError::from_mux(mux::unexpected_output("new session without socket").error()));
    co_return std::move(*key);
  };
  auto creating = async::run_on(connection->executor(), run(connection, std::move(*command)));
  // The limit covers the whole exchange. Running into it doesn't tell whether tmux had already
  // made the session, so a retry may leave two.
  auto r = co_await async::with_timeout(std::move(creating), std::chrono::seconds(5));
  if (!r) co_return fail(CodedError::core(ErrorCode::timeout));
  co_return std::move(*r);
}

asio::awaitable<Result<bool>> herdr_socket_present(std::shared_ptr<ssh::connection::Connection> connection,
                                                   std::string socket) {
  if (!connection) co_return fail(CodedError::core(ErrorCode::connection_lost));
  // This lambda is no coroutine, so its own copy ends when it returns; the connection parameter of
  // the enclosing function keeps the object alive during the wait.
  auto discovering = [](std::shared_ptr<ssh::connection::Connection> c) { return run_discovery(*c); }(connection);
  CO_TRY(answered, co_await async::run_on(connection->executor(), std::move(discovering)));
  // A discovery that ran but brought no answer counts as no socket, while one that failed has
  // already returned its error above.
  if (answered)
    for (const auto& s : answered->herdr_sockets)
      if (auto ok = mux::discovery::herdr_socket_ok(s); ok && ok->first == socket) co_return true;
  co_return false;
}

}  // namespace korvane::core::multiplexer
