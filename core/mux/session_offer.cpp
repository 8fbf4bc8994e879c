#include "core/mux/session_offer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string_view>

#include "common/async/hop.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "core/mux/discovery_run.h"
#include "mux/discovery.h"
#include "mux/session_choice.h"
#include "mux/tmux/listing.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {

namespace {

auto log() { return log::logger("korvane_mux::manager"); }

// A program path the launch line may hold as it stands.
bool plain_path(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (char c : p)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("+,-./@_").find(c) != std::string_view::npos))
      return false;
  return true;
}

std::optional<std::string_view> socket_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

struct Found {
  std::vector<mux::tmux::SessionRow> tmux;
  std::vector<HerdrOffer> herdr;
  std::optional<std::string> tmux_path;
};

asio::awaitable<Result<Found>> look(std::shared_ptr<ssh::connection::Connection> c, OfferSettings side) {
  auto discovering = run_discovery(*c);
  auto answered = co_await std::move(discovering);
  if (!answered) co_return fail(std::move(answered.error()));
  Found f;
  if (!*answered) co_return f;
  const auto& a = **answered;
  const auto herdr = side.herdr_path ? side.herdr_path : a.herdr_bin;
  for (const auto& socket : a.herdr_sockets) {
    auto ok = mux::discovery::herdr_socket_ok(socket);
    if (!ok || !herdr || !plain_path(*herdr) || !plain_path(ok->first)) continue;
    if (std::any_of(f.herdr.begin(), f.herdr.end(), [&](const HerdrOffer& h) { return h.socket == ok->first; }))
      continue;
    HerdrOffer h{ok->first, ok->second, "env HERDR_SOCKET_PATH=" + ok->first + " " + *herdr};
    // The name came out of the checked path, which holds no character a shell reads.
    if (ok->second) h.launch += " session attach " + *ok->second;
    f.herdr.push_back(std::move(h));
  }
  f.tmux_path = side.tmux_path ? side.tmux_path : a.tmux_bin;
  if (!f.tmux_path) co_return f;
  auto listing = list_tmux_sessions(*c, *f.tmux_path, socket_view(side.tmux_socket));
  auto listed = co_await std::move(listing);
  // A failed listing still offers the herdr sessions.
  if (!listed && f.herdr.empty()) co_return fail(CodedError::from_mux(listed.error()));
  if (listed) f.tmux = std::move(*listed);
  co_return f;
}

}  // namespace

asio::awaitable<std::optional<SessionOffer>> offer_sessions(std::shared_ptr<ssh::connection::Connection> connection,
                                                            OfferSettings settings) {
  if (!connection) co_return std::nullopt;
  auto looking = async::run_on(connection->executor(), look(connection, settings));
  auto found = co_await async::with_timeout(std::move(looking), std::chrono::seconds(8));
  if (!found || !*found) {
    log()->info("the sessions of a host were not looked at before its first tab");
    co_return std::nullopt;
  }
  auto& f = **found;
  std::vector<mux::TmuxCandidate> tmux;
  std::map<std::string, TmuxOffer> by_key;
  for (const auto& row : f.tmux) {
    auto key = mux::tmux::session_key(row);
    if (!key) continue;
    tmux.push_back({*key, row.name});
    by_key[*key] = TmuxOffer{*key, row.name, row.windows, row.attached, row.activity_ms};
  }
  std::vector<mux::HerdrTuiCandidate> herdr;
  std::map<std::string, HerdrOffer> herdr_by_key;
  for (const auto& h : f.herdr) {
    herdr.push_back({h.socket, h.name.value_or("")});
    herdr_by_key[h.key()] = h;
  }
  const auto mode = settings.reopen ? mux::StartMode::auto_reopen : mux::StartMode::ask;
  auto ordered = mux::order_session_choice(0, std::move(herdr), std::move(tmux), mode, settings.last_attached_key);
  if (!ordered) co_return std::nullopt;
  SessionOffer out;
  for (const auto& t : ordered->tmux) out.tmux.push_back(by_key[t.key]);
  for (const auto& h : ordered->herdr_tui) out.herdr.push_back(herdr_by_key[h.session_key()]);
  out.tmux_path = f.tmux_path;
  out.tmux_socket = settings.tmux_socket;
  out.remembered = ordered->remembered;
  out.pick = ordered->pick;
  co_return out;
}

asio::awaitable<Result<std::string>> new_tmux_session(std::shared_ptr<ssh::connection::Connection> connection,
                                                      std::string tmux_path, std::optional<std::string> socket) {
  if (!connection) co_return fail(CodedError::core(ErrorCode::connection_lost));
  auto command = mux::tmux::listing::new_session_command(tmux_path, socket_view(socket));
  if (!command) co_return fail(CodedError::core(ErrorCode::invalid_input));
  auto run = [](std::shared_ptr<ssh::connection::Connection> c, std::string command) -> asio::awaitable<Result<std::string>> {
    auto out = co_await c->query("exec " + command);
    if (!out) co_return fail(CodedError::from_ssh(out.error()));
    auto rows = mux::listing::parse_lines(out->status.has_value(), static_cast<std::int32_t>(out->status.value_or(0)),
                                          out->out, out->err);
    if (!rows) co_return fail(CodedError::from_mux(rows.error()));
    for (const auto& row : *rows)
      if (auto key = mux::tmux::session_key(row)) co_return *key;
    co_return fail(CodedError::core(ErrorCode::not_found));
  };
  auto creating = async::run_on(connection->executor(), run(connection, std::move(*command)));
  auto r = co_await async::with_timeout(std::move(creating), std::chrono::seconds(5));
  if (!r) co_return fail(CodedError::core(ErrorCode::timeout));
  co_return std::move(*r);
}

asio::awaitable<Result<bool>> herdr_socket_present(std::shared_ptr<ssh::connection::Connection> connection,
                                                   std::string socket) {
  if (!connection) co_return fail(CodedError::core(ErrorCode::connection_lost));
  auto discovering = [](std::shared_ptr<ssh::connection::Connection> c) { return run_discovery(*c); }(connection);
  auto answered = co_await async::run_on(connection->executor(), std::move(discovering));
  if (!answered) co_return fail(std::move(answered.error()));
  if (*answered)
    for (const auto& s : (*answered)->herdr_sockets)
      if (auto ok = mux::discovery::herdr_socket_ok(s); ok && ok->first == socket) co_return true;
  co_return false;
}

}  // namespace korvane::core::multiplexer
