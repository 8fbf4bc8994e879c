/*
 * Turns the terminal events of followed shells into two results: session records for the listing
 * and single notices. A shell is followed from open to close, and track looks up its entry by id,
 * so events outside that span yield an empty change. Reports and prompts alter the stored report
 * state, which records later sums up on demand, while finished commands and program notifications
 * leave at once in the returned change. The "plain:" key ties these together: records and notices
 * carry it, and the set of awaited commands is searched by it.
 */
#include "core/mux/plain_shells.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/mux/approval_profiles.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {

std::string plain_key(std::string_view id) { return "plain:" + std::string(id); }

std::optional<std::string> plain_id(std::string_view key) {
  constexpr std::string_view kPrefix = "plain:";
  // A bare "plain:" names no shell and yields none, so a returned id is never empty.
  if (!key.starts_with(kPrefix) || key.size() == kPrefix.size()) return std::nullopt;
  return std::string(key.substr(kPrefix.size()));
}

std::optional<PlainShell> PlainShells::shell(const std::string& id) const {
  auto it = shells_.find(id);
  if (it == shells_.end()) return std::nullopt;
  return it->second.shell;
}

void PlainShells::open(PlainShell shell) {
  // Opening an id already followed replaces its description but keeps its reports, notice window
  // and running command's start.
  auto& s = shells_[shell.id];
  s.shell = std::move(shell);
}

bool PlainShells::close(const std::string& id) { return shells_.erase(id) > 0; }

PlainChange PlainShells::track(const PlainEvent& e, std::int64_t now_ms, std::set<std::string>* notify_on_done) {
  PlainChange out;
  auto it = shells_.find(e.id);
  if (it == shells_.end()) return out;
  auto& shell = it->second;
  auto notice = [&](std::string id) {
    PlainNotice n;
    n.key = plain_key(e.id);
    n.host_id = shell.shell.host_id;
    n.id = std::move(id);
    n.label = shell.shell.label;
    n.at_ms = now_ms;
    return n;
  };
  switch (e.osc) {
    case 133: {
      if (e.payload.empty()) return out;
      // A prompt ends what ran before it.
      if (e.payload.front() == 'A') out.changed = shell.reports.prompt_started();
      if (e.payload.front() == 'C') shell.command_since = now_ms;
      if (e.payload.front() != 'D') return out;
      // The start is taken out before the check whether anyone waits, so an unannounced command's
      // start can't lengthen the time of a later "D" that came without its own "C".
      const auto since = std::exchange(shell.command_since, std::nullopt);
      // A finished command is told once, when the user asked for it.
      const auto key = plain_key(e.id);
      if (!notify_on_done || !notify_on_done->erase(key)) return out;
      auto n = notice(fmt::format("done:{}:{}", e.id, now_ms));
      if (e.payload.starts_with("D;")) {
        int status = 0;
        const auto digits = std::string_view(e.payload).substr(2);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
        // The whole rest must be a number: "D;130" gives 130, while "D;" and "D;1;x" leave the
        // status unset and the notice still goes out.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) n.exit_status = status;
      }
      // Output begun at 1000 and ended at 4500 took 3500 ms; without a "C", or when the clock went
      // backwards, no duration is told.
      if (since && now_ms >= *since) n.took_ms = now_ms - *since;
      out.notice = std::move(n);
      return out;
    }
    case 7501:
      if (auto r = agent::parse_report(e.payload)) out.changed = shell.reports.apply(*r, now_ms);
      return out;
    case 9:
    case 777: {
      auto asked = agent::osc_notification(e.osc, e.payload);
      // At most 3 a minute per shell, and the same one once.
      if (!asked || !shell.notices.admit(*asked, now_ms)) return out;
      // Each notice is one of its own (a later one never replaces it), also
      // when several come in one millisecond.
      shell.notices_in_ms = shell.notice_ms == now_ms ? shell.notices_in_ms + 1 : 0;
      // Stored after the comparison above, which needs the previous notice's time; set earlier,
      // every notice would seem to share its millisecond with another.
      shell.notice_ms = now_ms;
      auto id = fmt::format("osc:{}:{}:{}", e.id, now_ms, e.osc);
      // Three OSC 9 notices of shell s at 5000 get osc:s:5000:9, osc:s:5000:9:1 and
      // osc:s:5000:9:2; the count runs across both numbers, 9 and 777.
      if (shell.notices_in_ms > 0) id += fmt::format(":{}", shell.notices_in_ms);
      auto n = notice(std::move(id));
      n.title = std::move(asked->title);
      n.body = std::move(asked->body);
      out.notice = std::move(n);
      return out;
    }
    default: return out;
  }
}

std::vector<mux::RemoteSession> PlainShells::records(const approval::ProfileSet& profiles,
                                                     std::int64_t now_ms) const {
  std::vector<mux::RemoteSession> out;
  for (const auto& [id, s] : shells_) {
    auto summary = s.reports.summary();
    // A shell whose reports sum up to nothing stays followed but gets no record.
    if (!summary) continue;
    mux::RemoteSession r;
    r.host_id = s.shell.host_id;
    r.backend = mux::MuxBackend::plain;
    r.name = s.shell.label;
    r.key = plain_key(id);
    r.live = true;
    r.open_here = true;
    r.last_seen = now_ms;
    mux::AgentInfo a;
    a.agent_id = r.key + "#0";
    a.pane = "0";
    a.app = summary->app.value_or(std::string());
    a.display_name = a.app;
    a.kind = profiles.kind_of(a.app, mux::StatusSource::osc7501);
    a.state = summary->state;
    a.state_since = summary->since;
    a.source = mux::StatusSource::osc7501;
    a.progress = summary->progress;
    // The message wins over the title; with neither, the last line stays unset and a request's
    // summary is empty.
    const auto& text = summary->msg ? summary->msg : summary->title;
    if (text) a.last_line = mux::clean_text(*text, 200);
    if (a.state == mux::AgentState::blocked) {
      // Anything in the shell can print this: it is never answered from here.
      mux::PendingRequest p;
      // A blocked report that names no kind is unclassified, so it gets no reply action below.
      p.kind = summary->kind.value_or(mux::RequestKind::unclassified);
      p.summary = text.value_or(std::string());
      p.since = summary->since;
      // A question may be answered by typing into the shell, as the user would.
      p.actions = {mux::RequestAction::open};
      if (p.kind == mux::RequestKind::question) p.actions.push_back(mux::RequestAction::reply);
      a.pending = std::move(p);
    }
    r.agents.push_back(std::move(a));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvane::core::multiplexer
