/*
 * Keeps the page's own copy of the session rows and lets the user select, preview, answer, open
 * and close them. Changes are signalled on core threads and queued to the UI thread, where
 * apply_view takes the new rows and drops a selection or a bar reply that no longer fits them. An
 * answer, a closing or a notify wish marks its session's key as busy, starts a backend call and
 * keeps the handle; the result clears the mark and runs apply_view again. Callbacks hold a
 * QPointer and leave the page alone once it is gone.
 */
#include "desktop/workspace/sessions/sessions_page.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/frame_count.h"

namespace korvane::desktop::workspace::sessions {
namespace {

// The length is passed along because a string_view need not end in a null byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

SessionsPage::SessionsPage(WindowParts<Navigation, Notices, SavedHosts> window, std::unique_ptr<SessionsBackend> backend,
                           OpenHost open_host, QObject* parent)
    : QObject(parent),
      nav_(window.get<Navigation>()),
      notices_(window.get<Notices>()),
      hosts_(window.get<SavedHosts>()),
      backend_(std::move(backend)),
      open_host_(std::move(open_host)) {
  // However many changes the core publishes before the UI thread gets to
  // them, one pass takes the view: the flag is the whole channel.
  QPointer<SessionsPage> self(this);
  // A local, so that the lambdas reach the flag without going through the page, which may be gone
  // by the time they run.
  auto signal = signal_;
  backend_->watch([self, signal] {
    if (signal->pending.exchange(true)) return;
    // Posted to the application object and not to the page, so the core thread never has to use
    // the page's pointer; `self` is tested on the UI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, signal] {
          // Cleared before the rows are read: a change published during apply_view then queues
          // another pass. Cleared afterwards, that change would be swallowed and the page would
          // stay behind until the next one.
          signal->pending.store(false);
          if (self) self->apply_view();
        },
        Qt::QueuedConnection);
  });
  backend_->on_open([self](const std::string& host, const std::string& key, const std::string&) {
    // The strings arrive by reference from a core thread, so the queued lambda takes copies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, host, key] {
          if (!self) return;
          if (self->raise_window) self->raise_window();
          self->open_notice(host, key);
        },
        Qt::QueuedConnection);
  });
  backend_->on_answer([self](const std::string& host, const std::string& key, const std::string&, Action action,
                              const std::string& text, const std::string& notice) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, host, key, action, text, notice] {
          if (self) self->answer_from_notification(host, key, action, text, notice);
        },
        Qt::QueuedConnection);
  });
  // Created here but started by show(); a child of the page, so Qt deletes it along with it.
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(kRefreshEveryMs);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { follow_hosts(); });
  // The first rows are taken after the watch is set up, so a change between the two is not missed.
  apply_view();
}

SessionsPage::~SessionsPage() = default;

void SessionsPage::follow_hosts() {
  // Another page in front: the looks stop until the page is shown again.
  if (!shown()) {
    // The timer is stopped by the first tick that finds the page hidden, and show() starts it
    // again.
    refresh_timer_->stop();
    return;
  }
  backend_->refresh_hosts();
}

QString SessionsPage::text(const char* key) const { return qs(i18n::tr(nav_.language(), key)); }

bool SessionsPage::shown() const { return shown_ && nav_.sessions_shown(); }

void SessionsPage::show() {
  QPointer<SessionsPage> self(this);
  // When the navigation holds the step back, nothing of the page has changed yet; the callback
  // later runs show() again from the top.
  if (nav_.guarded([self](Workspace&) {
        if (self) self->show();
      }))
    return;
  nav_.show_sessions();
  shown_ = true;
  // The page opens with nothing selected, and dropping the preview's handle drops its answer too.
  // A caller that wants a row selected therefore does so after show(), as choose_row does.
  selected_.reset();
  hint_.reset();
  preview_ = Preview::none;
  lines_.clear();
  preview_call_.reset();
  filter_ = Filter::all;
  // The old notice goes here, so a caller with something to tell has to tell it after show().
  notices_.set_notice(std::nullopt);
  notices_.notify();
  apply_view();
  // Shown again is looked again: sessions started on a host since it connected come in with the view,
  // and those started while it is shown with the next look.
  backend_->refresh_hosts();
  refresh_timer_->start();
  emit changed();
}

// The pointer leads into rows_ and is good only until apply_view replaces them. It is null for an
// unknown key.
const Row* SessionsPage::find(const std::string& key) const {
  for (const auto& r : rows_)
    if (r.key == key) return &r;
  return nullptr;
}

// A row that the filter hides counts as not selected even while selected_ names it. That can
// happen after apply_view, which tests only whether the key still exists.
const Row* SessionsPage::selected_row() const {
  if (!selected_) return nullptr;
  const auto* r = find(*selected_);
  return r && visible(*r, filter_) ? r : nullptr;
}

// Gives the first waiting row that can be answered now, in the order of rows_. A waiting row whose
// link is down is passed over, so it does not hold up the ones behind it.
const Row* SessionsPage::bar_row() const {
  for (const auto& r : rows_) {
    if (r.group != Group::needs_you || !answerable(r)) continue;
    const auto offered = offered_actions(r);
    if (offered.size() > 1) return &r;  // more than open alone
  }
  return nullptr;
}

void SessionsPage::apply_view() {
  auto fresh = backend_->rows();
  auto refused = backend_->forwarding_refused();
  const bool hint = backend_->agent_hint();
  // Signals that change nothing on the page end here, without a repaint.
  if (fresh == rows_ && refused == refused_ && hint == agent_hint_) return;
  if (refused != refused_ || hint != agent_hint_) {
    refused_ = std::move(refused);
    agent_hint_ = hint;
    // Only the notices differ: the rows, the selection and the preview stay as they are.
    if (fresh == rows_) {
      emit changed();
      return;
    }
  }
  // The selected session asks something new (or no more): its preview is read again.
  auto request_of = [](const Row* r) {
    return r && r->agent && r->agent->pending ? std::optional(r->agent->pending->request_id) : std::nullopt;
  };
  // Taken before rows_ is replaced. The id is copied out, since the row it comes from is gone one
  // line later.
  const auto before = request_of(selected_row());
  rows_ = std::move(fresh);
  // Requests are compared by id: none to "a", "a" to "b" and "a" to none each cause a new read,
  // while a changed summary under the same id does not.
  const bool reread = selected_row() && request_of(selected_row()) != before;
  if (bar_target_) {
    const auto* r = find(bar_target_->first);
    // The typed text belongs to one request of one session, so it is dropped with that request and
    // cannot reach the next question. The offers test has to come before the id is read: a reply
    // is offered only where there is a request.
    if (!r || !offers(*r, Action::reply) || r->agent->pending->request_id != bar_target_->second) {
      bar_target_.reset();
      bar_text_.clear();
    }
  }
  if (selected_ && !find(*selected_)) {
    selected_.reset();
    preview_ = Preview::none;
    preview_call_.reset();
  }
  // Done last, once the selection is settled. The lines on show stay until the new ones arrive.
  if (reread) load_preview(true);
  emit changed();
}

void SessionsPage::set_filter(int filter) {
  // 0 to 3 are the four values of Filter and anything else is ignored; a fifth filter needs this
  // bound raised.
  if (filter < 0 || filter > 3) return;
  filter_ = Filter(filter);
  if (selected_) {
    const auto* r = find(*selected_);
    if (r && !visible(*r, filter_)) {
      selected_.reset();
      preview_ = Preview::none;
      preview_call_.reset();
    }
  }
  emit changed();
}

void SessionsPage::select(const QString& key) {
  const auto k = key.toStdString();
  // An unknown key leaves the present selection alone, and choosing the selected row again does
  // not read its preview a second time.
  if (!find(k) || (selected_ && *selected_ == k)) return;
  selected_ = k;
  load_preview();
}

void SessionsPage::retry() { load_preview(); }

void SessionsPage::reply_to(const QString& key) {
  select(key);
  const auto* r = selected_row();
  // select() keeps the old selection when the key is unknown, so the key is compared before the
  // focus moves to the reply field.
  if (r && r->key == key.toStdString() && offers(*r, Action::reply)) emit focus_reply(QStringLiteral("preview"));
}

void SessionsPage::load_preview(bool keep) {
  const auto* r = selected_row();
  if (!r) return;
  // With `keep`, lines already on show stay up until the answer comes; in any other state there is
  // nothing to keep and the preview starts from none.
  if (!keep || preview_ != Preview::lines) {
    preview_ = Preview::none;
    lines_.clear();
  }
  const std::string key = r->key;
  QPointer<SessionsPage> self(this);
  // Storing the new handle drops the one before, and with it that call's answer. The key is tested
  // as well, so text for a session no longer selected is not shown.
  preview_call_ = backend_->preview(*r, [self, key](Result<std::string> got) {
    if (!self || !self->selected_ || *self->selected_ != key) return;
    if (got) {
      self->lines_ = last_lines(*got, kPreviewLines);
      self->preview_ = blank(self->lines_) ? Preview::empty : Preview::lines;
    } else {
      const auto c = got.error().code;
      // A cancelled read says nothing about the pane, so the preview's state stays as it is.
      if (c == ErrorCode::cancelled || c == ErrorCode::user_cancelled) return;
      self->preview_ = c == ErrorCode::not_found || c == ErrorCode::vault_locked || c == ErrorCode::unsupported
                           ? Preview::unavailable
                           : Preview::failed;
    }
    self->preview_call_.reset();
    emit self->changed();
  });
  emit changed();
}

void SessionsPage::act(const Row& row, Action a, std::string text, std::string notice) {
  // One answer per session at a time: a second one is ignored while the first is under way,
  // whatever its action.
  if (in_flight_.contains(row.key)) return;
  if (row.link_down) {
    tell(i18n::LocalText::of("sessions.card.link_down"));
    emit changed();
    return;
  }
  // Marked only after the link test, because only the call's result clears the mark; a return
  // after this point would block the session's answers.
  in_flight_.insert(row.key);
  const std::string key = row.key;
  // The request as it was when the answer left. If the bar has moved on to a newer request by the
  // time the result comes, the text typed for that one is kept.
  const std::optional<std::string> request =
      row.agent && row.agent->pending ? std::optional(row.agent->pending->request_id) : std::nullopt;
  QPointer<SessionsPage> self(this);
  // The callback has to find its own handle in calls_, but that handle exists only once the
  // backend has returned it; the shared box lets it be filled in afterwards.
  auto call = std::make_shared<std::shared_ptr<void>>();
  *call = backend_->act(row, a, std::move(text), [self, key, request, a, call, notice](Result<Outcome> got) {
    if (!self) return;
    self->in_flight_.erase(key);
    if (got) self->outcome_arrived(*got);
    // Answered: its notification has done its part.
    if (got && *got == Outcome::confirmed && !notice.empty()) self->backend_->withdraw_notice(notice);
    // Told at once, for this answer: a later answer's outcome replaces it.
    if (!got) {
      self->tell(error_notice(got.error()));
    } else {
      self->tell(i18n::LocalText::of("sessions.outcome." + std::string(outcome_name(*got))));
      // These outcomes leave the typed reply without further use. After aborted_unverified, busy,
      // failed or an error the text stays in the bar for another try.
      const bool done = *got == Outcome::confirmed || *got == Outcome::sent_no_effect || *got == Outcome::aborted_changed;
      if (a == Action::reply && (*got == Outcome::confirmed || *got == Outcome::sent_no_effect)) emit self->replied();
      if (a == Action::reply && done && self->bar_target_ && self->bar_target_->first == key &&
          (!request || self->bar_target_->second == *request)) {
        self->bar_target_.reset();
        self->bar_text_.clear();
      }
    }
    std::erase(self->calls_, *call);
    self->apply_view();
    // The session chosen again: its preview read anew shows what the answer changed.
    self->load_preview(true);
    emit self->changed();
  });
  calls_.push_back(*call);
  emit changed();
}

void SessionsPage::outcome_arrived(Outcome o) const {
  tell_frame("sessions_outcome " + std::string(outcome_name(o)));
}

void SessionsPage::tell(i18n::LocalText text) {
  notices_.set_notice(std::move(text));
  notices_.notify();
}

void SessionsPage::approve(const QString& key) {
  const auto* r = find(key.toStdString());
  // Looked up and tested again at the press, as the rows may have changed since the card was
  // drawn.
  if (r && r->agent && r->agent->pending && offers(*r, Action::approve)) act(*r, Action::approve, {});
}

void SessionsPage::deny(const QString& key) {
  const auto* r = find(key.toStdString());
  if (r && r->agent && r->agent->pending && offers(*r, Action::deny)) act(*r, Action::deny, {});
}

void SessionsPage::send_reply(const QString& key, const QString& typed) {
  const auto* r = find(key.toStdString());
  // Trimming serves the test alone: "  yes " is sent with its spaces, while a text of spaces only
  // is not sent.
  if (!r || !offers(*r, Action::reply) || typed.trimmed().isEmpty()) return;
  act(*r, Action::reply, typed.toStdString());
}

void SessionsPage::open(const QString& key) {
  const auto* r = find(key.toStdString());
  if (!r) return;
  auto host = RecordId::parse(r->host_id);
  if (!host || !hosts_.find_host(*host)) {
    tell(i18n::LocalText::of("sessions.link.unknown_host"));
    emit changed();
    return;
  }
  // Each kind of session has its own way to open, used when the window has set its callback and
  // the row holds what it needs, such as a pane. Otherwise control falls through to opening the
  // host itself.
  if (r->backend == Backend::tmux && open_tmux_) {
    open_tmux_(*host, r->key, r->name);
    return;
  }
  if ((r->backend == Backend::herdr_tui || r->backend == Backend::herdr_core) && r->pane && open_herdr_) {
    open_herdr_(*host, r->key, *r->pane);
    return;
  }
  // "plain:" is six characters long, so "plain:ab" gives the shell id "ab". When open_shell_
  // answers false, the host is opened instead.
  if (r->backend == Backend::plain && open_shell_ && r->key.starts_with("plain:") && open_shell_(r->key.substr(6)))
    return;
  if (open_host_) open_host_(*host);
}

// A detached tmux session is attached again in its tab.
void SessionsPage::reconnect(const QString& key) { open(key); }

void SessionsPage::close_session(const QString& key) {
  const auto* r = find(key.toStdString());
  if (!r || r->backend != Backend::tmux || closing_.contains(r->key)) return;
  // The card goes with the listing of the host that follows the kill.
  const Row row = *r;
  // The lambda may hold `row` by reference because ask_manager calls it before it returns.
  ask_manager(closing_, row.key, [&](auto done) { return backend_->close_session(row, std::move(done)); });
}

void SessionsPage::toggle_notify(const QString& key) {
  const auto* r = find(key.toStdString());
  if (!r || !notify_offered(*r) || notify_in_flight_.contains(r->key)) return;
  // The wish shows through the view, as the manager keeps it.
  const Row row = *r;
  // Asks for the opposite of what the row shows. The busy mark keeps a second press from asking
  // for the same change before the view has caught up.
  ask_manager(notify_in_flight_, row.key,
              [&](auto done) { return backend_->notify_when_done(row, !row.notify_on_done, std::move(done)); });
}

// The shared path of calls that only succeed or fail: an error is told as a notice, while a
// success shows through the refreshed view. `busy` has to be a set of this page, since its address
// is kept until the result comes.
void SessionsPage::ask_manager(std::set<std::string>& busy, const std::string& key, const ManagerCall& start) {
  busy.insert(key);
  QPointer<SessionsPage> self(this);
  auto* held = &busy;  // a member of this page: used only while `self` lives
  auto call = std::make_shared<std::shared_ptr<void>>();
  *call = start([self, held, key, call](Result<void> got) {
    if (!self) return;
    held->erase(key);
    if (!got) self->tell(error_notice(got.error()));
    std::erase(self->calls_, *call);
    self->apply_view();
    emit self->changed();
  });
  // A backend may answer at once and return no handle, as the base class's close_session does;
  // there is nothing to keep then.
  if (*call) calls_.push_back(*call);
  emit changed();
}

void SessionsPage::open_bar_reply() {
  const auto* r = bar_row();
  if (!r || !offers(*r, Action::reply)) return;
  const std::pair<std::string, std::string> target{r->key, r->agent->pending->request_id};
  // The target is a session together with its request. Opening the bar again for the same pair
  // keeps what was typed, while a new request of the same session starts with an empty field.
  if (bar_target_ != target) {
    bar_target_ = target;
    bar_text_.clear();
    emit changed();
  }
  emit focus_reply(QStringLiteral("approval"));
}

void SessionsPage::set_bar_reply(const QString& text) { bar_text_ = text; }

void SessionsPage::turn_off_agent_hint() {
  // Gone at once; the core keeps it off from now on.
  agent_hint_ = false;
  backend_->turn_off_agent_hint();
  emit changed();
}

void SessionsPage::host_connected(const RecordId& host, const std::string& session) {
  auto id = RecordId::parse(session);
  const auto* h = hosts_.find_host(host);
  // A session id that does not parse, or a host that is not saved, is passed over without a
  // notice.
  if (!id || !h) return;
  backend_->host_connected(host, h->name, *id);
}

void SessionsPage::open_link(const std::string& host, const std::string& key) {
  // A link names a session only when this view holds it, on that host.
  const auto* r = find(key);
  if (!shown()) show();
  if (!r || r->host_id != host) {
    tell(i18n::LocalText::of("sessions.link.unknown_session"));
    emit changed();
    return;
  }
  // A link outranks the filter: if the row stayed hidden, selected_row would give nothing and no
  // preview would be read.
  if (!visible(*r, filter_)) filter_ = Filter::all;
  // Without this, select() would take a link to the selected row as a repeat and leave its preview
  // unread.
  selected_.reset();
  select(QString::fromStdString(key));
}

void SessionsPage::open_notice(const std::string& host, const std::string& key) {
  // A shell's own tab is where its notice happened; the shell is this window's.
  if (key.starts_with("plain:") && open_shell_ && !nav_.locked() && open_shell_(key.substr(6))) return;
  open_link(host, key);
}

void SessionsPage::follow_link(const std::string& host, const std::string& key) {
  auto id = RecordId::parse(host);
  if (!id || !hosts_.find_host(*id)) {
    if (!shown()) show();
    tell(i18n::LocalText::of("sessions.link.unknown_host"));
    emit changed();
    return;
  }
  const auto* r = find(key);
  // Kept as a bool, since open_link may renew the rows; open() then looks the key up again itself.
  const bool known = r && r->host_id == host;
  open_link(host, key);
  if (known) open(QString::fromStdString(key));
}

void SessionsPage::answer_from_notification(const std::string& host, const std::string& key, Action action,
                                            std::string text, std::string notice) {
  // While the window is locked no answer is sent from here: the session is shown instead and the
  // user's text is not used.
  if (nav_.locked()) {
    open_link(host, key);
    return;
  }
  // The view as the core has it now: the request the notification showed may be gone.
  apply_view();
  // Looked up after apply_view, because a pointer taken before it would lead into replaced rows.
  const auto* r = find(key);
  // The core checks the request again with a fresh read; the page's copy may lag a pane refresh behind.
  if (!r || r->host_id != host || !r->agent) {
    tell(i18n::LocalText::of("sessions.outcome.aborted_changed"));
    emit changed();
    return;
  }
  // A reply typed on the notification is sent as typed, an empty one too: the
  // field was the user's answer. The bar's own text stays the bar's.
  if (action == Action::reply && !offers(*r, Action::reply)) {
    tell(i18n::LocalText::of("sessions.outcome.aborted_changed"));
    emit changed();
    return;
  }
  // The notice's key goes along so that act() can withdraw the notification once the answer is
  // confirmed. Text that came with approve or deny is dropped.
  act(*r, action, action == Action::reply ? std::move(text) : std::string(), std::move(notice));
}

// Goes over the rows once per group, so the result is ordered by group and, within one, as rows_
// is. The pointers lead into rows_.
std::vector<const Row*> SessionsPage::listed(Filter f) const {
  std::vector<const Row*> out;
  for (auto g : {Group::needs_you, Group::running, Group::detached})
    for (const auto& r : rows_)
      if (r.group == g && visible(r, f)) out.push_back(&r);
  return out;
}

std::vector<std::string> SessionsPage::ring_rows() const {
  std::vector<std::string> out;
  // With another page in front the filter does not count, and the sessions are listed as under
  // all.
  for (const auto* r : listed(shown() ? filter_ : Filter::all)) out.push_back(r->key);
  return out;
}

std::optional<std::string> SessionsPage::chosen_row() const {
  // A selection left from the last time the page was in front does not count as chosen.
  const auto* r = shown() ? selected_row() : nullptr;
  return r ? std::optional(r->key) : std::nullopt;
}

void SessionsPage::choose_row(const std::string& key) {
  // Held back by an unsaved draft, the page opens on that row once the draft is settled.
  QPointer<SessionsPage> self(this);
  if (!shown() && nav_.guarded([self, key](Workspace&) {
        if (self) self->choose_row(key);
      }))
    return;
  // show() clears the selection, so the row is selected after it.
  if (!shown()) show();
  select(QString::fromStdString(key));
}

}  // namespace korvane::desktop::workspace::sessions
