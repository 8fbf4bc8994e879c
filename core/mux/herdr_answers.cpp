// The answers to a herdr agent: the keys of an Allow or Deny, a typed reply
// after them, each checked against a fresh read of the pane first and told
// to the audit (its intent, then its result).
#include "core/mux/herdr_links.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/text.h"
#include "core/mux/targets.h"
#include "core/mux/tmux_pane.h"
#include "mux/herdr/cli.h"
#include "mux/keys.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {
namespace {

using mux::AgentState;
using mux::MuxError;
using mux::herdr::link::Json;
namespace protocol = mux::herdr::protocol;
using Kind = MuxError::Kind;

// The audit keeps one of three fixed phrases, so no text of the error itself reaches the record.
std::string detail_of(const MuxError& e) {
  if (e.kind == Kind::transport) return "transport failed";
  if (e.kind == Kind::refused) return "command refused";
  return "sending failed";
}

}  // namespace

// Sends the keys singly and in order and gives up at the first failure. Keys before it have
// already reached the pane, so a failed result does not mean that nothing was typed. An empty list
// succeeds without a call.
asio::awaitable<mux::MuxResult<void>> HerdrLinks::send_keys(std::shared_ptr<Link> link, std::string session_key,
                                                            std::string pane, std::vector<approval::Key> keys) {
  if (!protocol::identifier_ok(pane)) co_return mux::invalid_input();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each key waits the pane's turn, whichever task sent to it last.
    co_await wait_turn(state_, session_key, pane);
    // Asked again for each key, so a link that loses forwarding between two keys sends the rest by
    // herdr's command line. On either way mark_sent follows only a success.
    if (link->forwarding_refused()) {
      auto line = command_line(link->host());
      std::vector<std::string> names{approval::key_name(keys[i])};
      auto sending = mux::herdr::cli::send_keys(line.transport, line.binary, link->socket(), pane, std::move(names));
      CO_CHECK(co_await std::move(sending));
      state_.mark_sent(session_key, pane);
      continue;
    }
    Json params = Json::object();
    params["pane_id"] = pane;
    params["keys"] = Json::array({approval::key_name(keys[i])});
    CO_CHECK(answer_of(co_await link->call("pane.send_keys", std::move(params))));
    state_.mark_sent(session_key, pane);
  }
  co_return mux::MuxResult<void>{};
}

asio::awaitable<approval::AuditResult> HerdrLinks::decide(std::string host_id, std::string session_key,
                                                          std::string pane, Decision decision) {
  co_return co_await act(std::move(host_id), std::move(session_key), std::move(pane), decision, std::nullopt);
}

asio::awaitable<approval::AuditResult> HerdrLinks::reply(std::string host_id, std::string session_key,
                                                         std::string pane, std::string text) {
  co_return co_await act(std::move(host_id), std::move(session_key), std::move(pane), std::nullopt, std::move(text));
}

// Carries out both decide and reply: one of decision and text is set, the other empty. The order
// is fixed: find the stored request, read the pane again, compare fingerprints, pick the keys,
// record the intent, send, then watch for the dialog to go. A stop before the intent writes a
// single entry through finish; after it, set_result amends the same entry by its id.
asio::awaitable<approval::AuditResult> HerdrLinks::act(std::string host_id, std::string session_key, std::string pane,
                                                       std::optional<Decision> decision,
                                                       std::optional<std::string> text) {
  using approval::AuditOutcome;
  approval::ApprovalAuditEntry entry;
  entry.id = RecordId::make().to_string();
  entry.at = options_.now_ms();
  entry.device_id = options_.device_id;
  entry.host_id = host_id;
  entry.session_key = session_key;
  entry.pane = pane;
  entry.transport = mux::StatusSource::herdr_api;
  if (decision == Decision::deny) entry.action = approval::AuditDeny{};
  std::string typed;
  if (text) {
    typed = tmux_pane::reply_text(*text);
    // The cleaned reply is whole UTF-8: its length in characters is what is kept.
    entry.action = approval::AuditReply{std::uint32_t(text::utf8_length(typed))};
  }
  // For the ends that come before the intent is recorded. It holds entry by reference, which works
  // because act awaits it while its own frame is alive.
  auto finish = [&](AuditOutcome o) -> asio::awaitable<approval::AuditResult> {
    entry.result = {o, {}};
    auto recording = audit_.record(entry);
    (void)co_await std::move(recording);
    co_return entry.result;
  };
  auto agent = agent_of(host_id, session_key, pane);
  if (agent) {
    entry.agent_app = agent->app;
    if (agent->pending) {
      entry.request_kind = agent->pending->kind;
      entry.summary = mux::clean_text(agent->pending->summary, 200);
      entry.fingerprint = agent->pending->fingerprint;
      entry.profile_id = agent->pending->profile_id;
    }
  }
  auto target = herdr_target(*this, host_id, session_key, pane);
  auto link = target ? target->first : nullptr;
  // Without a stored fingerprint there is nothing to compare a fresh read with, so the answer
  // stops before the pane is touched.
  if (!agent || !agent->pending || !agent->pending->fingerprint || !link) {
    auto finishing = finish(AuditOutcome::aborted_changed);
    co_return co_await std::move(finishing);
  }
  // The request the user answered, by its kind: the fresh read must show that one.
  const auto code = find_request(state_, session_key, pane);

  // A fresh read: the same dialog, the agent still waiting.
  auto read = co_await read_pane(link, pane);
  // A failed read is told apart from a changed dialog: nothing new was learned, so the stored
  // request stays as it is.
  if (!read) {
    auto finishing = finish(AuditOutcome::aborted_unverified);
    co_return co_await std::move(finishing);
  }
  approval::ClassifyInput in;
  in.agent = agent->app;
  in.source = mux::StatusSource::herdr_api;
  in.text = read->text;
  in.waiting = read->state == AgentState::blocked;
  if (code != kNoRequest) in.expected_kind = static_cast<mux::RequestKind>(code);
  auto c = approval::classify(approval::profile_set(), in);
  // The fresh dialog must give the stored fingerprint; anything else counts as changed and no key
  // is sent.
  if (!c || c->fingerprint != *agent->pending->fingerprint) {
    // Known gone (or another one asks, of whatever kind): the view shows it at once.
    in.expected_kind.reset();
    c = approval::classify(approval::profile_set(), in);
    store_read(link, session_key, pane, *read, c);
    auto finishing = finish(AuditOutcome::aborted_changed);
    co_return co_await std::move(finishing);
  }
  const auto wanted = text                             ? mux::RequestAction::reply
                      : decision == Decision::approve ? mux::RequestAction::approve
                                                      : mux::RequestAction::deny;
  // The action must be one that the fresh dialog offers. A reply also needs some text left after
  // cleaning and a link that still forwards, since pane.send_input below goes over the link only.
  if (std::find(c->actions.begin(), c->actions.end(), wanted) == c->actions.end() || (text && typed.empty()) ||
      (text && link->forwarding_refused())) {
    auto finishing = finish(AuditOutcome::aborted_changed);
    co_return co_await std::move(finishing);
  }
  // A reply to a permission request follows the deny keys that open it.
  std::vector<approval::Key> keys;
  if (!text || c->kind == mux::RequestKind::permission) {
    // For a reply decision is empty, so this picks the deny sequence, and then_reply must say that
    // text may follow it. A reply to another kind of request skips this block and sends no keys
    // first.
    const auto& seq = decision == Decision::approve ? c->approve : c->deny;
    if (!seq || (text && !seq->then_reply)) {
      auto finishing = finish(AuditOutcome::aborted_changed);
      co_return co_await std::move(finishing);
    }
    keys = seq->keys;
  }
  // The record names the keys in the order they are sent: a reply opened by one deny key lists two
  // names, that key and then enter.
  for (const auto& k : keys) entry.keys.push_back(approval::key_name(k));
  if (text) entry.keys.push_back("enter");

  // The intent first; a file that cannot take it is logged and the answer goes on.
  entry.result = {AuditOutcome::intent, {}};
  {
    auto recording = audit_.record(entry);
    (void)co_await std::move(recording);
  }
  mux::MuxResult<void> sent;
  // sent starts as a success, so a reply without opening keys goes straight to its text, while a
  // failed key keeps the text from being typed.
  if (!keys.empty()) sent = co_await send_keys(link, session_key, pane, keys);
  if (sent && text) {
    co_await wait_turn(state_, session_key, pane);
    Json params = Json::object();
    params["pane_id"] = pane;
    params["text"] = typed;
    params["keys"] = Json::array({"enter"});
    auto r = answer_of(co_await link->call("pane.send_input", std::move(params)));
    if (!r) sent = std::unexpected(r.error());
    else state_.mark_sent(session_key, pane);
  }
  if (!sent) {
    approval::AuditResult failed{AuditOutcome::failed, detail_of(sent.error())};
    {
      auto setting = audit_.set_result(entry.id, failed);
      (void)co_await std::move(setting);
    }
    co_return failed;
  }
  // This result stands unless a later read shows the dialog gone or replaced, so running out of
  // time is not reported as a failure.
  approval::AuditResult result{AuditOutcome::sent_no_effect, {}};
  const auto until = std::chrono::steady_clock::now() + options_.confirm_for;
  // The deadline is tested before each wait, so the last read may end after it: with 3 s in steps
  // of 1 s, reads start at about 1, 2 and 3 s. A failed read is skipped, not taken for a dialog
  // that went.
  while (std::chrono::steady_clock::now() < until) {
    asio::steady_timer t(co_await asio::this_coro::executor, options_.confirm_every);
    co_await t.async_wait(asio::use_awaitable);
    auto again = co_await read_pane(link, pane);
    if (!again) continue;
    in.text = again->text;
    in.waiting = again->state == AgentState::blocked;
    auto now = approval::classify(approval::profile_set(), in);
    if (!now || now->fingerprint != c->fingerprint) {
      result = {AuditOutcome::confirmed, {}};
      break;
    }
  }
  {
    auto setting = audit_.set_result(entry.id, result);
    (void)co_await std::move(setting);
  }
  // Without the link only a snapshot tells the agent's state anew.
  if (link->forwarding_refused()) (void)co_await snapshot_by_command(link);
  (void)co_await refresh_pane(link, pane);
  co_return result;
}

}  // namespace korvane::core::multiplexer
