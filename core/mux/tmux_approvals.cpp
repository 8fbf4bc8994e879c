#include "core/mux/tmux_approvals.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/record_id.h"
#include "core/mux/approval_profiles.h"
#include "core/mux/tmux_pane.h"
#include "mux/text.h"

namespace korvane::core::multiplexer::tmux_approvals {

namespace {

// An agent found by its process in a listing goes by its program's name
// ("claude"); its profile answers to the name the agent reports ("claude-code").
std::string reported_name(const std::string& agent) {
  for (const auto& profile : approval::profile_set().profiles())
    if (std::find(profile.process_names.begin(), profile.process_names.end(), agent) != profile.process_names.end() &&
        !profile.osc7501_app.empty())
      return profile.osc7501_app.front();
  return agent;
}

}  // namespace

asio::awaitable<mux::MuxResult<std::optional<approval::Classification>>> classify(const Pane& p) {
  CO_TRY(facts, co_await tmux_pane::read(p.transport, p.prefix, p.pane));
  const std::string agent =
      approval::profile_set().find(p.agent, mux::StatusSource::tmux_format) ? p.agent : reported_name(p.agent);
  approval::ClassifyInput in;
  in.agent = agent;
  in.source = mux::StatusSource::tmux_format;
  in.process = facts.current_command;
  in.text = facts.text;
  // tmux has no agent state of its own: a dead pane waits on nobody.
  in.waiting = !facts.dead;
  co_return approval::classify(approval::profile_set(), in);
}

asio::awaitable<approval::AuditResult> decide(const Pane& p, const Ask& ask, Decision d, approval::AuditLog& audit) {
  using approval::AuditOutcome;
  approval::ApprovalAuditEntry entry;
  entry.id = RecordId::make().to_string();
  entry.at = ask.now_ms;
  entry.device_id = ask.device_id;
  entry.host_id = ask.host_id;
  entry.session_key = ask.session_key;
  entry.pane = p.pane;
  entry.agent_app = p.agent;
  entry.request_kind = mux::RequestKind::permission;
  entry.fingerprint = ask.fingerprint;
  entry.summary = mux::clean_text(ask.summary, 200);
  entry.transport = mux::StatusSource::tmux_format;
  if (d == Decision::deny) entry.action = approval::AuditDeny{};
  auto finish = [&](AuditOutcome o) {
    entry.result = {o, {}};
    (void)audit.record(entry);
    return entry.result;
  };
  auto now = co_await classify(p);
  if (!now) co_return finish(AuditOutcome::aborted_unverified);
  const auto& c = *now;
  const auto wanted = d == Decision::approve ? mux::RequestAction::approve : mux::RequestAction::deny;
  if (!c || c->fingerprint != ask.fingerprint ||
      std::find(c->actions.begin(), c->actions.end(), wanted) == c->actions.end())
    co_return finish(AuditOutcome::aborted_changed);
  const auto& seq = d == Decision::approve ? c->approve : c->deny;
  if (!seq) co_return finish(AuditOutcome::aborted_changed);
  entry.profile_id = c->profile_id;
  for (const auto& k : seq->keys) entry.keys.push_back(approval::key_name(k));
  entry.result = {AuditOutcome::intent, {}};
  if (!audit.record(entry)) co_return approval::AuditResult{AuditOutcome::aborted_unverified, {}};
  for (std::size_t i = 0; i < seq->keys.size(); ++i) {
    if (ask.pacing) {
      co_await wait_turn(*ask.pacing, ask.session_key, p.pane);
    } else if (i) {
      asio::steady_timer t(co_await asio::this_coro::executor, SendPacing::kGap);
      co_await t.async_wait(asio::use_awaitable);
    }
    auto sent = co_await tmux_pane::send_key(p.transport, p.prefix, p.pane, seq->keys[i]);
    if (!sent) {
      const auto k = sent.error().kind;
      approval::AuditResult failed{AuditOutcome::failed, k == mux::MuxError::Kind::refused     ? "command refused"
                                                         : k == mux::MuxError::Kind::transport ? "transport failed"
                                                                                                : "sending failed"};
      (void)audit.set_result(entry.id, failed);
      co_return failed;
    }
    if (ask.pacing) ask.pacing->mark_sent(ask.session_key, p.pane);
  }
  approval::AuditResult result{AuditOutcome::sent_no_effect, {}};
  const auto until = std::chrono::steady_clock::now() + ask.confirm_for;
  while (std::chrono::steady_clock::now() < until) {
    asio::steady_timer t(co_await asio::this_coro::executor, ask.confirm_every);
    co_await t.async_wait(asio::use_awaitable);
    auto again = co_await classify(p);
    if (again && (!*again || (*again)->fingerprint != ask.fingerprint)) {
      result = {AuditOutcome::confirmed, {}};
      break;
    }
  }
  (void)audit.set_result(entry.id, result);
  co_return result;
}

}  // namespace korvane::core::multiplexer::tmux_approvals
