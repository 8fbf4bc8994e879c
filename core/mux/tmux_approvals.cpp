/*
 * Recognises an agent's dialog in a tmux pane and carries the user's answer back to it as keys.
 * classify reads the pane and hands its text and foreground process to the profile matcher. decide
 * and reply both run through answer, which classifies the pane afresh and stops unless the
 * fingerprint is the one the user saw. The audit entry is recorded before the first key, and its
 * result is set by id once the sending has failed or the dialog has been watched for a while.
 */
#include "core/mux/tmux_approvals.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/record_id.h"
#include "common/secret.h"
#include "common/text.h"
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
  // A name that no profile lists goes back unchanged.
  return agent;
}

}  // namespace

// The two layers of the result differ: an error means the pane could not be read, an empty
// optional that it was read and shows no dialog of this agent's.
asio::awaitable<mux::MuxResult<std::optional<approval::Classification>>> classify(const Pane& p) {
  CO_TRY(facts, co_await tmux_pane::read(p.transport, p.prefix, p.pane));
  // The name is translated only when no profile answers to it as it stands, so "claude-code"
  // passes straight through.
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

namespace {

// The detail is one of three fixed phrases, so no text from the error itself enters the audit.
std::string failure_detail(const mux::MuxError& e) {
  return e.kind == mux::MuxError::Kind::refused     ? "command refused"
         : e.kind == mux::MuxError::Kind::transport ? "transport failed"
                                                     : "sending failed";
}

// One answer to the dialog the user saw: checked against a fresh read, its
// intent recorded, the keys (then the typed text) sent, and confirmed while
// the dialog goes. `text`: a reply, wiped once used.
asio::awaitable<approval::AuditResult> answer(const Pane& p, const Ask& ask, std::optional<Decision> d,
                                              std::optional<std::string> text, approval::AuditLog& audit) {
  using approval::AuditOutcome;
  WipedReply wipe{text};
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
  std::string typed;
  // The text is tested before the decision because reply passes Decision::deny along with it. An
  // approval leaves the entry's action at its default.
  if (text) {
    typed = tmux_pane::reply_text(*text);
    // The cleaned reply is whole UTF-8: its length in characters is what is kept.
    entry.action = approval::AuditReply{std::uint32_t(korvane::text::utf8_length(typed))};
  } else if (d == Decision::deny) {
    entry.action = approval::AuditDeny{};
  }
  // Declared after typed, so it is destroyed first and wipes the characters while the string still
  // exists.
  struct WipeTyped {
    std::string& t;
    ~WipeTyped() { secure_zero(t.data(), t.size()); }
  } wipe_typed{typed};
  // Ends an answer that sends nothing: the entry is recorded once, with its final outcome and no
  // intent before it.
  auto finish = [&](AuditOutcome o) -> asio::awaitable<approval::AuditResult> {
    entry.result = {o, {}};
    auto recording = audit.record(entry);
    (void)co_await std::move(recording);
    co_return entry.result;
  };
  auto now = co_await classify(p);
  if (!now) {
    auto finishing = finish(AuditOutcome::aborted_unverified);
    co_return co_await std::move(finishing);
  }
  const auto& c = *now;
  if (c) entry.request_kind = c->kind;
  const auto wanted = text                       ? mux::RequestAction::reply
                      : d == Decision::approve ? mux::RequestAction::approve
                                               : mux::RequestAction::deny;
  // The empty case comes first because the later tests read through c. A reply of nothing but a
  // line break is cleaned to an empty string and stops here too.
  if (!c || c->fingerprint != ask.fingerprint ||
      std::find(c->actions.begin(), c->actions.end(), wanted) == c->actions.end() || (text && typed.empty())) {
    auto finishing = finish(AuditOutcome::aborted_changed);
    co_return co_await std::move(finishing);
  }
  // A reply to a permission request follows the deny keys that open its field.
  std::vector<approval::Key> keys;
  if (!text || c->kind == mux::RequestKind::permission) {
    // A reply comes with Decision::deny and so picks the deny keys; it goes on only if those keys
    // lead to a reply field.
    const auto& seq = d == Decision::approve ? c->approve : c->deny;
    if (!seq || (text && !seq->then_reply)) {
      auto finishing = finish(AuditOutcome::aborted_changed);
      co_return co_await std::move(finishing);
    }
    keys = seq->keys;
  }
  entry.profile_id = c->profile_id;
  // The names are those of the keys about to be sent, so after a failure the entry may list keys
  // that never went out. A reply adds the Enter that tmux_pane::reply presses, but not its text.
  for (const auto& k : keys) entry.keys.push_back(approval::key_name(k));
  if (text) entry.keys.push_back("enter");
  // The intent first; a file that cannot take it is logged and the answer goes on.
  entry.result = {AuditOutcome::intent, {}};
  {
    auto recording = audit.record(entry);
    (void)co_await std::move(recording);
  }
  // With shared pacing even the first send waits its turn; without it the gap lies only between
  // this answer's own sends.
  auto turn = [&](bool first) -> asio::awaitable<void> {
    if (ask.pacing) {
      co_await wait_turn(*ask.pacing, ask.session_key, p.pane);
    } else if (!first) {
      asio::steady_timer t(co_await asio::this_coro::executor, SendPacing::kGap);
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  mux::MuxResult<void> sent;
  // The first failed key ends the loop and keeps the text from being sent. With Esc as the one
  // deny key, Esc goes at once and the text one gap later.
  for (std::size_t i = 0; i < keys.size() && sent; ++i) {
    co_await turn(i == 0);
    sent = co_await tmux_pane::send_key(p.transport, p.prefix, p.pane, keys[i]);
    if (sent && ask.pacing) ask.pacing->mark_sent(ask.session_key, p.pane);
  }
  if (sent && text) {
    co_await turn(keys.empty());
    sent = co_await tmux_pane::reply(p.transport, p.prefix, p.pane, typed);
    if (sent && ask.pacing) ask.pacing->mark_sent(ask.session_key, p.pane);
  }
  if (!sent) {
    approval::AuditResult failed{AuditOutcome::failed, failure_detail(sent.error())};
    {
      auto setting = audit.set_result(entry.id, failed);
      (void)co_await std::move(setting);
    }
    co_return failed;
  }
  // Stands unless a later look finds the dialog gone.
  approval::AuditResult result{AuditOutcome::sent_no_effect, {}};
  const auto until = std::chrono::steady_clock::now() + ask.confirm_for;
  while (std::chrono::steady_clock::now() < until) {
    asio::steady_timer t(co_await asio::this_coro::executor, ask.confirm_every);
    co_await t.async_wait(asio::use_awaitable);
    auto again = co_await classify(p);
    // A failed read confirms nothing and the loop looks again; no dialog, or one with another
    // fingerprint, counts as gone. Looking every 500 ms for 5000 ms gives about ten looks at most.
    if (again && (!*again || (*again)->fingerprint != ask.fingerprint)) {
      result = {AuditOutcome::confirmed, {}};
      break;
    }
  }
  {
    auto setting = audit.set_result(entry.id, result);
    (void)co_await std::move(setting);
  }
  co_return result;
}

}  // namespace

WipedReply::~WipedReply() {
  if (text) secure_zero(text->data(), text->size());
}

// The pane, the ask and the audit log are held by reference while the coroutine is suspended, so
// the caller must keep them alive until it finishes.
asio::awaitable<approval::AuditResult> decide(const Pane& p, const Ask& ask, Decision d, approval::AuditLog& audit) {
  co_return co_await answer(p, ask, d, std::nullopt, audit);
}

asio::awaitable<approval::AuditResult> reply(const Pane& p, const Ask& ask, std::string text,
                                             approval::AuditLog& audit) {
  std::optional<std::string> t(std::move(text));
  co_return co_await answer(p, ask, Decision::deny, std::move(t), audit);
}

}  // namespace korvane::core::multiplexer::tmux_approvals
