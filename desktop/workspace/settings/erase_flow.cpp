/*
 * Takes the erase from the first question to the final report. begin() fetches a summary,
 * show_summary() carries it through two dialogs, confirm() checks its expiry and sends its token,
 * and finished() keeps the outcome or shows an error. running_ and outcome_ hold the state: either
 * one blocks a new begin(), and a failed erase leaves both unset so the user can start over. The
 * callbacks hold alive_ weakly and do nothing once the flow is gone.
 */
#include "desktop/workspace/settings/erase_flow.h"

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {

std::string joined(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
  std::string out;
  for (const auto* list : {&a, &b})
    for (const auto& p : *list) {
      if (!out.empty()) out += ", ";
      out += display_safe(p.string());
    }
  return out;
}

// The search resumes after the inserted value, so a path that itself contains the mark is not
// filled again. With "Left: {items}" and "a, b", the mark is found at 6 and the next search starts
// at 10, the end of the text.
std::string fill(std::string text, std::string_view name, const std::string& value) {
  const std::string mark = "{" + std::string(name) + "}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

// An export that is offered but not possible, with a sync note, gives five keys: intro,
// export_first, export_locked, stays, sync_note.
std::vector<std::string> page_paragraphs(const EraseSummary& s) {
  std::vector<std::string> keys{"erase.intro"};
  if (s.export_offered) {
    keys.push_back("erase.export_first");
    if (!s.export_possible) keys.push_back("erase.export_locked");
  }
  keys.push_back("erase.stays");
  if (s.sync_note) keys.push_back("erase.sync_note");
  return keys;
}

// Success needs both all_removed and an empty desktop list: with all_removed set and one desktop
// path left, the report starts with a files_left line naming that path.
std::vector<ReportLine> report_lines(const EraseOutcome& o) {
  if (o.all_removed && o.desktop_paths_left.empty()) return {{"erase.done", {}}};
  std::vector<ReportLine> lines;
  if (!o.paths_left.empty() || !o.desktop_paths_left.empty())
    lines.push_back({"erase.files_left", joined(o.paths_left, o.desktop_paths_left)});
  if (!o.keyring_left.empty()) {
    std::string items;
    for (const auto& k : o.keyring_left) items += (items.empty() ? "" : ", ") + display_safe(k);
    lines.push_back({"erase.keyring_left", items});
  }
  // Nothing named, yet not all gone: say so rather than claim success.
  if (lines.empty()) lines.push_back({"erase.files_left", {}});
  return lines;
}

EraseFlow::EraseFlow(WindowParts<Navigation, ModalSlot> window, SettingsErrorLine& errors, EraseCalls calls,
                     QObject* parent)
    : QObject(parent),
      nav_(window.get<Navigation>()),
      modal_(window.get<ModalSlot>()),
      errors_(errors),
      calls_(std::move(calls)) {
  connect(&nav_.events(), &WindowEvents::changed, this, &EraseFlow::changed);
}

EraseFlow::~EraseFlow() { *alive_ = false; }

QStringList EraseFlow::lines() const {
  QStringList out;
  if (!outcome_) return out;
  for (const auto& l : report_lines(*outcome_))
    out.push_back(QString::fromStdString(fill(i18n::tr(nav_.language(), l.key), "items", l.detail)));
  return out;
}

// The same test as the first one in report_lines(), so clean goes with the "erase.done" line;
// change the two together.
bool EraseFlow::clean() const {
  return outcome_ && outcome_->all_removed && outcome_->desktop_paths_left.empty();
}

QString EraseFlow::error() const { return errors_.text_q(); }

QString EraseFlow::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(nav_.language(), key.toStdString()));
}

void EraseFlow::begin() {
  errors_.set(std::nullopt);
  // running_ is set in confirm(), not here, so two presses before an answer both reach the core.
  if (!calls_.begin || running_ || outcome_) return;
  calls_.begin([this, alive = std::weak_ptr<bool>(alive_)](Result<EraseSummary> r) {
    if (!alive.lock()) return;
    if (r) show_summary(*r);
    else errors_.set(error_text(nav_.language(), r.error()));
  });
}

void EraseFlow::show_summary(const EraseSummary& s) {
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title_key = "erase.title";
  for (const auto& key : page_paragraphs(s)) {
    if (!d.body.empty()) d.body += "\n\n";
    d.body += i18n::tr(nav_.language(), key);
  }
  d.confirm_key = "action.continue";
  // The summary is copied into both closures, since its token and expiry are needed after this
  // function has returned.
  d.on_confirm = [this, s, alive = std::weak_ptr<bool>(alive_)](Workspace&) {
    if (!alive.lock()) return;
    ModalDialog c;
    c.kind = DialogKind::Ordinary;
    c.title_key = "erase.confirm_title";
    c.body = i18n::tr(modal_.language(), "erase.confirm_body");
    c.confirm_key = "erase.confirm";
    c.on_confirm = [this, s, alive](Workspace&) {
      if (alive.lock()) confirm(s);
    };
    modal_.raise_dialog(std::move(c));
  };
  if (s.export_offered) {
    d.secondary_key = "erase.export";
    if (open_export) d.on_secondary = open_export;
  }
  // A summary still open is replaced: only the newest token can lead to an erase.
  modal_.raise_dialog(std::move(d));
  nav_.notify();
}

void EraseFlow::confirm(const EraseSummary& s) {
  const std::int64_t now = calls_.now ? calls_.now() : bridge::erase::now_ms();
  // The check comes before any state is dropped, so an expired summary leaves the settings open.
  // With an expiry of 60000, 54999 passes and 55000 is refused.
  if (now >= s.expiry_ms - kExpiryMarginMs) {
    errors_.set(i18n::tr(nav_.language(), "erase.expired"));
    return;
  }
  if (!calls_.erase) return;
  if (drop_page_state) drop_page_state();
  nav_.clear_page_state();
  nav_.close_settings();
  running_ = true;
  nav_.set_erase(true, false);
  nav_.notify();
  emit changed();
  calls_.erase(s.token, [this, alive = std::weak_ptr<bool>(alive_)](Result<EraseOutcome> r) {
    if (alive.lock()) finished(std::move(r));
  });
}

void EraseFlow::finished(Result<EraseOutcome> r) {
  running_ = false;
  if (r) {
    // An outcome with leftovers still counts as done: lines() reports them and quit() works.
    outcome_ = std::move(*r);
    nav_.set_erase(false, true);
  } else {
    nav_.set_erase(false, false);
    const auto code = r.error().code;
    errors_.set(code == ErrorCode::timeout || code == ErrorCode::invalid_input
                    ? i18n::tr(nav_.language(), "erase.expired")
                    : error_text(nav_.language(), r.error()));
  }
  nav_.notify();
  emit changed();
}

void EraseFlow::quit() {
  if (outcome_) nav_.quit();
}

}  // namespace korvane::desktop::workspace::settings
