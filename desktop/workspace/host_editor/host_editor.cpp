/*
 * Ties the draft, the sections and the status to the view, and runs save, test and delete. Methods
 * such as choose_route change draft_ and call after_edit, which refreshes the navigation's slot
 * and restarts the preview. A save goes through run_save, whose answer either makes the stored
 * host the new saved_ and rebuilds the draft, or leaves a message or a question in status_;
 * answering the question can call run_save again. Callbacks that may come late hold a weak pointer
 * to alive_ and do nothing once it has expired.
 */
#include "desktop/workspace/host_editor/host_editor.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/host_editor/view_rows.h"

namespace korvane::desktop::workspace::host_editor {
HostEditorModel::HostEditorModel(i18n::Language l, Backend& backend, ConnectPort& connector,
                                 std::optional<vault::records::Host> saved, QObject* parent)
    : QObject(parent),
      lang_(l),
      backend_(backend),
      connect_(connector),
      saved_(std::move(saved)),
      preview_(
          backend_,
          [this]() -> std::optional<vault::records::Host> {
            // Built from the draft and saved host as they stand at each call. While a field is
            // refused there is no host, and so no preview.
            auto built = build_host(draft_, saved_);
            if (!built) return std::nullopt;
            return std::move(built->host);
          },
          [this] { emit changed(); }) {
  // The draft must be filled before preview_.start(), which asks for the host through the lambda
  // above.
  draft_ = draft_from(saved_);
  // The route section keeps its own copy of the command text, so a saved proxy has to be handed to
  // it too.
  if (draft_.route.kind == RouteChoice::proxy) route_.set_proxy_text(draft_.route.command);
  preview_.start();
}

// Until this runs, nav_, actions_ and modal_ are null, and the methods that use them check for
// that.
void HostEditorModel::attach(WindowParts<Navigation, ModalSlot, CoreActions> window) {
  nav_ = &window.get<Navigation>();
  actions_ = &window.get<CoreActions>();
  modal_ = &window.get<ModalSlot>();
  DraftEditor slot;
  // Mode 0 saves without connecting or testing. The slot belongs to the navigation, so its
  // callback must not count on the model still being there.
  slot.save = [this, alive = std::weak_ptr<bool>(alive_)](Workspace&, Continuation) {
    if (alive.lock()) save(0);
  };
  nav_->host_editor() = std::move(slot);
  sync_slot();
}

void HostEditorModel::sync_slot() {
  // The slot is empty again after a delete, so there may be nothing to tell even with a window
  // attached.
  if (!nav_ || !nav_->host_editor()) return;
  nav_->host_editor()->changed = changed_since_open();
  nav_->host_editor()->busy = status_.busy;
}

// Removes only the two messages a test leaves, so another message shown since then survives the
// test's end.
void HostEditorModel::test_ended() {
  const auto& key = status_.message_key;
  if (key == "host_edit.testing" || key == "host_edit.test_busy") status_.message_key.reset();
  emit changed();
}

void HostEditorModel::set_vault_keys(std::vector<VaultKey> keys) {
  keys_.set_vault_keys(std::move(keys));
  emit changed();
}

void HostEditorModel::choose_key_mode(int mode) {
  chooser_.search.clear();
  edit([&] { set_key_mode(draft_.keys, mode); });
}

void HostEditorModel::toggle_key(const QString& id) {
  const auto key = RecordId::parse(id.toStdString());
  // An id that does not parse is ignored without counting as an edit.
  if (!key) return;
  chooser_.search.clear();
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  edit([&] { host_editor::toggle_key(draft_.keys, *key); });
}

QVariantList HostEditorModel::key_options_q() const { return keys_.option_rows(lang_, draft_.keys, chooser_.search); }

void HostEditorModel::set_hosts(std::vector<HostListEntry> hosts) {
  route_.set_hosts(std::move(hosts));
  emit changed();
}
// Unlike set_hosts, this goes through after_edit, because the groups decide what the host
// inherits; it therefore restarts the preview and closes an open password question.
void HostEditorModel::set_groups(std::vector<GroupChoice> groups, std::optional<GroupChoice> ungrouped) {
  groups_.set(std::move(groups), std::move(ungrouped));
  after_edit();
}
void HostEditorModel::set_vault_tags(std::vector<VaultTag> tags) {
  tags_.set_vault_tags(std::move(tags));
  emit changed();
}

void HostEditorModel::after_edit() {
  status_.forget_mode.reset();  // the question was about the draft as it stood
  sync_slot();
  // Drops the shown preview before changed goes out, so the view does not redraw a summary of the
  // old draft.
  preview_.restart();
  emit changed();
}

void HostEditorModel::toggle_chooser(const QString& which) {
  chooser_.toggle(which.toStdString());
  emit changed();
}

void HostEditorModel::choose_auth(int index) {
  // The index counts in the list auth_options_q shows, so both must build it from the same saved
  // order.
  auto opts = auth_options(lang_, saved_ ? saved_->params.auth_order : std::nullopt);
  if (index < 0 || std::size_t(index) >= opts.size()) return;
  draft_.auth = opts[std::size_t(index)].value;
  // Choosing the key method leaves the chooser open, so a key can be picked next.
  if (draft_.auth.kind != AuthChoice::key) chooser_.open.clear();
  after_edit();
}

void HostEditorModel::set_forward_key(bool on) { edit([&] { draft_.forward = on ? Forward::on : Forward::off; }); }

void HostEditorModel::choose_route(int position) {
  // Read against the same context route_options_q uses, search text included, so the position
  // means the row shown.
  auto choice = route_.pick(route_context(), position);
  if (!choice) return;
  draft_.route = std::move(*choice);
  chooser_.open.clear();
  after_edit();
}

void HostEditorModel::choose_proxy() {
  draft_.route = route_.typed_proxy();
  chooser_.open.clear();
  after_edit();
}

void HostEditorModel::set_proxy(const QString& v) {
  route_.set_proxy_text(v.toStdString());
  // The typed command reaches the draft only while the proxy route is chosen. Otherwise the text
  // is just kept in route_ and the view redrawn.
  if (draft_.route.kind == RouteChoice::proxy) edit([&] { draft_.route.command = route_.proxy_text(); });
  else emit changed();
}

void HostEditorModel::set_search(const QString& v) {
  // The search is not part of the draft, so the preview and the unsaved state are left alone.
  chooser_.search = v.toStdString();
  emit changed();
}

void HostEditorModel::set_tag_input(const QString& v) {
  tags_.set_input(v.toStdString());
  emit changed();
}

void HostEditorModel::pick_group(const QString& id) {
  // The "None" row carries an empty id. One that does not parse leaves the group as it was.
  if (id.isEmpty()) draft_.group.reset();
  else if (auto r = RecordId::parse(id.toStdString())) draft_.group = *r;
  chooser_.open.clear();
  after_edit();
}

void HostEditorModel::add_tag() {
  switch (tags_.add(draft_.tags)) {
    case TagOutcome::invalid: status_.message_key = "host_edit.tag_invalid"; break;
    case TagOutcome::limit: status_.message_key = "host_edit.tag_limit"; break;
    // Any outcome but the two refusals also clears an older message.
    default: status_.clear_message();
  }
  after_edit();
}

void HostEditorModel::remove_pending_tag(int index) {
  // With two pending tags, 0 and 1 are taken and 2 is ignored.
  if (index < 0 || std::size_t(index) >= draft_.tags.pending.size()) return;
  edit([&] { draft_.tags.pending.erase(draft_.tags.pending.begin() + index); });
}

void HostEditorModel::toggle_vault_tag(const QString& id) {
  auto r = RecordId::parse(id.toStdString());
  if (!r) return;
  // False means the tag was refused at the limit.
  if (!toggle_tag(draft_.tags, *r)) status_.message_key = "host_edit.tag_limit";
  after_edit();
}

void HostEditorModel::set_start_mode(int mode) {
  edit([&] {
    // Negative means inherit, matching the -1 of start_mode_q. Higher values are capped: 1 stays
    // 1, 7 becomes 2.
    draft_.start_mode = mode < 0 ? std::nullopt : std::optional(vault::records::SessionAttach(std::min(mode, 2)));
  });
}

void HostEditorModel::save(int mode) {
  if (status_.busy) return;
  auto built = build_host(draft_, saved_);
  if (!built) {
    status_.error_field = built.error();
    // User has its own message; address and port share one, and the marked field tells them apart.
    status_.message_key = built.error() == FieldError::user ? "host_edit.invalid_user" : "host_edit.invalid";
    emit changed();
    return;
  }
  status_.error_field = FieldError::none;
  status_.clear_message();
  // Mode 2 tests the host built from the draft and stores nothing. Modes 0 and 1 go on to
  // run_save, and 1 connects afterwards.
  if (mode == 2) {
    status_.message_key = connect_.test(built->host) ? "host_edit.testing" : "host_edit.test_busy";
    emit changed();
    return;
  }
  run_save(mode, false);
}

void HostEditorModel::confirm_forget_password(bool yes) {
  // Taking the mode out closes the question whatever the answer, so a second answer finds nothing
  // to run.
  const auto mode = std::exchange(status_.forget_mode, std::nullopt);
  status_.clear_message();
  if (!yes || !mode || status_.busy) {
    emit changed();
    return;
  }
  run_save(*mode, true);
}

void HostEditorModel::answer_changed_elsewhere(int answer) {
  auto asked = std::exchange(status_.changed_elsewhere, std::nullopt);
  status_.clear_message();
  if (!asked || status_.busy) {
    emit changed();
    return;
  }
  // Needs a current host. If it was deleted meanwhile, answer 1 falls through to the message at
  // the end and the draft stays.
  if (answer == 1 && asked->current) {
    // The editor starts over from the host as it is now.
    saved_ = std::move(asked->current);
    draft_ = draft_from(saved_);
    // Empties the proxy text when the reloaded route is not a proxy, so the old draft's command
    // does not linger.
    route_.set_proxy_text(draft_.route.kind == RouteChoice::proxy ? draft_.route.command : std::string());
    status_.error_field = FieldError::none;
    after_edit();
    return;
  }
  if (answer == 2) {
    // The draft over the host as it is now: what the editor does not show
    // (its notes, say) stays as the other change left it.
    saved_ = std::move(asked->current);
    // Repeats the refused save's mode, so a save that was to connect still does. For a host
    // deleted meanwhile saved_ is now empty, and the draft is built as a new host.
    run_save(asked->mode, false);
    return;
  }
  status_.message_key = "host_edit.changed_elsewhere";
  emit changed();
}

void HostEditorModel::run_save(int mode, bool forget_password) {
  auto built = build_host(draft_, saved_);
  if (!built) return;
  status_.forget_mode.reset();
  status_.changed_elsewhere.reset();
  status_.busy = true;
  if (actions_) actions_->begin_action();
  sync_slot();
  emit changed();
  // Copied because start moves built->host away, while the answer may still need it.
  auto host = built->host;
  auto done = [this, mode, host, alive = std::weak_ptr<bool>(alive_)](Result<SaveOutcome> r) {
                  if (!alive.lock()) return;
                  // Cleared ahead of all the branches, and each then calls sync_slot so the
                  // navigation sees the save has ended.
                  status_.busy = false;
                  if (!r && r.error().key == "vault.lock_taken") {
                    // Another copy holds the vault: the change waits in this
                    // window's vault, and the vault notice offers the retry.
                    status_.message_key = "vault.lock.not_saved";
                    saved_ = host;
                    sync_slot();
                    emit changed();
                    return;
                  }
                  // Asked only over a saved host; for a new one this error is shown like any other
                  // refusal.
                  if (!r && r.error().code == ErrorCode::password_target_changed && saved_) {
                    // The password was saved for the old address or route: asked here
                    // whether to save without it (the next sign-in asks for it again).
                    status_.forget_mode = mode;
                    status_.clear_message();
                    sync_slot();
                    emit changed();
                    return;
                  }
                  if (!r) {
                    // A host changed elsewhere has its own words; any other refusal
                    // is told in its own (a field's refusal also marks the field).
                    if (r.error().code == ErrorCode::already_exists) {
                      status_.message_key = "host_edit.changed_elsewhere";
                    } else {
                      status_.show_failure(lang_, r.error());
                    }
                    if (r.error().code == ErrorCode::invalid_input) status_.error_field = FieldError::address;
                    sync_slot();
                    emit changed();
                    return;
                  }
                  // No error, yet nothing written: the stored host was not the one this save
                  // expected.
                  if (!r->applied) {
                    // Not overwritten: asked here what to do with the draft.
                    status_.changed_elsewhere = EditorStatus::ChangedElsewhere{mode, std::move(r->current)};
                    status_.clear_message();
                    sync_slot();
                    emit changed();
                    return;
                  }
                  // The host as stored (typed tags have their ids now): the next save expects it.
                  saved_ = r->current ? std::move(r->current) : std::optional(host);
                  // Rebuilt from the stored host, so nothing counts as unsaved: pending names give
                  // way to tag ids, and a "~/" key file shows its full path.
                  draft_ = draft_from(saved_);
                  sync_slot();
                  // Only now, so the connection uses the host as stored and never one whose save
                  // was refused.
                  if (mode == 1) connect_.connect(*saved_);
                  emit saved_host(mode);
                  emit changed();
                };
  // Passes saved_ as the state the save expects to replace; with none, the host is new.
  auto start = [this, &built, forget_password](auto answer) {
    if (forget_password)
      backend_.save_forgetting_password(std::move(built->host), saved_, std::move(built->tag_names), std::move(answer));
    else
      backend_.save(std::move(built->host), saved_, std::move(built->tag_names), std::move(answer));
  };
  through_window<Result<SaveOutcome>>(std::move(start), std::move(done));
}

void HostEditorModel::ask_delete() {
  if (!saved_) return;
  // The window's question, over the editor, which stays open behind it. (A
  // question it replaces answers first.)
  if (modal_) {
    ModalDialog d;
    d.kind = DialogKind::Ordinary;
    d.title = delete_title().toStdString();
    d.body = i18n::tr(lang_, "dialog.delete_host.body");
    d.confirm_key = "action.delete";
    auto alive = std::weak_ptr<bool>(alive_);
    d.on_confirm = [this, alive](Workspace&) {
      if (alive.lock()) confirm_delete(true);
    };
    d.on_cancel = [this, alive] {
      // The flag is checked so that a cancel coming after the question was answered does nothing.
      if (alive.lock() && status_.delete_confirm) confirm_delete(false);
    };
    modal_->raise_dialog(std::move(d));
  }
  // Set after raise_dialog on purpose: a delete question being replaced answers first, and its
  // cancel would otherwise clear the flag of the new one.
  status_.delete_confirm = true;
  emit changed();
}

void HostEditorModel::confirm_delete(bool yes) {
  status_.delete_confirm = false;
  if (!yes || !saved_) {
    emit changed();
    return;
  }
  status_.busy = true;
  if (actions_) actions_->begin_action();
  emit changed();
  // Sends the host as last known beside its id, so a host changed elsewhere can be refused instead
  // of removed.
  auto start = [this](auto answer) { backend_.remove(saved_->id, *saved_, std::move(answer)); };
  through_window<Result<void>>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    status_.busy = false;
    if (!r) {
      // A host already gone has its own words; any other refusal its own.
      if (r.error().code == ErrorCode::not_found || r.error().code == ErrorCode::already_exists) {
        status_.message_key = "host_edit.changed_elsewhere";
      } else {
        status_.show_failure(lang_, r.error());
      }
      emit changed();
      return;
    }
    // The slot is emptied before closed goes out, so the navigation no longer holds a draft for a
    // host that is gone.
    if (nav_) nav_->host_editor().reset();
    emit closed();
  });
}

void HostEditorModel::cancel_edit() {
  // Back where the editor was opened from (the hosts, or the tab of Edit host).
  status_.forget_mode.reset();
  status_.changed_elsewhere.reset();
  // The questions are dropped even during a save or delete, but the editor then stays open until
  // it has ended.
  if (nav_ && !status_.busy) nav_->close_host_editor();
}

QString HostEditorModel::delete_title() const {
  if (!saved_) return {};
  return q(i18n::tr_filled(lang_, "dialog.delete_host.title", "{host}", display_safe(saved_->name)));
}

QString HostEditorModel::tr(const QString& key) const { return q(i18n::tr(lang_, key.toStdString())); }

QString HostEditorModel::title() const {
  if (!saved_) return q(i18n::tr(lang_, "host_edit.title_new"));
  return q(i18n::tr_filled(lang_, "host_edit.title_edit", "{host}", display_safe(saved_->name)));
}

QString HostEditorModel::sign_in_summary_q() const {
  // Inheritance follows the draft's group, not the saved one, so picking another group changes the
  // sentence before any save.
  return q(sign_in_summary(lang_, draft_.auth, groups_.inherited_auth(draft_.group), draft_.keys, keys_.keys()));
}

QVariantList HostEditorModel::auth_options_q() const {
  QVariantList out;
  for (const auto& o : auth_options(lang_, saved_ ? saved_->params.auth_order : std::nullopt))
    out.push_back(row({{"id", q(o.id)}, {"label", q(o.label)}, {"selected", o.value == draft_.auth}}));
  return out;
}

// Shown for the key method, or for a custom order that includes public_key. A host that merely
// inherits its sign-in does not show the field, whatever its group uses.
bool HostEditorModel::key_file_shown() const {
  return draft_.auth.kind == AuthChoice::key ||
         (draft_.auth.kind == AuthChoice::custom &&
          std::find(draft_.auth.order.begin(), draft_.auth.order.end(), AuthMethod::public_key) !=
              draft_.auth.order.end());
}

// Made anew for each call, so the route rows follow the draft's group and the search as they are
// now.
RouteChooser::Context HostEditorModel::route_context() const {
  return {lang_, saved_, groups_.inherited_route(draft_.group), chooser_.search};
}

QString HostEditorModel::route_text_q() const { return route_.text(route_context(), draft_.route); }
QVariantList HostEditorModel::route_options_q() const { return route_.option_rows(route_context(), draft_.route); }
bool HostEditorModel::route_search_shown() const { return route_.search_shown(route_context()); }
bool HostEditorModel::route_no_matches() const { return route_.no_matches(route_context()); }

int HostEditorModel::start_mode_q() const { return draft_.start_mode ? int(*draft_.start_mode) : -1; }

QVariantList HostEditorModel::summary_q() const {
  QVariantList out;
  // An address of blanks alone counts as empty for the summary, too.
  for (const auto& s : summary_lines(lang_, preview_.current(), trim_blanks(draft_.address).empty()))
    out.push_back(row({{"id", q(s.id)}, {"text", q(s.text)}, {"target", q(s.target)}, {"after", q(s.after)},
                       {"number", s.number}}));
  return out;
}

// R has to be named by the caller, since it cannot be deduced from the lambdas. Before attach
// there are no window actions and start runs directly; done is then wrapped in a std::function, so
// its captures must be copyable.
template <class R, class Start, class Done>
void HostEditorModel::through_window(Start start, Done done) {
  if (!actions_) return std::move(start)(std::function<void(R)>(std::move(done)));
  actions_->spawn_in_window<R>(std::move(start), std::move(done));
}

}  // namespace korvane::desktop::workspace::host_editor
