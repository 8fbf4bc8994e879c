#include "core/mux/agent_service.h"

// The answers to agents: Allow, Deny and typed replies by the road of the
// session's kind, and the reads of tmux panes' dialogs around them.
#include <algorithm>
#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include "common/async/hop.h"
#include "common/async/oneshot.h"
#include "common/async/timeout.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "common/text.h"
#include "core/mux/tmux_approvals.h"
#include "core/mux/tmux_pane.h"
#include "mux/text.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {
namespace {

std::int64_t wall_ms() { return AgentService::wall_ms(); }

mux::PendingRequest pending_of(const approval::Classification& c) {
  mux::PendingRequest r;
  r.kind = c.kind;
  r.summary = c.summary;
  r.fingerprint = c.fingerprint;
  r.profile_id = c.profile_id;
  r.actions = c.actions;
  return r;
}

const mux::AgentInfo* agent_on(const mux::RemoteSession& s, const std::string& pane) {
  for (const auto& a : s.agents)
    if (a.pane == pane) return &a;
  return nullptr;
}

}  // namespace

asio::awaitable<void> AgentService::read_tmux_requests(std::string host_id,
                                                       std::shared_ptr<ssh::connection::Connection> conn) {
  bool changed = false;
  for (const auto& s : state_.tracked_sessions()) {
    if (s.host_id != host_id || s.backend != mux::MuxBackend::tmux) continue;
    const auto prefix = session_prefix(host_id, s);
    if (!prefix) continue;
    for (const auto& a : s.agents) {
      // Only agents known by their process: the dialog is theirs only while they are in the foreground.
      if (a.source != mux::StatusSource::tmux_format || a.kind == mux::AgentKind::other || a.pending) continue;
      tmux_approvals::Pane p{transport_over(conn), *prefix, a.pane, a.app};
      auto found = co_await tmux_approvals::classify(p);
      if (!found || !*found) continue;
      changed = state_.set_pane_request(s.key, a.pane, pending_of(**found)) || changed;
    }
  }
  if (changed) state_.publish_view();
}

asio::awaitable<approval::AuditResult> AgentService::decide(std::string host_id, std::string key, std::string pane,
                                                            Decision d) {
  using approval::AuditOutcome;
  auto s = session(host_id, key);
  if (!s) co_return approval::AuditResult{AuditOutcome::aborted_changed, {}};
  auto conn = connection(host_id);
  if (s->backend != mux::MuxBackend::tmux) {
    auto deciding = links_->decide(std::move(host_id), std::move(key), std::move(pane), d);
    if (conn) co_return co_await async::run_on(conn->executor(), std::move(deciding));
    co_return co_await std::move(deciding);
  }
  auto answering = answer_tmux(std::move(host_id), std::move(key), std::move(pane), d, std::nullopt);
  co_return co_await std::move(answering);
}

asio::awaitable<approval::AuditResult> AgentService::reply(std::string host_id, std::string key, std::string pane,
                                                           std::string text) {
  if (plain_id(key)) {
    auto replying = reply_plain(std::move(host_id), std::move(key), std::move(text));
    co_return co_await std::move(replying);
  }
  auto s = session(host_id, key);
  if (!s) {
    secure_zero(text.data(), text.size());
    co_return approval::AuditResult{approval::AuditOutcome::aborted_changed, {}};
  }
  if (s->backend == mux::MuxBackend::tmux) {
    auto answering =
        answer_tmux(std::move(host_id), std::move(key), std::move(pane), Decision::deny, std::move(text));
    co_return co_await std::move(answering);
  }
  auto conn = connection(host_id);
  auto replying = links_->reply(std::move(host_id), std::move(key), std::move(pane), std::move(text));
  if (conn) co_return co_await async::run_on(conn->executor(), std::move(replying));
  co_return co_await std::move(replying);
}

// tmux: classified again with the pane's foreground process, sent over exec,
// and the pane read once more afterwards so the view shows what it holds now.
// Its agents are the view's (the listing's pane facts), not the stored record's.
asio::awaitable<approval::AuditResult> AgentService::answer_tmux(std::string host_id, std::string key,
                                                                 std::string pane, Decision d,
                                                                 std::optional<std::string> text) {
  using approval::AuditOutcome;
  tmux_approvals::WipedReply wipe{text};
  std::optional<mux::RemoteSession> s;
  for (auto& t : state_.tracked_sessions())
    if (t.key == key && t.host_id == host_id) s = std::move(t);
  const auto* agent = s ? agent_on(*s, pane) : nullptr;
  auto conn = connection(host_id);
  if (!agent || !agent->pending || !agent->pending->fingerprint || !conn)
    co_return approval::AuditResult{AuditOutcome::aborted_changed, {}};
  // The session's own tmux server: its socket is the record's scope.
  const auto prefix = session_prefix(host_id, *s);
  if (!prefix) co_return approval::AuditResult{AuditOutcome::aborted_changed, {}};
  tmux_approvals::Pane p{transport_over(conn), *prefix, pane, agent->app};
  tmux_approvals::Ask ask;
  ask.device_id = options_.device_id;
  ask.host_id = host_id;
  ask.session_key = key;
  ask.fingerprint = *agent->pending->fingerprint;
  ask.summary = agent->pending->summary;
  ask.now_ms = wall_ms();
  ask.pacing = &state_;
  approval::AuditResult result;
  if (text) {
    auto replying = tmux_approvals::reply(p, ask, std::move(*text), audit_);
    result = co_await async::run_on(conn->executor(), std::move(replying));
  } else {
    auto deciding = tmux_approvals::decide(p, ask, d, audit_);
    result = co_await async::run_on(conn->executor(), std::move(deciding));
  }
  // What the pane shows now: the dialog gone, the same, or another.
  auto reading = read_tmux_pane(p, key);
  co_await async::run_on(conn->executor(), std::move(reading));
  co_return result;
}

asio::awaitable<void> AgentService::read_tmux_pane(tmux_approvals::Pane p, std::string key) {
  auto found = co_await tmux_approvals::classify(p);
  if (!found) co_return;  // unreadable: the view keeps what it showed
  std::optional<mux::PendingRequest> request;
  if (*found) request = pending_of(**found);
  if (state_.set_pane_request(key, p.pane, std::move(request))) state_.publish_view();
}

asio::awaitable<mux::MuxResult<std::string>> AgentService::recent_text(std::string host_id, std::string key,
                                                                       std::string pane, std::uint16_t lines) {
  lines = std::clamp<std::uint16_t>(lines, 1, 200);
  if (plain_id(key)) {
    auto reading = plain_text(key);
    co_return co_await std::move(reading);
  }
  auto s = session(host_id, key);
  if (!s) co_return mux::mux_fail(mux::MuxError::Kind::session_gone);
  auto conn = connection(host_id);
  if (s->backend != mux::MuxBackend::tmux) {
    auto reading = links_->recent_text(std::move(host_id), std::move(key), std::move(pane), lines);
    if (conn) co_return co_await async::run_on(conn->executor(), std::move(reading));
    co_return co_await std::move(reading);
  }
  if (!conn) co_return mux::mux_fail(mux::MuxError::Kind::transport, "not connected");
  const auto prefix = session_prefix(host_id, *s);
  if (!prefix) co_return mux::invalid_input();
  auto reading = tmux_pane::recent(transport_over(conn), *prefix, std::move(pane), lines);
  co_return co_await async::run_on(conn->executor(), std::move(reading));
}

asio::awaitable<mux::MuxResult<std::string>> AgentService::plain_text(const std::string& key) {
  auto shell = state_.plain_shell(*plain_id(key));
  if (!shell || !shell->read) co_return mux::mux_fail(mux::MuxError::Kind::session_gone);
  auto [tx, rx] = async::make_oneshot<std::optional<std::string>>();
  auto sender = std::make_shared<async::OneShotSender<std::optional<std::string>>>(std::move(tx));
  shell->read([sender](std::optional<std::string> text) { sender->send(std::move(text)); });
  auto waited = rx.wait();
  auto got = co_await async::with_timeout(std::move(waited), std::chrono::seconds(5));
  if (!got || !*got || !**got) co_return mux::mux_fail(mux::MuxError::Kind::session_gone);
  // The terminal's own screen: its text is what the view shows already.
  co_return std::move(***got);
}

// A reply to a plain shell's question: typed into the shell as the user
// would, one cleaned line and Enter, with its intent recorded first. Anything
// in the shell could have asked, so only a question is answered, and only
// while the same request still waits.
asio::awaitable<approval::AuditResult> AgentService::reply_plain(std::string host_id, std::string key,
                                                                 std::string text) {
  using approval::AuditOutcome;
  approval::ApprovalAuditEntry entry;
  entry.id = RecordId::make().to_string();
  entry.at = wall_ms();
  entry.device_id = options_.device_id;
  entry.host_id = host_id;
  entry.session_key = key;
  entry.pane = "0";
  entry.transport = mux::StatusSource::osc7501;
  const std::string typed = tmux_pane::reply_text(text);
  secure_zero(text.data(), text.size());
  // The cleaned reply is whole UTF-8: its length in characters is what is kept.
  entry.action = approval::AuditReply{std::uint32_t(korvane::text::utf8_length(typed))};
  auto finish = [&](AuditOutcome o) -> asio::awaitable<approval::AuditResult> {
    entry.result = {o, {}};
    auto recording = audit_.record(entry);
    (void)co_await std::move(recording);
    co_return entry.result;
  };
  auto waiting = [&]() -> std::optional<mux::AgentInfo> {
    for (const auto& s : state_.tracked_sessions())
      if (s.key == key && s.host_id == host_id)
        for (const auto& a : s.agents)
          if (a.pending) return a;
    return std::nullopt;
  };
  auto agent = waiting();
  if (agent) {
    entry.agent_app = agent->app;
    entry.request_kind = agent->pending->kind;
    entry.summary = mux::clean_text(agent->pending->summary, 200);
  }
  auto shell = state_.plain_shell(*plain_id(key));
  const auto& actions = agent ? agent->pending->actions : std::vector<mux::RequestAction>{};
  if (!agent || !shell || !shell->type || typed.empty() ||
      std::find(actions.begin(), actions.end(), mux::RequestAction::reply) == actions.end()) {
    auto finishing = finish(AuditOutcome::aborted_changed);
    co_return co_await std::move(finishing);
  }
  const std::string request = agent->pending->request_id;
  entry.keys = {"enter"};
  // The intent first; a file that cannot take it is logged and the answer goes on.
  entry.result = {AuditOutcome::intent, {}};
  {
    auto recording = audit_.record(entry);
    (void)co_await std::move(recording);
  }
  co_await wait_turn(state_, key, entry.pane);
  const bool typed_in = shell->type(typed);
  if (typed_in) state_.mark_sent(key, entry.pane);
  if (!typed_in) {
    approval::AuditResult failed{AuditOutcome::failed, "sending failed"};
    {
      auto setting = audit_.set_result(entry.id, failed);
      (void)co_await std::move(setting);
    }
    co_return failed;
  }
  // Confirmed once the request that was answered no longer waits.
  approval::AuditResult result{AuditOutcome::sent_no_effect, {}};
  for (int i = 0; i < 40; ++i) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
    co_await t.async_wait(asio::use_awaitable);
    auto now = waiting();
    if (!now || now->pending->request_id != request) {
      result = {AuditOutcome::confirmed, {}};
      break;
    }
  }
  {
    auto setting = audit_.set_result(entry.id, result);
    (void)co_await std::move(setting);
  }
  co_return result;
}

}  // namespace korvane::core::multiplexer
