/*
 * Drives the sync settings page from one optional state that exists only while the page is open:
 * enter() creates it and loads, leave() destroys it and drops the waiting answers. An action first
 * takes the busy flag with begin(), then calls the backend, and its answer writes into the state,
 * repaints and usually loads again. Questions to the user are either stored in the state or
 * derived from the engine's status, and confirm_question() and cancel_question() settle both
 * sorts. The functions ending in _q turn the state into translated texts and flags for the view
 * and change nothing. A target that must wait for the recovery words outlives the state in kept_.
 */
#include "desktop/workspace/sync/sync_page.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/display_safe.h"
#include "common/text.h"
#include "desktop/workspace/prompts/credential_field.h"

namespace korvane::desktop::workspace::sync {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string us(const QString& s) { return s.toStdString(); }

// Wall time in milliseconds, used for the "how long ago" texts when the constructor got no clock
// of its own.
std::int64_t system_wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The host of a WebDAV address, for the certificate questions.
std::string host_of(std::string_view url) {
  auto t = text::trim(url);
  if (auto p = t.find("://"); p != std::string_view::npos) t.remove_prefix(p + 3);
  t = t.substr(0, t.find_first_of("/?#"));
  if (auto at = t.rfind('@'); at != std::string_view::npos) t.remove_prefix(at + 1);
  return display_safe(t);
}
}  // namespace

// An empty `wall` is replaced by the system clock, so wall_ can be called everywhere without a
// check.
SyncPage::SyncPage(WindowParts<WaitLayer, CoreActions> window, std::unique_ptr<SyncBackend> backend, WallClock wall,
                   QObject* parent)
    : QObject(parent),
      window_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      backend_(std::move(backend)),
      wall_(wall ? std::move(wall) : system_wall_ms) {}

SyncPage::~SyncPage() = default;

// Both are needed after a change of state: the signal makes the bound properties read again, and
// the window is notified separately.
void SyncPage::repaint() {
  emit changed();
  window_.notify();
}

// Lets one action run at a time. A false answer means that another is under way and the caller
// must stop; after true, busy_ stays set until end(). Callers test it last in their conditions, so
// that a call refused for another reason does not leave the flag set.
bool SyncPage::begin() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void SyncPage::end() { busy_ = false; }

// Entering a page that is already open keeps its form, question and texts and only loads again.
void SyncPage::enter() {
  if (!state_) {
    state_.emplace();
    if (kept_) {
      // exchange empties kept_ in the same step, so a target put aside is taken up once and not
      // again at the next visit.
      auto kept = std::exchange(kept_, std::nullopt);
      state_->form = std::move(kept->form);
      state_->pending = std::move(kept->request);
      state_->pending_password = std::move(kept->password);
      // Back before the words were confirmed: still asked about.
      if (!kept->confirmed) state_->question = Question{Question::Kind::recovery_first, {}, {}, {}};
      else run_connect();
    }
  }
  reload();
}

// Leaving twice does nothing the second time. The order matters: what must survive is moved or
// copied out first, then the state goes, then the handles.
void SyncPage::leave() {
  if (!state_) return;
  // Only a target whose user went off to see the recovery words is kept, which keep_target
  // records. A form left in any other way is forgotten, its password included.
  if (state_->keep_target && state_->form && state_->pending &&
      state_->question && state_->question->kind == Question::Kind::recovery_first)
    kept_ = KeptTarget{std::move(*state_->form), std::move(*state_->pending), std::move(state_->pending_password)};
  // Read before the reset, because the flag lives in the state that the next line destroys.
  const bool join_started = state_->join_started;
  state_.reset();
  load_.reset();
  // The actions' waits end with them; their answers are not wanted any more.
  tasks_.drop();
  link_wait_.reset();
  join_check_.reset();
  replace_.reset();
  // The dropped actions give no answer any more, so the flag is cleared here; otherwise the next
  // visit could not start an action.
  end();
  // Nothing started, nothing to tell the core.
  if (join_started) backend_->cancel_join();
  repaint();
}

void SyncPage::reload() {
  if (!state_) return;
  // The handle replaced drops the older load's answer: only the newest writes.
  load_ = backend_->load([this](Result<PageData> r) {
    load_.reset();
    if (!state_) return;
    // Set for a failure too: the page has its answer and must not go on looking as if it were
    // loading. Earlier status, target and devices stay as they were when a load fails.
    state_->loaded = true;
    // A locked vault is a state of the page and not an error, so it gets no error text. The detail
    // "none" means that there is no vault yet, and unlock_label() then offers to create a
    // password.
    state_->locked = !r && r.error().code == ErrorCode::vault_locked;
    if (state_->locked) state_->vault_exists = r.error().detail("vault") != "none";
    if (!r) {
      if (!state_->locked) set_error(error_text(lang(), r.error()));
    } else {
      state_->status = std::move(r->status);
      if (on_status) on_status(*state_->status);
      state_->target = std::move(r->target);
      state_->devices = std::move(r->devices);
      state_->protection = r->protection;
      state_->vault_key_count = r->vault_key_count;
      state_->unfinished = std::move(r->unfinished);
      state_->device_keys = std::move(r->device_keys);
      // Comes last, when status, target and devices all belong to the same load.
      offer_join_again();
    }
    repaint();
  });
}

// Only the status is replaced. Target, devices and protection stay as the last load gave them.
void SyncPage::status_seen(const cs::SyncStatusView& status) {
  // Before the first load, and while locked, the load tells.
  if (!state_ || !state_->loaded || state_->locked) return;
  state_->status = status;
  offer_join_again();
  repaint();
}

// Error and message exclude each other: setting one clears the other, so the page shows at most
// one of them.
void SyncPage::set_error(std::string text) {
  if (!state_) return;
  state_->error = std::move(text);
  state_->message.reset();
}

void SyncPage::set_message(std::string text) {
  if (!state_) return;
  state_->message = std::move(text);
  state_->error.reset();
}

// A stored question goes before one derived from the status, and an open form holds the derived
// ones back. A certificate is asked about unless its fingerprint is the declined one: after
// declining AA, AA stays quiet and BB is asked about. The result is a copy, so callers may reset
// the stored question and still read it.
std::optional<SyncPage::Question> SyncPage::shown_question() const {
  if (!state_) return std::nullopt;
  if (state_->question) return state_->question;
  if (state_->form || !state_->status || state_->status->state.kind != cs::SyncStateView::Kind::needs_action)
    return std::nullopt;
  const auto& a = state_->status->state.action;
  if (a.kind == cs::SyncActionView::Kind::certificate_untrusted && state_->declined != a.fingerprint)
    return Question{Question::Kind::certificate, a.fingerprint, {}, {}};
  if (a.kind == cs::SyncActionView::Kind::certificate_changed && state_->declined != a.presented)
    return Question{Question::Kind::certificate_changed, {}, a.pinned, a.presented};
  return std::nullopt;
}

void SyncPage::confirm_question() {
  auto q = shown_question();
  if (!q) return;
  if (q->kind == Question::Kind::disconnect) return disconnect();
  // The removal is answered in its device's row.
  if (q->kind == Question::Kind::remove) return;
  if (q->kind == Question::Kind::merge) {
    state_->question.reset();
    return run_join(true);
  }
  // The question stays until a later connect answers otherwise; the target
  // being set waits for the words' return.
  if (q->kind == Question::Kind::recovery_first) {
    // Set before the words are shown, because leave() reads it to decide whether the target is
    // kept.
    state_->keep_target = true;
    return show_recovery_words();
  }
  // Only the two certificate kinds get this far. A first certificate has its value in
  // `fingerprint`, a changed one in `presented`.
  const std::string fingerprint = q->kind == Question::Kind::certificate ? q->fingerprint : q->presented;
  auto* dav = state_->pending ? std::get_if<WebDavRequest>(&*state_->pending) : nullptr;
  if (!dav) {
    // Asked by the engine's status: the target it runs on connects again with
    // the new certificate pinned and the password it has.
    const auto& t = state_->target;
    // Without a WebDAV target there is no address to connect to again, so the form opens with the
    // fingerprint.
    if (t.kind != cs::SyncTargetView::Kind::web_dav) return open_form(fingerprint);
    state_->question.reset();
    // The request is rebuilt from the stored target with the new fingerprint in place of the old
    // one. No password goes along, which leaves the one already in use.
    state_->pending = ConnectRequest(WebDavRequest{t.url, t.user, fingerprint, http_rule(t.url)});
    state_->pending_password.reset();
    state_->retrust = true;
    return run_connect();
  }
  state_->question.reset();
  dav->pinned_fingerprint = fingerprint;
  // The form gets the fingerprint too, since form_q() shows the trusted certificate from the
  // form's input and not from the pending request.
  if (state_->form) state_->form->input.presented_fingerprint = fingerprint;
  run_connect();
}

// The question about removing a device is not cancelled here, as it belongs to that device's row.
void SyncPage::cancel_question() {
  if (!state_ || (state_->question && state_->question->kind == Question::Kind::remove)) return;
  // A certificate declined ("Don't connect", "Cancel") is not asked about
  // again by the engine's status until another one is shown; the target's
  // line says why sync waits.
  if (auto q = shown_question(); q && (q->kind == Question::Kind::certificate || q->kind == Question::Kind::certificate_changed))
    state_->declined = q->kind == Question::Kind::certificate ? q->fingerprint : q->presented;
  // A question that came from the status is not stored anywhere; remembering the declined
  // fingerprint is enough to make it disappear.
  if (!state_->question) return repaint();
  if (state_->question && state_->question->kind == Question::Kind::merge) {
    // Not merging means not joining: the join goes, as does the core's pending step.
    state_->question.reset();
    return join_cancel();
  }
  // Declining a certificate or the recovery words gives up the connect, so its request and
  // password go. Keeping the connection after "disconnect" was asked leaves a pending request
  // alone.
  if (state_->question && state_->question->kind != Question::Kind::disconnect) {
    state_->pending.reset();
    state_->pending_password.reset();
  }
  state_->question.reset();
  offer_join_again();
  repaint();
}

void SyncPage::sync_now() {
  if (!state_ || !begin()) return;
  // Asked for by the user: a certificate declined before is asked about
  // again, and the join of a vault the target holds is offered again.
  state_->declined.reset();
  state_->join_declined = false;
  state_->join_asked = false;
  act<Result<cs::SyncStatusView>>([&](auto done) { return backend_->sync_now(std::move(done)); },
                                  [this](Result<cs::SyncStatusView> r) {
    if (!state_) return;
    // A server that shows another certificate is asked about, as at
    // connecting; a vault to join is offered by the load that follows.
    if (!r) {
      if (r.error().key == "sync.vault_mismatch") state_->error.reset();
      else if (!ask_certificate(r.error())) set_error(error_text(lang(), r.error()));
    } else {
      state_->status = std::move(*r);
      state_->error.reset();
      // The run may have brought other devices' changes.
      if (on_hosts_changed) on_hosts_changed();
    }
    repaint();
    // Loads after success and failure alike, since a failed run can change the status too and the
    // offer to join comes from the load.
    reload();
  });
  repaint();
}

// Without a target there is nothing to disconnect. Any other stored question is replaced.
void SyncPage::ask_disconnect() {
  if (!state_ || state_->target.kind == cs::SyncTargetView::Kind::none) return;
  state_->question = Question{Question::Kind::disconnect, {}, {}, {}};
  repaint();
}

void SyncPage::disconnect() {
  if (!state_ || !begin()) return;
  state_->question.reset();
  act<Result<void>>([&](auto done) { return backend_->disconnect(std::move(done)); }, [this](Result<void> r) {
    if (!state_) return;
    // The form closes whatever the answer; a failure is said on the page.
    state_->form.reset();
    state_->pending.reset();
    state_->pending_password.reset();
    // A successful load touches neither text, so this line is still shown after the reload below.
    if (!r) set_error(error_text(lang(), r.error()));
    else set_message(i18n::tr(lang(), "sync.disconnected"));
    repaint();
    reload();
  });
  repaint();
}

// The index counts the rows as shown, not the entries of the device list. From here on the device
// is held by its id, so a reload that changes the order does not move the rename to another
// device.
void SyncPage::start_rename(int index) {
  const auto* row = device_row(index);
  if (!row) return;
  const auto& d = *row;
  state_->rename = std::make_pair(d.id, d.name);
  if (state_->question && state_->question->kind == Question::Kind::remove) state_->question.reset();
  repaint();
}

void SyncPage::set_rename_text(const QString& name) {
  // Text that did not change is ignored, which keeps a field that writes back what it was given
  // from signalling again.
  if (!state_ || !state_->rename || us(name) == state_->rename->second) return;
  state_->rename->second = us(name);
  emit changed();
}

void SyncPage::save_rename() {
  if (!state_ || !state_->rename) return;
  const std::string name(text::trim(state_->rename->second));
  // The name must have something left after trimming, be valid UTF-8 and have a length of at most
  // 64 as utf8_length counts it. Validity is tested before the length, which is taken only of
  // well-formed text.
  if (name.empty() || !text::is_valid_utf8(name) || text::utf8_length(name) > 64) {
    set_error(i18n::tr(lang(), "devices.rename.invalid"));
    return repaint();
  }
  // Taken only after the name passed, so a refused name does not leave the page busy.
  if (!begin()) return;
  act<Result<void>>([&](auto done) { return backend_->rename(state_->rename->first, name, std::move(done)); },
                    [this](Result<void> r) {
    if (!state_) return;
    if (!r) {
      // A refusal of the name by the core reads the same as one by the check above. The rename
      // stays open after any failure, with the typed text still there to correct.
      set_error(r.error().code == ErrorCode::invalid_input ? i18n::tr(lang(), "devices.rename.invalid")
                                                           : error_text(lang(), r.error()));
    } else {
      state_->rename.reset();
      state_->error.reset();
    }
    repaint();
    reload();
  });
}

// Needs the protection from a load. The stored question is closed so that the page does not ask
// two things at once.
void SyncPage::ask_regenerate() {
  if (!state_ || !state_->protection) return;
  state_->question.reset();
  state_->regenerate_asked = true;
  repaint();
}

void SyncPage::cancel_regenerate() {
  if (!state_) return;
  state_->regenerate_asked = false;
  repaint();
}

// Runs only after ask_regenerate(), so a stray call cannot replace the recovery key without the
// question.
void SyncPage::regenerate() {
  if (!state_ || !state_->regenerate_asked || !begin()) return;
  // The question closes at once; the answer says how it went.
  state_->regenerate_asked = false;
  act<Result<void>>([&](auto done) { return backend_->regenerate_recovery(std::move(done)); }, [this](Result<void> r) {
    if (!state_) return;
    if (!r) {
      set_error(error_text(lang(), r.error()));
      repaint();
      return reload();
    }
    // The new words are to be written down and confirmed where the old ones were.
    show_recovery_words();
  });
  repaint();
}

void SyncPage::open_security() {
  if (on_security) on_security(false);
}

// Takes the same way as open_security(); the flag alone tells the receiver that the recovery words
// are wanted.
void SyncPage::show_recovery_words() {
  if (on_security) on_security(true);
}

// Returns whether a target was waiting for the words. If the page was left, the target is only
// marked and enter() connects it; if the page is still open and idle, it connects at once.
bool SyncPage::recovery_confirmed() {
  if (kept_) {
    kept_->confirmed = true;
    return true;
  }
  // Confirmed while the page still asks: its target goes again now.
  if (!state_ || busy_ || !state_->pending || !state_->question ||
      state_->question->kind != Question::Kind::recovery_first)
    return false;
  state_->question.reset();
  // The target is being connected now, so leaving the page from here on must not put it aside
  // again.
  state_->keep_target = false;
  run_connect();
  return true;
}

// Forgets the target put aside together with its password; the next enter() then starts with an
// empty page.
void SyncPage::drop_kept_target() { kept_.reset(); }

QVariantMap SyncPage::protection_q() const {
  QVariantMap m;
  if (!state_ || !state_->protection) return m;
  const auto l = lang();
  const auto& p = *state_->protection;
  m["recoveryState"] = qs(recovery_state_text(l, p));
  // Showing the words makes sense only while they exist and are not confirmed. A new key can be
  // asked for even when the old one is confirmed, but not while that question is already open.
  m["showRecovery"] = !p.recovery_confirmed && !p.recovery_unavailable;
  m["asking"] = state_->regenerate_asked;
  m["regenerate"] = !state_->regenerate_asked && !p.recovery_unavailable;
  using M = Protection::Mode;
  m["mode"] = qs(i18n::tr(l, p.mode == M::platform   ? "security.vault.mode_platform"
                             : p.mode == M::password ? "security.vault.mode_password"
                                                     : "security.vault.mode_combined"));
  m["passwordButton"] = qs(i18n::tr(l, p.mode == M::platform ? "devices.vault_password.set" : "security.password.change"));
  return m;
}

void SyncPage::unlock() {
  if (on_unlock) on_unlock();
}

QString SyncPage::unlock_label() const {
  const bool first = state_ && state_->locked && !state_->vault_exists;
  return qs(i18n::tr(lang(), first ? "security.password.create" : "dialog.unlock.submit"));
}

void SyncPage::cancel_rename() {
  if (!state_) return;
  state_->rename.reset();
  repaint();
}

QString SyncPage::error_q() const { return state_ && state_->error ? qs(*state_->error) : QString(); }
QString SyncPage::message_q() const { return state_ && state_->message ? qs(*state_->message) : QString(); }

QVariantMap SyncPage::question_q() const {
  QVariantMap m;
  auto q = shown_question();
  if (!q) return m;
  std::string host;
  // The server being connected goes first, as it may differ from the target in use; the target's
  // host serves the questions that come from the engine's status.
  if (state_->pending)
    if (const auto* dav = std::get_if<WebDavRequest>(&*state_->pending)) host = host_of(dav->url);
  if (host.empty() && state_->target.kind == cs::SyncTargetView::Kind::web_dav) host = host_of(state_->target.url);
  const auto l = lang();
  switch (q->kind) {
    case Question::Kind::certificate:
      m["kind"] = QStringLiteral("certificate");
      m["title"] = qs(fill(i18n::tr(l, "sync.certificate.title"), {{"{host}", host}}));
      m["body"] = qs(fill(i18n::tr(l, "sync.certificate.body"), {{"{host}", host}}));
      m["fingerprint"] = qs(fingerprint_lines(q->fingerprint));
      m["confirm"] = qs(i18n::tr(l, "dialog.first_connection.trust"));
      m["confirmId"] = QStringLiteral("sync-trust");
      m["cancel"] = qs(i18n::tr(l, "action.cancel"));
      m["cancelFirst"] = true;
      break;
    case Question::Kind::certificate_changed:
      m["kind"] = QStringLiteral("certificate_changed");
      m["title"] = qs(fill(i18n::tr(l, "sync.certificate_changed.title"), {{"{host}", host}}));
      m["body"] = qs(i18n::tr(l, "sync.certificate_changed.body"));
      m["previousCaption"] = qs(i18n::tr(l, "sync.certificate_changed.previous"));
      m["pinned"] = qs(fingerprint_lines(q->pinned));
      m["nowCaption"] = qs(i18n::tr(l, "dialog.host_key_changed.now"));
      m["presented"] = qs(fingerprint_lines(q->presented));
      m["confirm"] = qs(i18n::tr(l, "sync.certificate_changed.accept"));
      m["confirmId"] = QStringLiteral("sync-accept-certificate");
      m["cancel"] = qs(i18n::tr(l, "dialog.host_key_changed.dont_connect"));
      break;
    case Question::Kind::remove:
      return {};  // drawn in its device's row
    case Question::Kind::merge:
      m["kind"] = QStringLiteral("merge");
      m["title"] = qs(i18n::tr(l, "devices.merge.title"));
      m["body"] = qs(i18n::tr(l, "devices.merge.body"));
      m["confirm"] = qs(i18n::tr(l, "devices.merge.confirm"));
      m["confirmId"] = QStringLiteral("sync-merge");
      m["cancel"] = qs(i18n::tr(l, "action.cancel"));
      m["cancelId"] = QStringLiteral("sync-merge-cancel");
      m["cancelFirst"] = true;
      break;
    case Question::Kind::recovery_first:
      m["kind"] = QStringLiteral("recovery_first");
      m["title"] = qs(i18n::tr(l, "devices.recovery_key.title"));
      m["body"] = qs(i18n::tr(l, "sync.recovery_first"));
      m["confirm"] = qs(i18n::tr(l, "security.recovery.show"));
      m["confirmId"] = QStringLiteral("sync-recovery-first");
      m["cancel"] = qs(i18n::tr(l, "action.cancel"));
      m["cancelFirst"] = true;
      break;
    case Question::Kind::disconnect:
      m["kind"] = QStringLiteral("disconnect");
      m["title"] = qs(i18n::tr(l, "sync.disconnect.title"));
      m["body"] = qs(i18n::tr(l, "sync.disconnect.body"));
      m["confirm"] = qs(i18n::tr(l, "sync.disconnect.confirm"));
      m["confirmId"] = QStringLiteral("sync-disconnect-confirm");
      m["cancel"] = qs(i18n::tr(l, "action.cancel"));
      break;
  }
  return m;
}

QVariantMap SyncPage::target_q() const {
  QVariantMap m;
  // The target is hidden while a join is under way, even if one is set.
  const bool shown = state_ && state_->target.kind != cs::SyncTargetView::Kind::none && !state_->join;
  m["shown"] = shown;
  if (!shown) return m;
  const auto l = lang();
  m["title"] = qs(target_title(l, state_->target));
  m["location"] = qs(target_location(state_->target));
  QVariantList warnings;
  QString line;
  bool removed = false, words = false;
  if (state_->status) {
    line = qs(state_line(l, *state_->status, wall_()));
    for (const auto& w : state_->status->warnings) warnings << qs(warning_text(l, w, state_->devices));
    removed = device_removed(*state_->status);
    const auto& st = state_->status->state;
    words = st.kind == cs::SyncStateView::Kind::needs_action && st.action.kind == cs::SyncActionView::Kind::confirm_recovery;
  }
  // Fills an empty state line once the user declined a certificate. Before that the question
  // itself tells why sync waits; afterwards nothing else on the page would.
  if (line.isEmpty() && state_->status && state_->declined) {
    const auto& st = state_->status->state;
    using A = cs::SyncActionView::Kind;
    if (st.kind == cs::SyncStateView::Kind::needs_action && st.action.kind == A::certificate_changed)
      line = qs(i18n::tr(l, "sync.state.certificate_changed"));
    else if (st.kind == cs::SyncStateView::Kind::needs_action && st.action.kind == A::certificate_untrusted)
      line = qs(i18n::tr(l, "sync.state.certificate_untrusted"));
  }
  m["stateLine"] = line;
  m["warnings"] = warnings;
  // A device that was removed from the vault gets no button to sync.
  m["syncNow"] = !removed;
  // The run waits for the recovery words: the button shows them where they are confirmed.
  m["showWords"] = words;
  m["change"] = !state_->form.has_value();
  return m;
}

// The choice of a target appears only when nothing else takes its place. It waits for the first
// load, because until then it is not known whether a target exists.
bool SyncPage::set_up_shown() const {
  return state_ && state_->loaded && !state_->locked && !state_->join &&
         state_->target.kind == cs::SyncTargetView::Kind::none && !state_->form &&
         !shown_question();
}

QVariantMap SyncPage::form_q() const {
  QVariantMap m;
  // During a join the form is reported as hidden, but its values are still filled in below, so
  // nothing typed is lost.
  m["shown"] = state_ && state_->form.has_value() && !state_->join;
  if (!state_ || !state_->form) return m;
  const auto& in = state_->form->input;
  m["kind"] = int(in.kind);
  m["folderPath"] = qs(in.folder_path);
  m["address"] = qs(in.address);
  m["user"] = qs(in.user);
  m["allowHttp"] = in.allow_http;
  // Follows the address as typed, not the allow_http choice beside it.
  m["httpWarning"] = in.kind == TargetKind::web_dav && http_rule(in.address);
  m["trust"] = in.kind == TargetKind::web_dav && in.presented_fingerprint ? qs(fingerprint_lines(*in.presented_fingerprint))
                                                                           : QString();
  m["cancellable"] = state_->form->cancellable;
  m["disconnect"] = state_->target.kind != cs::SyncTargetView::Kind::none;
  return m;
}

// Gives the rows in the order shown: removed devices left out, this device first, the others in
// their loaded order. From A, B (this one), C (removed) and D come B, A, D, so row 1 is A. The
// pointers lead into the state's device list and end with the next load or with leave().
std::vector<const cs::DeviceSummary*> SyncPage::device_rows() const {
  std::vector<const cs::DeviceSummary*> rows;
  if (!state_) return rows;
  for (const auto& d : state_->devices)
    if (!d.removed) rows.push_back(&d);
  std::stable_partition(rows.begin(), rows.end(), [](const cs::DeviceSummary* d) { return d->this_device; });
  return rows;
}

// Null for an index outside the rows and when the page is closed, so callers need no check of
// their own.
const cs::DeviceSummary* SyncPage::device_row(int index) const {
  const auto rows = device_rows();
  return index >= 0 && std::size_t(index) < rows.size() ? rows[std::size_t(index)] : nullptr;
}

QVariantList SyncPage::devices_q() const {
  QVariantList out;
  if (!state_) return out;
  // Read once, so that all rows are measured against the same moment.
  const auto now = wall_();
  for (const auto* row : device_rows()) {
    const auto& d = *row;
    QVariantMap m;
    m["id"] = qs(d.id);
    m["name"] = qs(display_safe(d.name));
    m["meta"] = qs(device_meta(lang(), d));
    m["time"] = qs(device_time(lang(), d, state_->status ? &*state_->status : nullptr, now));
    m["title"] = d.this_device ? qs(i18n::tr(lang(), "common.this_computer")) : qs(display_safe(d.name));
    m["thisDevice"] = d.this_device;
    m["renaming"] = state_->rename && state_->rename->first == d.id;
    m["asking"] = state_->question && state_->question->kind == Question::Kind::remove && state_->question->device_id == d.id;
    out << m;
  }
  return out;
}

// With a target the list is always shown. Without one it takes more than one device not removed:
// this device beside a removed one counts as 1 and stays hidden.
bool SyncPage::devices_shown() const {
  if (!state_) return false;
  if (state_->target.kind != cs::SyncTargetView::Kind::none) return true;
  int live = 0;
  for (const auto& d : state_->devices) live += d.removed ? 0 : 1;
  return live > 1;
}

void SyncPage::toggle_add_device_help() {
  if (!state_) return;
  state_->add_device_help = !state_->add_device_help;
  repaint();
}

QString SyncPage::rename_text() const { return state_ && state_->rename ? qs(state_->rename->second) : QString(); }

const std::optional<ConnectRequest>& SyncPage::pending_connect() const {
  // The function returns a reference, so a closed page needs an empty value that lives on. A
  // reference into the state is good only until leave().
  static const std::optional<ConnectRequest> none;
  return state_ ? state_->pending : none;
}

}  // namespace korvane::desktop::workspace::sync
