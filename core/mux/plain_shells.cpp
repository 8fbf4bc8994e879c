#include "core/mux/plain_shells.h"

#include "core/mux/approval_profiles.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {

std::string plain_key(std::string_view id) { return "plain:" + std::string(id); }

void PlainShells::open(PlainShell shell) {
  auto& s = shells_[shell.id];
  s.shell = std::move(shell);
}

bool PlainShells::close(const std::string& id) { return shells_.erase(id) > 0; }

bool PlainShells::track(const PlainEvent& e, std::int64_t now_ms) {
  auto it = shells_.find(e.id);
  if (it == shells_.end()) return false;
  auto& reports = it->second.reports;
  switch (e.osc) {
    case 133:
      // A prompt ends what ran before it; a finished command alone says nothing here.
      return !e.payload.empty() && e.payload.front() == 'A' && reports.prompt_started();
    case 7501:
      if (auto r = agent::parse_report(e.payload)) return reports.apply(*r, now_ms);
      return false;
    default: return false;
  }
}

std::vector<mux::RemoteSession> PlainShells::records(const approval::ProfileSet& profiles,
                                                     std::int64_t now_ms) const {
  std::vector<mux::RemoteSession> out;
  for (const auto& [id, s] : shells_) {
    auto summary = s.reports.summary();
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
    const auto& text = summary->msg ? summary->msg : summary->title;
    if (text) a.last_line = mux::clean_text(*text, 200);
    if (a.state == mux::AgentState::blocked) {
      // Anything in the shell can print this: it is never answered from here.
      mux::PendingRequest p;
      p.kind = summary->kind.value_or(mux::RequestKind::unclassified);
      p.summary = text.value_or(std::string());
      p.since = summary->since;
      p.actions = {mux::RequestAction::open};
      a.pending = std::move(p);
    }
    r.agents.push_back(std::move(a));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvane::core::multiplexer
