#include "desktop/workspace/snippets/snippets_page.h"

#include <algorithm>

#include "common/display_safe.h"
#include "common/log.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/snippets/snippet_dialog.h"

namespace korvane::desktop::workspace::snippets {
namespace {

// validation_notice() kept unmade: the notice line follows a switch of the language.
i18n::LocalText validation_text(CodedError e) {
  return i18n::LocalText([e = std::move(e)](i18n::Language l) { return validation_notice(l, e); });
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

void scrub(std::string& s) {
  secure_zero(s.data(), s.size());
  s.clear();
}

bool starts_on(const vault::records::Host& h, const RecordId& snippet) {
  const auto& st = h.params.startup_snippet_id;
  return st.state == vault::records::StartupSnippet::State::snippet && st.id == snippet;
}

}  // namespace

SnippetsPage::SnippetsPage(WindowParts<WaitLayer, ModalSlot, Navigation, TabsSummary, SavedHosts, Notices, CoreActions> window,
                           std::unique_ptr<SnippetBackend> backend, QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      modal_(window.get<ModalSlot>()),
      nav_(window.get<Navigation>()),
      tab_summary_(window.get<TabsSummary>()),
      saved_hosts_(window.get<SavedHosts>()),
      notices_(window.get<Notices>()),
      backend_(std::move(backend)),
      runner_(window, *backend_),
      hosts_run_(window.get<ModalSlot>(), *backend_) {
  // Navigation elsewhere closes the page's slot: the page lets go of its draft.
  QObject::connect(&wait_layer_.events(), &WindowEvents::changed, this, [this] {
    if (open_ && !nav_.snippet_editor()) page_left();
  });
  // The host list read the book again: its hosts say which start on what.
  QObject::connect(&wait_layer_.events(), &WindowEvents::hostsChanged, this, [this] {
    if (!written_hosts_) return;
    const auto& [id, hosts] = *written_hosts_;
    std::vector<RecordId> now;
    for (const auto& e : saved_hosts_.listed_hosts())
      if (const auto* h = std::get_if<vault::records::Host>(&e); h && starts_on(*h, id)) now.push_back(h->id);
    if (now == hosts) written_hosts_.reset();
  });
}

SnippetsPage::~SnippetsPage() {
  if (open_) nav_.snippet_editor().reset();
  scrub(editor_.command);
  scrub(editor_.saved_command);
}

void SnippetsPage::open_page() {
  // In front already; behind a host's page or the settings it comes back.
  if (nav_.snippet_editor() && !nav_.current_host_page() && nav_.settings_section() == kNoSettings) return;
  if (nav_.guarded([alive = std::weak_ptr<bool>(alive_), this](Workspace&) {
        if (alive.lock()) open_page();
      }))
    return;
  // The tab the user came from is where "Run in" sends.
  target_ = runner_.active_session();
  nav_.show_hosts();  // ends the other pages; nothing unsaved is left
  open_ = true;
  message_ = {};
  edit(nullptr);
  install_slot();
  reload(std::nullopt);
  tab_summary_.focus_active_terminal();
  wait_layer_.notify();
}

void SnippetsPage::open_on(const RecordId& select) {
  open_page();
  if (!open_) return;
  if (loaded_) {
    auto it = std::find_if(saved_.begin(), saved_.end(), [&](auto& s) { return s.id == select; });
    if (it != saved_.end()) edit(&*it);
  } else {
    reload(select);
  }
}

void SnippetsPage::run_startup(const RecordId& host, const std::string& session_id) {
  hosts_run_.session_opened(host, session_id);
  const auto* h = saved_hosts_.find_host(host);
  if (!h) return;
  auto title = i18n::tr(wait_layer_.language(), "snippets.startup.title");
  i18n::replace_all(title, "{host}", display_safe(h->name));
  if (!backend_->resolves_startup()) {
    if (h->params.startup_snippet_id.state != vault::records::StartupSnippet::State::snippet) return;
    return run_startup_snippet(h->params.startup_snippet_id.id, session_id, title);
  }
  // A host that inherits gets its groups' or the defaults' snippet: the host book decides.
  backend_->startup_snippet(host, [this, session_id, title, alive = std::weak_ptr<bool>(alive_)](
                                      Result<std::optional<RecordId>> r) {
    if (!alive.lock()) return;
    if (!r) {
      notices_.set_notice(validation_text(r.error()));
      return wait_layer_.notify();
    }
    if (*r) run_startup_snippet(**r, session_id, title);
  });
}

void SnippetsPage::further_shell(const RecordId& host, const std::string& session_id) {
  hosts_run_.session_opened(host, session_id);
  const auto* h = saved_hosts_.find_host(host);
  if (!h) return;
  auto said = [] {
    korvane::log::logger("korvane_desktop::snippets")
        ->info("a further shell on a connection opened without the host's start-up snippet: it runs once, when the "
               "connection starts");
  };
  if (!backend_->resolves_startup()) {
    if (h->params.startup_snippet_id.state == vault::records::StartupSnippet::State::snippet) said();
    return;
  }
  backend_->startup_snippet(host, [said, alive = std::weak_ptr<bool>(alive_)](Result<std::optional<RecordId>> r) {
    if (alive.lock() && r && *r) said();
  });
}

void SnippetsPage::run_startup_snippet(const RecordId& snippet_id, const std::string& session_id,
                                       const std::string& title) {
  // Read again: the page's list may be older than the snippet.
  backend_->list([this, snippet_id, session_id, title, alive = std::weak_ptr<bool>(alive_)](
                     Result<std::vector<SnippetRow>> r) {
    if (!alive.lock()) return;
    if (!r) {
      notices_.set_notice(validation_text(r.error()));
      return wait_layer_.notify();
    }
    for (auto& row : *r) {
      auto* s = std::get_if<vault::records::Snippet>(&row);
      if (s && s->id == snippet_id) runner_.run_startup(*s, session_id, title);
      if (s) secure_zero(s->body.data(), s->body.size());
    }
  });
}

void SnippetsPage::page_left() {
  open_ = false;
  loaded_ = false;
  edit(nullptr);
  emit changed();
}

void SnippetsPage::install_slot() {
  DraftEditor slot;
  slot.save = [alive = std::weak_ptr<bool>(alive_), this](Workspace&, Continuation) {
    if (alive.lock()) save();
  };
  nav_.snippet_editor() = std::move(slot);
  sync_slot();
}

void SnippetsPage::sync_slot() {
  if (auto& slot = nav_.snippet_editor()) slot->changed = has_changes();
}

void SnippetsPage::touch(bool rows) {
  sync_slot();
  if (rows) emit rows_changed();
  emit changed();
}

bool SnippetsPage::has_changes() const {
  if (!editor_.id) return !editor_.name.empty() || !editor_.command.empty();
  return !unchanged_snippet_id(editor_, saved_);
}

const vault::records::Snippet* SnippetsPage::shown() const {
  if (!editor_.id) return nullptr;
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](auto& s) { return s.id == *editor_.id; });
  return it == saved_.end() ? nullptr : &*it;
}

void SnippetsPage::edit(const vault::records::Snippet* s) {
  scrub(editor_.command);
  scrub(editor_.saved_command);
  editor_ = EditorState{};
  auto_run_ = false;
  if (s) {
    editor_.id = s->id;
    editor_.saved_name = editor_.name = s->name;
    editor_.saved_command = s->body;
    editor_.command = s->body;
    editor_.saved_newline = editor_.send_newline = s->send_newline;
    editor_.rows = placeholder_rows(s->body, {}, s->variables);
    for (const auto& e : saved_hosts_.listed_hosts())
      if (const auto* h = std::get_if<vault::records::Host>(&e); h && starts_on(*h, s->id))
        editor_.opened_hosts.push_back(h->id);
    if (written_hosts_ && written_hosts_->first == s->id) editor_.opened_hosts = written_hosts_->second;
    editor_.hosts = editor_.opened_hosts;
    auto_run_ = !editor_.hosts.empty();
  }
  touch();
}

void SnippetsPage::new_snippet() {
  if (!open_) return;
  if (nav_.guarded([alive = std::weak_ptr<bool>(alive_), this](Workspace&) {
        if (!alive.lock()) return;
        if (!nav_.snippet_editor() && open_) install_slot();
        edit(nullptr);
      }))
    return;
  message_ = {};
  edit(nullptr);
  tab_summary_.focus_active_terminal();
}

void SnippetsPage::open_snippet(const QString& id) {
  const auto wanted = RecordId::parse(id.toStdString());
  if (!wanted || !open_) return;
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](auto& s) { return s.id == *wanted; });
  if (it == saved_.end()) return;
  const RecordId chosen = *wanted;
  if (editor_.id == chosen) return;
  if (nav_.guarded([alive = std::weak_ptr<bool>(alive_), this, chosen](Workspace&) {
        if (!alive.lock()) return;
        // Discarding ended the page's slot: it comes back on the chosen snippet.
        if (!nav_.snippet_editor() && open_) install_slot();
        open_snippet(QString::fromStdString(chosen.to_string()));
      }))
    return;
  message_ = {};
  edit(&*it);
}

void SnippetsPage::set_name(const QString& v) {
  editor_.name = v.toStdString();
  touch(false);
}

void SnippetsPage::set_command(const QString& v) {
  scrub(editor_.command);
  editor_.command = v.toStdString();
  const auto* s = shown();
  auto rows = placeholder_rows(editor_.command, editor_.rows, s ? s->variables : std::vector<vault::records::SnippetVariable>{});
  const bool same = rows == editor_.rows;
  editor_.rows = std::move(rows);
  touch(!same);
}

void SnippetsPage::set_behavior(int behavior) {
  if (behavior != 0 && behavior != 1) return;
  editor_.send_newline = behavior == 0;
  touch();
}

void SnippetsPage::set_placeholder_question(int index, const QString& text) {
  if (index < 0 || std::size_t(index) >= editor_.rows.size()) return;
  editor_.rows[std::size_t(index)].question = text.toStdString();
  touch(false);
}

void SnippetsPage::set_placeholder_default(int index, const QString& text) {
  if (index < 0 || std::size_t(index) >= editor_.rows.size()) return;
  editor_.rows[std::size_t(index)].default_value = text.toStdString();
  touch(false);
}

void SnippetsPage::set_placeholder_secret(int index, bool on) {
  if (index < 0 || std::size_t(index) >= editor_.rows.size()) return;
  editor_.rows[std::size_t(index)].secret = on;
  touch();
}

void SnippetsPage::set_auto_run(bool on) {
  auto_run_ = on;
  if (!on) editor_.hosts.clear();
  touch();
}

void SnippetsPage::toggle_host(const QString& id, bool on) {
  const auto host = RecordId::parse(id.toStdString());
  if (!host || !auto_run_) return;
  auto& hosts = editor_.hosts;
  hosts.erase(std::remove(hosts.begin(), hosts.end(), *host), hosts.end());
  if (on) {
    // Kept in host list order, so a choice undone compares equal again.
    std::vector<RecordId> ordered;
    for (const auto& e : saved_hosts_.listed_hosts()) {
      const auto& eid = entry_id(e);
      if (eid == *host || std::find(hosts.begin(), hosts.end(), eid) != hosts.end()) ordered.push_back(eid);
    }
    hosts = std::move(ordered);
  }
  touch();
}

void SnippetsPage::save() {
  if (!open_) return;
  if (auto_run_ && editor_.hosts.empty()) {
    message_ = i18n::LocalText::of("snippets.edit.auto_run_no_host");
    return touch();
  }
  message_ = {};
  auto draft = draft_of(editor_);
  const bool hosts_changed = editor_.hosts != editor_.opened_hosts;
  auto start = [this, &draft](auto answer) { backend_->save(std::move(draft), editor_.hosts, std::move(answer)); };
  // The wait's layer goes with the answer, not when the list comes back.
  actions_.run_core_action<Result<RecordId>>(
      std::move(start),
      [this, hosts_changed, hosts = editor_.hosts, alive = std::weak_ptr<bool>(alive_)](Result<RecordId> r) {
        if (!alive.lock()) return;
        if (!r) {
          // The editor keeps what the user typed.
          message_ = validation_text(r.error());
          notices_.set_notice(message_);
          touch();
          return;
        }
        if (hosts_changed) written_hosts_.emplace(*r, hosts);
        if (hosts_changed && on_hosts_changed) on_hosts_changed();
        notices_.set_notice(std::nullopt);
        reload(*r);
      });
}

void SnippetsPage::cancel() {
  // Leaves with the draft guard: unsaved edits ask first.
  nav_.show_hosts();
}

void SnippetsPage::ask_delete() {
  const auto* s = shown();
  if (!open_ || !s) return;
  auto title = i18n::tr(wait_layer_.language(), "snippets.delete");
  auto model = make_dialog(wait_layer_.language(), SnippetDialog::Mode::remove, title, display_safe(s->name));
  model->on_submit = [this, id = s->id, baseline = std::make_shared<core::hostbook::snippets::Baseline>(
                                           core::hostbook::snippets::baseline_of(*s)),
                      alive = std::weak_ptr<bool>(alive_)](SnippetDialog&) {
    if (!alive.lock()) return;
    modal_.take_dialog(DialogKind::Ordinary);
    auto start = [this, id, baseline](auto answer) { backend_->remove(id, std::move(*baseline), std::move(answer)); };
    // The wait's layer goes with the answer, not when the list comes back.
    actions_.run_core_action<Result<void>>(std::move(start), [this, alive](Result<void> r) {
      if (!alive.lock()) return;
      if (!r) {
        notices_.set_notice(validation_text(r.error()));
        return;
      }
      notices_.set_notice(std::nullopt);
      edit(nullptr);
      reload(std::nullopt);
    });
  };
  ModalDialog dialog;
  dialog.kind = DialogKind::Ordinary;
  dialog.title = title;
  dialog.model = std::move(model);
  modal_.raise_dialog(std::move(dialog));
}

std::optional<std::string> SnippetsPage::target_session() const {
  const auto& tabs = tab_summary_.tabs();
  auto has = [&](const std::string& id) {
    return std::any_of(tabs.begin(), tabs.end(), [&](const SessionTab& t) { return t.session_id == id; });
  };
  if (target_ && has(*target_)) return target_;
  // The tab shown before is gone: the last one opened.
  for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
    if (!it->session_id.empty()) return it->session_id;
  return std::nullopt;
}

QString SnippetsPage::target_text() const {
  const auto session = target_session();
  if (!session) return {};
  std::string title;
  for (const auto& t : tab_summary_.tabs())
    if (t.session_id == *session) title = t.title;
  auto text = i18n::tr(wait_layer_.language(), editor_.send_newline ? "snippets.run_in" : "snippets.paste_in");
  i18n::replace_all(text, "{target}", display_safe(title));
  return qs(text);
}

bool SnippetsPage::target_enabled() const { return shown() && !has_changes() && target_session(); }

void SnippetsPage::run_target() {
  const auto* s = shown();
  const auto session = target_session();
  if (!s || !session || has_changes()) return;
  runner_.run(*s, *session);
}

void SnippetsPage::run_on_hosts() {
  const auto* s = shown();
  if (!open_ || !s || has_changes()) return;
  std::vector<SnippetDialog::HostChoice> choices;
  for (const auto& e : saved_hosts_.listed_hosts())
    if (std::holds_alternative<vault::records::Host>(e)) choices.push_back({entry_id(e), display_safe(entry_name(e)), false});
  auto title = i18n::tr(wait_layer_.language(), "snippets.hosts.title");
  i18n::replace_all(title, "{snippet}", display_safe(s->name));
  auto model = make_dialog(wait_layer_.language(), SnippetDialog::Mode::hosts, title);
  model->set_hosts(choices);
  model->on_submit = [this, shown = *s, choices, alive = std::weak_ptr<bool>(alive_)](SnippetDialog& d) {
    if (!alive.lock()) return;
    const auto ids = d.chosen_hosts();
    std::vector<std::pair<RecordId, std::string>> chosen;
    for (const auto& c : choices)
      if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) chosen.emplace_back(c.id, c.name);
    modal_.take_dialog(DialogKind::Ordinary);
    runner_.with_values(shown, [this, shown, chosen](SnippetRunner::Values values) {
      hosts_run_.start(shown, chosen, std::move(values));
    });
  };
  ModalDialog dialog;
  dialog.kind = DialogKind::Ordinary;
  dialog.title = title;
  dialog.model = std::move(model);
  modal_.raise_dialog(std::move(dialog));
}

void SnippetsPage::reload(std::optional<RecordId> select) {
  // No wait layer: the editor takes keys while the list loads.
  backend_->list([this, select, alive = std::weak_ptr<bool>(alive_)](Result<std::vector<SnippetRow>> r) {
    if (!alive.lock()) return;
    if (!r) {
      notices_.set_notice(validation_text(r.error()));
      wait_layer_.notify();
      return;
    }
    for (auto& s : saved_) scrub(s.body);
    saved_.clear();
    unreadable_.clear();
    for (auto& row : *r) {
      if (auto* s = std::get_if<vault::records::Snippet>(&row)) saved_.push_back(std::move(*s));
      else unreadable_.push_back(std::get<core::hostbook::UnreadableRow>(std::move(row)));
    }
    std::stable_sort(saved_.begin(), saved_.end(), [](auto& a, auto& b) { return a.name < b.name; });
    loaded_ = true;
    emit loaded_list();
    // A page left meanwhile takes nothing in.
    if (!open_) return;
    if (select) {
      auto it = std::find_if(saved_.begin(), saved_.end(), [&](auto& s) { return s.id == *select; });
      edit(it == saved_.end() ? nullptr : &*it);
    } else {
      touch();
    }
    tab_summary_.focus_active_terminal();
    wait_layer_.notify();
  });
}

QVariantList SnippetsPage::rows_q() const {
  QVariantList out;
  for (const auto& s : saved_) {
    bool on_connect = false;
    for (const auto& e : saved_hosts_.listed_hosts())
      if (const auto* h = std::get_if<vault::records::Host>(&e); h && starts_on(*h, s.id)) on_connect = true;
    out.push_back(QVariantMap{{"id", qs(s.id.to_string())},
                              {"name", qs(display_safe(s.name))},
                              {"preview", qs(command_preview(s.body))},
                              {"onConnect", on_connect},
                              {"readable", true},
                              {"selected", editor_.id == s.id}});
  }
  for (const auto& u : unreadable_)
    out.push_back(QVariantMap{{"id", qs(u.id.to_string())},
                              {"name", qs(display_safe(u.name))},
                              {"preview", tr(QStringLiteral("snippets.unsupported"))},
                              {"onConnect", false},
                              {"readable", false},
                              {"selected", false}});
  return out;
}

QVariantList SnippetsPage::placeholders_q() const {
  QVariantList out;
  for (const auto& r : editor_.rows)
    out.push_back(QVariantMap{{"name", qs(r.name)},
                              {"question", qs(r.question)},
                              {"default", qs(r.default_value)},
                              {"secret", r.secret}});
  return out;
}

QVariantList SnippetsPage::hosts_q() const {
  QVariantList out;
  for (const auto& e : saved_hosts_.listed_hosts()) {
    if (!std::holds_alternative<vault::records::Host>(e)) continue;
    const auto& id = entry_id(e);
    out.push_back(QVariantMap{{"id", qs(id.to_string())},
                              {"name", qs(display_safe(entry_name(e)))},
                              {"checked", std::find(editor_.hosts.begin(), editor_.hosts.end(), id) != editor_.hosts.end()}});
  }
  return out;
}

QString SnippetsPage::tr(const QString& key) const { return qs(i18n::tr(wait_layer_.language(), key.toStdString())); }

}  // namespace korvane::desktop::workspace::snippets
