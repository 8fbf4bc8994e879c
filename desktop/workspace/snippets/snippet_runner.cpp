#include "desktop/workspace/snippets/snippet_runner.h"

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/snippets/snippet_dialog.h"
#include "desktop/workspace/snippets/snippet_rules.h"
#include "core/hostbook/snippet_calls.h"
#include "core/hostbook/snippet_text.h"

namespace korvane::desktop::workspace::snippets {
namespace {

namespace hs = core::hostbook::snippets;

std::optional<std::size_t> tab_of(TabsSummary& tabs, const std::string& session_id) {
  for (std::size_t i = 0; i < tabs.tabs().size(); ++i)
    if (tabs.tabs()[i].session_id == session_id) return i;
  return std::nullopt;
}

}  // namespace

SnippetRunner::~SnippetRunner() = default;

std::optional<std::string> SnippetRunner::active_session() const {
  const auto a = tab_summary_.active_tab();
  if (!a || *a >= tab_summary_.tabs().size() || tab_summary_.tabs()[*a].session_id.empty()) return std::nullopt;
  return tab_summary_.tabs()[*a].session_id;
}

void SnippetRunner::notice(i18n::LocalText text) {
  notices_.set_notice(std::move(text));
  tab_summary_.notify();
}

void SnippetRunner::run(const vault::records::Snippet& shown, const std::string& session_id, std::string title) {
  if (core::hostbook::snippets::used_variables(shown).empty()) return prepare(shown, session_id, {});
  backend_.fill(shown.id, [this, shown, session_id, title = std::move(title), alive = std::weak_ptr<bool>(alive_)](
                              Result<std::optional<FillFields>> r) {
    if (!alive.lock()) return;
    if (!r) return notice(i18n::LocalText([e = r.error()](i18n::Language l) { return run_notice(l, e); }));
    if (!*r) return notice(i18n::LocalText::of("snippets.fill.changed"));  // deleted meanwhile
    open_fill(shown, session_id, std::move(**r), title,
              [this, shown, session_id](Values values) { prepare(shown, session_id, std::move(values)); });
  });
}

void SnippetRunner::run_startup(const vault::records::Snippet& shown, const std::string& session_id,
                                std::string title) {
  if (!backend_.runs_on_connect()) return run(shown, session_id, std::move(title));
  if (core::hostbook::snippets::used_variables(shown).empty()) return start_up(shown, session_id, {});
  backend_.fill(shown.id, [this, shown, session_id, title = std::move(title), alive = std::weak_ptr<bool>(alive_)](
                              Result<std::optional<FillFields>> r) {
    if (!alive.lock()) return;
    if (!r) return notice(i18n::LocalText([e = r.error()](i18n::Language l) { return run_notice(l, e); }));
    if (!*r) return notice(i18n::LocalText::of("snippets.fill.changed"));
    open_fill(shown, session_id, std::move(**r), title,
              [this, shown, session_id](Values values) { start_up(shown, session_id, std::move(values)); });
  });
}

void SnippetRunner::with_values(const vault::records::Snippet& shown, Submit then) {
  if (core::hostbook::snippets::used_variables(shown).empty()) return then({});
  backend_.fill(shown.id, [this, shown, then = std::move(then), alive = std::weak_ptr<bool>(alive_)](
                              Result<std::optional<FillFields>> r) {
    if (!alive.lock()) return;
    if (!r) return notice(i18n::LocalText([e = r.error()](i18n::Language l) { return run_notice(l, e); }));
    if (!*r) return notice(i18n::LocalText::of("snippets.fill.changed"));
    open_fill(shown, {}, std::move(**r), {}, then);
  });
}

void SnippetRunner::start_up(const vault::records::Snippet& shown, const std::string& session_id, Values values) {
  core::services::PendingSnippetRun run;
  run.snippet = shown.id;
  run.preview = hs::run_preview(shown);
  for (auto& [name, value] : values) run.values.push_back({std::move(name), std::move(value)});
  backend_.run_startup(session_id, std::move(run), [this, shown, session_id, alive = std::weak_ptr<bool>(alive_)](
                                                       Result<core::services::StartupRunOutcome> r) {
    if (!alive.lock()) return;
    using Kind = core::services::StartupRunOutcome::Kind;
    if (!r) {
      // Deleted since its values were asked for: it changed as much as it can.
      if (r.error().code == ErrorCode::not_found)
        return notice(i18n::LocalText::of("snippets.fill.changed"));
      return notice(i18n::LocalText([e = r.error()](i18n::Language l) { return run_notice(l, e); }));
    }
    if (r->kind == Kind::skipped) {
      // The session is ready by now: its button asks again and types the text at once.
      notices_.set_notice(i18n::LocalText([name = r->name, missing = r->missing](i18n::Language l) {
        return skipped_notice(l, name, missing);
      }));
      notices_.set_notice_action(i18n::LocalText::of("snippets.startup.fill"),
                                 [this, shown, session_id, alive] {
                                   if (alive.lock()) this->run(shown, session_id);
                                 });
      tab_summary_.notify();
    }
    // Sent: the tab shows it. Ended or not ready in time: nobody waits for it.
  });
}

void SnippetRunner::open_fill(const vault::records::Snippet& shown, const std::string& session_id, FillFields fields,
                              std::string title, Submit submit) {
  if (title.empty()) {
    title = i18n::tr(tab_summary_.language(), "snippets.fill.title");
    i18n::replace_all(title, "{snippet}", display_safe(shown.name));
  }
  auto model = make_dialog(tab_summary_.language(), SnippetDialog::Mode::fill, title);
  model->set_fields(fields);
  model->on_submit = [this, submit = std::move(submit), alive = std::weak_ptr<bool>(alive_)](SnippetDialog& d) {
    if (!alive.lock()) return;
    auto values = d.take_values();
    auto then = submit;  // the model, and this closure with it, goes with the slot
    modal_.take_dialog(DialogKind::Ordinary);
    then(std::move(values));
  };
  ModalDialog dialog;
  dialog.kind = DialogKind::Ordinary;
  dialog.title = title;
  dialog.session_id = session_id;
  dialog.model = std::move(model);
  modal_.raise_dialog(std::move(dialog));
}

void SnippetRunner::prepare(const vault::records::Snippet& shown, const std::string& session_id,
                            std::vector<std::pair<std::string, SecretString>> values) {
  hs::RunRequest request;
  // A snippet that needs no input and whose text is its body goes as stored:
  // nothing to fill and nothing to remember for it.
  if (values.empty())
    if (auto literal = hs::literal_text(shown), body = hs::body_text(shown); literal && body && literal->view() == body->view())
      request.verbatim = true;
  request.entered = std::move(values);
  request.preview = hs::run_preview(shown);
  request.snippet_id = shown.id;
  if (auto t = tab_of(tab_summary_, session_id))
    request.host_id = tab_summary_.host_of_tab(tab_summary_.tabs()[*t].tab_key);
  backend_.prepare(std::move(request), [this, session_id, alive = std::weak_ptr<bool>(alive_)](Result<hs::RunAnswer> r) {
    if (!alive.lock()) return;
    if (!r) return notice(i18n::LocalText([e = r.error()](i18n::Language l) { return run_notice(l, e); }));
    answered(session_id, std::move(*r));
  });
}

void SnippetRunner::answered(const std::string& session_id, hs::RunAnswer answer) {
  const bool lines = answer.text.view().find('\n') != std::string_view::npos;
  if (!lines || !answer.confirm_multiline)
    return deliver(session_id, std::move(answer.text), answer.send_newline, false, false);
  // Shown as it will be sent: the lines, controls escaped.
  auto model = make_dialog(tab_summary_.language(), SnippetDialog::Mode::send,
                                               i18n::tr(tab_summary_.language(), "snippets.confirm_multiline"),
                                               display_safe_lines(answer.text.view()));
  auto text = std::make_shared<SecretString>(std::move(answer.text));
  model->on_submit = [this, session_id, text, submit = answer.send_newline, alive = std::weak_ptr<bool>(alive_)](
                         SnippetDialog&) {
    if (!alive.lock()) return;
    modal_.take_dialog(DialogKind::Ordinary);
    deliver(session_id, std::move(*text), submit, true, true);
  };
  ModalDialog dialog;
  dialog.kind = DialogKind::Ordinary;
  dialog.title = i18n::tr(tab_summary_.language(), "snippets.confirm_multiline");
  dialog.session_id = session_id;
  dialog.model = std::move(model);
  modal_.raise_dialog(std::move(dialog));
}

void SnippetRunner::deliver(const std::string& session_id, SecretString text, bool submit, bool restricted,
                            bool confirmed) {
  const auto tab = tab_of(tab_summary_, session_id);
  if (!tab || !send_) return notice(i18n::LocalText::of("workspace.disconnected"));
  auto sent = send_(session_id, core::session::SessionInput{std::string(text.view()), submit, restricted}, confirmed);
  text.clear();
  if (!sent) return notice(error_notice(sent.error()));
  tab_summary_.activate_tab(int(*tab));
}

}  // namespace korvane::desktop::workspace::snippets
