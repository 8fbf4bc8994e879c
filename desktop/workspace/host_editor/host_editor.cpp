#include "desktop/workspace/host_editor/host_editor.h"

#include <algorithm>

#include "common/display_safe.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "desktop/workspace/host_editor/view_rows.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

// A failed save in the error's own words: its message, else its title.
std::string failure_text(i18n::Language l, const CodedError& e) {
  auto d = localized::describe(l == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish, e);
  return d.message.empty() ? d.title : d.message;
}

}  // namespace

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
            auto built = build_host(draft_, saved_);
            if (!built) return std::nullopt;
            return std::move(built->host);
          },
          [this] { emit changed(); }) {
  draft_ = draft_from(saved_);
  if (draft_.route.kind == RouteChoice::proxy) route_.set_proxy_text(draft_.route.command);
  preview_.start();
}

void HostEditorModel::attach(WindowParts<Navigation, WaitLayer> window) {
  nav_ = &window.get<Navigation>();
  wait_layer_ = &window.get<WaitLayer>();
  DraftEditor slot;
  slot.save = [this, alive = std::weak_ptr<bool>(alive_)](Workspace&, Continuation) {
    if (alive.lock()) save(0);
  };
  nav_->host_editor() = std::move(slot);
  sync_slot();
}

void HostEditorModel::sync_slot() {
  if (!nav_ || !nav_->host_editor()) return;
  nav_->host_editor()->changed = changed_since_open();
  nav_->host_editor()->busy = busy_;
}

void HostEditorModel::test_ended() {
  if (message_key_ == "host_edit.testing" || message_key_ == "host_edit.test_busy") message_key_.reset();
  emit changed();
}

void HostEditorModel::set_vault_keys(std::vector<VaultKey> keys) {
  vault_keys_ = std::move(keys);
  emit changed();
}

void HostEditorModel::choose_key_mode(int mode) {
  search_.clear();
  edit([&] { set_key_mode(draft_.keys, mode); });
}

void HostEditorModel::toggle_key(const QString& id) {
  const auto key = RecordId::parse(id.toStdString());
  if (!key) return;
  search_.clear();
  edit([&] { host_editor::toggle_key(draft_.keys, *key); });
}

QVariantList HostEditorModel::key_options_q() const { return key_option_rows(lang_, draft_.keys, vault_keys_, search_); }

void HostEditorModel::set_hosts(std::vector<HostListEntry> hosts) {
  route_.set_hosts(std::move(hosts));
  emit changed();
}
void HostEditorModel::set_groups(std::vector<GroupChoice> groups, std::optional<GroupChoice> ungrouped) {
  groups_ = std::move(groups);
  ungrouped_ = std::move(ungrouped);
  after_edit();
}
void HostEditorModel::set_vault_tags(std::vector<VaultTag> tags) {
  vault_tags_ = std::move(tags);
  emit changed();
}

void HostEditorModel::after_edit() {
  forget_mode_.reset();  // the question was about the draft as it stood
  sync_slot();
  preview_.restart();
  emit changed();
}

std::optional<Inherited> HostEditorModel::inherited_auth() const {
  if (!draft_.group) return ungrouped_ ? ungrouped_->auth : std::nullopt;
  for (const auto& g : groups_)
    if (g.id == *draft_.group) return g.auth;
  return std::nullopt;
}

std::optional<std::string> HostEditorModel::inherited_route() const {
  if (!draft_.group) return ungrouped_ ? ungrouped_->route : std::nullopt;
  for (const auto& g : groups_)
    if (g.id == *draft_.group) return g.route;
  return std::nullopt;
}

void HostEditorModel::toggle_chooser(const QString& which) {
  const auto w = which.toStdString();
  open_chooser_ = open_chooser_ == w ? "" : w;
  search_.clear();
  emit changed();
}

void HostEditorModel::choose_auth(int index) {
  auto opts = auth_options(lang_, saved_ ? saved_->params.auth_order : std::nullopt);
  if (index < 0 || std::size_t(index) >= opts.size()) return;
  draft_.auth = opts[std::size_t(index)].value;
  if (draft_.auth.kind != AuthChoice::key) open_chooser_.clear();
  after_edit();
}

void HostEditorModel::set_forward_key(bool on) { edit([&] { draft_.forward = on ? Forward::on : Forward::off; }); }

void HostEditorModel::choose_route(int position) {
  auto choice = route_.pick(route_context(), position);
  if (!choice) return;
  draft_.route = std::move(*choice);
  open_chooser_.clear();
  after_edit();
}

void HostEditorModel::choose_proxy() {
  draft_.route = route_.typed_proxy();
  open_chooser_.clear();
  after_edit();
}

void HostEditorModel::set_proxy(const QString& v) {
  route_.set_proxy_text(v.toStdString());
  if (draft_.route.kind == RouteChoice::proxy) edit([&] { draft_.route.command = route_.proxy_text(); });
  else emit changed();
}

void HostEditorModel::set_search(const QString& v) {
  search_ = v.toStdString();
  emit changed();
}

void HostEditorModel::set_tag_input(const QString& v) {
  tag_input_ = v.toStdString();
  emit changed();
}

void HostEditorModel::pick_group(const QString& id) {
  if (id.isEmpty()) draft_.group.reset();
  else if (auto r = RecordId::parse(id.toStdString())) draft_.group = *r;
  open_chooser_.clear();
  after_edit();
}

void HostEditorModel::add_tag() {
  switch (host_editor::add_tag(draft_.tags, vault_tags_, tag_input_)) {
    case TagOutcome::invalid: message_key_ = "host_edit.tag_invalid"; break;
    case TagOutcome::limit: message_key_ = "host_edit.tag_limit"; break;
    default:
      tag_input_.clear();
      message_key_.reset();
      message_text_.reset();
  }
  after_edit();
}

void HostEditorModel::remove_pending_tag(int index) {
  if (index < 0 || std::size_t(index) >= draft_.tags.pending.size()) return;
  edit([&] { draft_.tags.pending.erase(draft_.tags.pending.begin() + index); });
}

void HostEditorModel::toggle_vault_tag(const QString& id) {
  auto r = RecordId::parse(id.toStdString());
  if (!r) return;
  if (!toggle_tag(draft_.tags, *r)) message_key_ = "host_edit.tag_limit";
  after_edit();
}

void HostEditorModel::set_start_mode(int mode) {
  edit([&] {
    draft_.start_mode = mode < 0 ? std::nullopt : std::optional(vault::records::SessionAttach(std::min(mode, 2)));
  });
}

void HostEditorModel::save(int mode) {
  if (busy_) return;
  auto built = build_host(draft_, saved_);
  if (!built) {
    error_field_ = built.error();
    message_key_ = built.error() == FieldError::user ? "host_edit.invalid_user" : "host_edit.invalid";
    emit changed();
    return;
  }
  error_field_ = FieldError::none;
  message_key_.reset();
  message_text_.reset();
  if (mode == 2) {
    message_key_ = connect_.test(built->host) ? "host_edit.testing" : "host_edit.test_busy";
    emit changed();
    return;
  }
  run_save(mode, false);
}

void HostEditorModel::confirm_forget_password(bool yes) {
  const auto mode = std::exchange(forget_mode_, std::nullopt);
  message_key_.reset();
  message_text_.reset();
  if (!yes || !mode || busy_) {
    emit changed();
    return;
  }
  run_save(*mode, true);
}

void HostEditorModel::run_save(int mode, bool forget_password) {
  auto built = build_host(draft_, saved_);
  if (!built) return;
  forget_mode_.reset();
  busy_ = true;
  if (nav_) wait_layer_->begin_wait();
  sync_slot();
  emit changed();
  auto host = built->host;
  auto done = [this, mode, host, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
                  if (!alive.lock()) return;
                  busy_ = false;
                  finish_wait();
                  if (!r && r.error().key == "vault.lock_taken") {
                    // Another copy holds the vault: the change waits in this
                    // window's vault, and the vault notice offers the retry.
                    message_key_ = "vault.lock.not_saved";
                    saved_ = host;
                    sync_slot();
                    emit changed();
                    return;
                  }
                  if (!r && r.error().code == ErrorCode::password_target_changed && saved_) {
                    // The password was saved for the old address or route: asked here
                    // whether to save without it (the next sign-in asks for it again).
                    forget_mode_ = mode;
                    message_key_.reset();
                    message_text_.reset();
                    sync_slot();
                    emit changed();
                    return;
                  }
                  if (!r) {
                    // A host changed elsewhere has its own words; any other refusal
                    // is told in its own (a field's refusal also marks the field).
                    if (r.error().code == ErrorCode::already_exists) {
                      message_key_ = "host_edit.changed_elsewhere";
                    } else {
                      message_key_.reset();
                      message_text_ = failure_text(lang_, r.error());
                    }
                    if (r.error().code == ErrorCode::invalid_input) error_field_ = FieldError::address;
                    sync_slot();
                    emit changed();
                    return;
                  }
                  saved_ = host;
                  draft_ = draft_from(saved_);
                  sync_slot();
                  if (mode == 1) connect_.connect(host);
                  emit saved_host(mode);
                  emit changed();
                };
  if (forget_password)
    backend_.save_forgetting_password(std::move(built->host), saved_, std::move(built->tag_names), std::move(done));
  else
    backend_.save(std::move(built->host), saved_, std::move(built->tag_names), std::move(done));
}

void HostEditorModel::ask_delete() {
  if (!saved_) return;
  delete_confirm_ = true;
  emit changed();
}

void HostEditorModel::confirm_delete(bool yes) {
  delete_confirm_ = false;
  if (!yes || !saved_) {
    emit changed();
    return;
  }
  busy_ = true;
  if (nav_) wait_layer_->begin_wait();
  emit changed();
  backend_.remove(saved_->id, [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    busy_ = false;
    finish_wait();
    if (!r) {
      // A host already gone has its own words; any other refusal its own.
      if (r.error().code == ErrorCode::not_found || r.error().code == ErrorCode::already_exists) {
        message_key_ = "host_edit.changed_elsewhere";
      } else {
        message_key_.reset();
        message_text_ = failure_text(lang_, r.error());
      }
      emit changed();
      return;
    }
    if (nav_) nav_->host_editor().reset();
    emit closed();
  });
}

void HostEditorModel::cancel_edit() {
  // Back where the editor was opened from (the hosts, or the tab of Edit host).
  forget_mode_.reset();
  if (nav_ && !busy_) nav_->close_host_editor();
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
  return q(sign_in_summary(lang_, draft_.auth, inherited_auth(), draft_.keys, vault_keys_));
}

QVariantList HostEditorModel::auth_options_q() const {
  QVariantList out;
  for (const auto& o : auth_options(lang_, saved_ ? saved_->params.auth_order : std::nullopt))
    out.push_back(row({{"id", q(o.id)}, {"label", q(o.label)}, {"selected", o.value == draft_.auth}}));
  return out;
}

bool HostEditorModel::key_file_shown() const {
  return draft_.auth.kind == AuthChoice::key ||
         (draft_.auth.kind == AuthChoice::custom &&
          std::find(draft_.auth.order.begin(), draft_.auth.order.end(), AuthMethod::public_key) !=
              draft_.auth.order.end());
}

RouteChooser::Context HostEditorModel::route_context() const { return {lang_, saved_, inherited_route(), search_}; }

QString HostEditorModel::route_text_q() const { return route_.text(route_context(), draft_.route); }
QVariantList HostEditorModel::route_options_q() const { return route_.option_rows(route_context(), draft_.route); }
bool HostEditorModel::route_search_shown() const { return route_.search_shown(route_context()); }
bool HostEditorModel::route_no_matches() const { return route_.no_matches(route_context()); }

QString HostEditorModel::group_text_q() const {
  if (!draft_.group) return q(i18n::tr(lang_, "host_edit.group_none"));
  for (const auto& g : groups_)
    if (g.id == *draft_.group) return q(display_safe(g.name));
  return q(draft_.group->to_string());
}

QVariantList HostEditorModel::group_options_q() const {
  QVariantList out;
  out.push_back(row({{"id", QString("host-group-None")}, {"value", QString()},
                     {"label", q(i18n::tr(lang_, "host_edit.group_none"))}, {"selected", !draft_.group}}));
  std::string query(trim_blanks(search_));
  std::transform(query.begin(), query.end(), query.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const auto& g : groups_) {
    std::string name = g.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!query.empty() && name.find(query) == std::string::npos) continue;
    out.push_back(row({{"id", q("host-group-" + g.id.to_string())}, {"value", q(g.id.to_string())},
                       {"label", q(display_safe(g.name))}, {"selected", draft_.group == g.id}}));
  }
  return out;
}

QStringList HostEditorModel::pending_tags_q() const {
  QStringList out;
  for (const auto& p : draft_.tags.pending) out << q(display_safe(p));
  return out;
}

QVariantList HostEditorModel::tag_chips_q() const {
  QVariantList out;
  for (const auto& t : vault_tags_) {
    bool on = std::find(draft_.tags.chosen.begin(), draft_.tags.chosen.end(), t.id) != draft_.tags.chosen.end();
    out.push_back(row({{"id", q(t.id.to_string())}, {"label", q(display_safe(t.name))}, {"selected", on}}));
  }
  return out;
}

int HostEditorModel::start_mode_q() const { return draft_.start_mode ? int(*draft_.start_mode) : -1; }

QVariantList HostEditorModel::summary_q() const {
  QVariantList out;
  for (const auto& s : summary_lines(lang_, preview_.current(), trim_blanks(draft_.address).empty()))
    out.push_back(row({{"id", q(s.id)}, {"text", q(s.text)}, {"target", q(s.target)}, {"after", q(s.after)},
                       {"number", s.number}}));
  return out;
}

QString HostEditorModel::message_q() const {
  if (message_key_) return q(i18n::tr(lang_, *message_key_));
  return message_text_ ? q(*message_text_) : QString();
}

void HostEditorModel::finish_wait() {
  if (!nav_) return;
  // The wait layer's delay starts afresh for the next wait, however long this one was.
  wait_layer_->end_wait();
  wait_layer_->settle_wait();
}

QString HostEditorModel::error_field_q() const {
  switch (error_field_) {
    case FieldError::none: return {};
    case FieldError::address: return "host-address";
    case FieldError::user: return "host-user";
    case FieldError::port: return "host-port";
  }
  return {};
}

}  // namespace korvane::desktop::workspace::host_editor
