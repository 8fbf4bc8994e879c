#include "desktop/workspace/snippets/hosts_run.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/snippets/snippet_dialog.h"
#include "desktop/workspace/snippets/snippet_rules.h"

namespace korvane::desktop::workspace::snippets {
namespace {

using Outcome = core::services::StartupRunOutcome;

std::string line_of(i18n::Language l, const char* key, const std::string& host) {
  auto text = i18n::tr(l, key);
  i18n::replace_all(text, "{host}", host);
  return text;
}

}  // namespace

std::string host_line(i18n::Language l, const std::string& host, const Result<Outcome>& r) {
  if (!r) {
    auto text = line_of(l, "snippets.hosts.failed", host);
    i18n::replace_all(text, "{error}", r.error().code == ErrorCode::not_found ? i18n::tr(l, "snippets.fill.changed")
                                                                               : run_notice(l, r.error()));
    return text;
  }
  switch (r->kind) {
    case Outcome::Kind::sent: return line_of(l, "snippets.hosts.sent", host);
    case Outcome::Kind::timed_out: return line_of(l, "snippets.hosts.not_ready", host);
    case Outcome::Kind::ended: return line_of(l, "snippets.hosts.not_connected", host);
    case Outcome::Kind::skipped: {
      std::string names;
      for (const auto& n : r->missing) names += (names.empty() ? "" : ", ") + n;
      auto text = line_of(l, "snippets.hosts.skipped", host);
      i18n::replace_all(text, "{names}", names);
      return text;
    }
  }
  return {};
}

HostsRun::~HostsRun() = default;

HostsRun::Batch* HostsRun::find(std::uint64_t id) {
  auto it = std::find_if(batches_.begin(), batches_.end(), [&](auto& b) { return b->id == id; });
  return it == batches_.end() ? nullptr : it->get();
}

void HostsRun::start(const vault::records::Snippet& shown, const std::vector<std::pair<RecordId, std::string>>& hosts,
                     Values values) {
  auto b = std::make_unique<Batch>();
  b->id = next_++;
  b->shown = shown;
  b->values = std::move(values);
  for (const auto& [id, name] : hosts) b->hosts.push_back({id, name, false, false, std::nullopt});
  auto& batch = *batches_.emplace_back(std::move(b));
  const auto id = batch.id;
  for (std::size_t i = 0; i < batch.hosts.size(); ++i) {
    auto* now = find(id);  // an answer at once may have settled it
    if (!now) return;
    if (auto session = find_ ? find_(now->hosts[i].id) : std::nullopt) run_in(*now, now->hosts[i], *session);
    else now->hosts[i].queued = true;
  }
  dial_next(id);
}

void HostsRun::dial_next(std::uint64_t batch) {
  auto* b = find(batch);
  if (!b) return;
  auto& hosts = b->hosts;
  if (std::none_of(hosts.begin(), hosts.end(), [](auto& h) { return h.waiting; })) {
    auto next = std::find_if(hosts.begin(), hosts.end(), [](auto& h) { return h.queued; });
    if (next != hosts.end()) {
      next->queued = false;
      next->waiting = true;
      const auto host = next->id;
      if (dial_) dial_(host);
      else session_failed(host);
      return;
    }
  }
  settle(*b);
}

void HostsRun::run_in(Batch& b, Host& h, const std::string& session_id) {
  h.waiting = false;
  core::services::PendingSnippetRun run;
  run.snippet = b.shown.id;
  run.preview = core::hostbook::snippets::run_preview(b.shown);
  for (const auto& [name, value] : b.values) run.values.push_back({name, value.clone()});
  backend_.run_startup(session_id, std::move(run),
                       [this, batch = b.id, host = h.id, name = h.name, alive = std::weak_ptr<bool>(alive_)](
                           Result<Outcome> r) {
                         if (!alive.lock()) return;
                         answered(batch, host, host_line(modal_.language(), name, r));
                       });
}

void HostsRun::session_opened(const RecordId& host, const std::string& session_id) {
  for (std::size_t k = 0; k < batches_.size(); ++k) {
    const auto id = batches_[k]->id;
    auto& hosts = batches_[k]->hosts;
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](auto& h) { return h.waiting && h.id == host; });
    if (it == hosts.end()) continue;
    run_in(*batches_[k], *it, session_id);
    return dial_next(id);  // one session, one run
  }
}

void HostsRun::session_failed(const RecordId& host) {
  std::vector<std::uint64_t> ids;
  for (auto& b : batches_)
    for (auto& h : b->hosts)
      if (h.waiting && h.id == host) {
        h.waiting = false;
        h.line = line_of(modal_.language(), "snippets.hosts.not_connected", h.name);
        ids.push_back(b->id);
      }
  for (auto id : ids) dial_next(id);
}

void HostsRun::answered(std::uint64_t batch, const RecordId& host, std::string line) {
  auto* b = find(batch);
  if (!b) return;
  for (auto& h : b->hosts)
    if (h.id == host && !h.waiting && !h.line) {
      h.line = std::move(line);
      break;
    }
  settle(*b);
}

void HostsRun::settle(Batch& b) {
  // Every run has its values once no host waits for its session.
  if (std::none_of(b.hosts.begin(), b.hosts.end(), [](auto& h) { return h.waiting || h.queued; }))
    for (auto& [name, value] : b.values) value.clear();
  if (!std::all_of(b.hosts.begin(), b.hosts.end(), [](auto& h) { return h.line.has_value(); })) return;
  std::string body;
  for (const auto& h : b.hosts) body += (body.empty() ? "" : "\n") + *h.line;
  auto title = i18n::tr(modal_.language(), "snippets.hosts.report");
  i18n::replace_all(title, "{snippet}", display_safe(b.shown.name));
  const auto id = b.id;
  auto model = make_dialog(modal_.language(), SnippetDialog::Mode::report, title, body);
  model->on_submit = [this, alive = std::weak_ptr<bool>(alive_)](SnippetDialog&) {
    if (alive.lock()) modal_.take_dialog(DialogKind::Ordinary);
  };
  std::erase_if(batches_, [&](auto& x) { return x->id == id; });
  ModalDialog dialog;
  dialog.kind = DialogKind::Ordinary;
  dialog.title = title;
  dialog.model = std::move(model);
  modal_.raise_dialog(std::move(dialog));
}

std::vector<std::vector<std::string>> HostsRun::pending_lines() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& b : batches_) {
    auto& lines = out.emplace_back();
    for (const auto& h : b->hosts) lines.push_back(h.line.value_or(""));
  }
  return out;
}

}  // namespace korvane::desktop::workspace::snippets
