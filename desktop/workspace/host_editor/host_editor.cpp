#include "desktop/workspace/host_editor/host_editor.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/display_safe.h"
#include "core/core_texts.h"
#include "core/hostbook/entry_fields.h"
#include "core/localized.h"
#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

constexpr int kDebounceMs = 160;

std::string fill(i18n::Language l, std::string_view key, std::string_view token, std::string_view value) {
  auto s = i18n::tr(l, key);
  i18n::replace_all(s, token, value);
  return s;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

QVariantMap row(std::initializer_list<std::pair<const char*, QVariant>> kv) {
  QVariantMap m;
  for (const auto& [k, v] : kv) m.insert(QString::fromLatin1(k), v);
  return m;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// A failed save in the error's own words: its message, else its title.
std::string failure_text(i18n::Language l, const CodedError& e) {
  auto d = localized::describe(l == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish, e);
  return d.message.empty() ? d.title : d.message;
}

}  // namespace

std::vector<SummaryLine> summary_lines(i18n::Language l, const std::optional<ConnectionPreview>& p,
                                       bool address_empty) {
  std::vector<SummaryLine> out;
  if (!p) {
    out.push_back({"summary-empty",
                   i18n::tr(l, address_empty ? "host_edit.summary.no_preview" : "host_edit.summary.incomplete")});
    return out;
  }
  const bool ready = p->ready_primary || p->ready_secondary;
  if (p->user_known && ready) {
    const std::size_t steps = p->jump_hosts.size() + 1;
    for (std::size_t i = 0; i < steps; ++i) {
      auto sentence = i18n::tr(l, i == 0 ? "host_edit.summary.direct" : "host_edit.summary.step_from_there");
      SummaryLine s{"summary-step" + std::to_string(i), sentence, i < p->jump_hosts.size() ? p->jump_hosts[i] : p->target,
                    "", int(i + 1)};
      if (auto at = sentence.find("{target}"); at != std::string::npos) {
        s.text = std::string(trimmed(sentence.substr(0, at)));
        s.after = std::string(trimmed(sentence.substr(at + 8)));
      }
      s.target = display_safe(s.target);
      out.push_back(std::move(s));
    }
  } else {
    for (std::size_t i = 0; i < p->jump_hosts.size(); ++i) {
      auto t = fill(l, "host_edit.summary.jump_step", "{number}", std::to_string(i + 1));
      i18n::replace_all(t, "{target}", display_safe(p->jump_hosts[i]));
      out.push_back({"summary-hop" + std::to_string(i), t});
    }
    std::string reason;
    if (!p->user_known) reason = fill(l, "host_edit.summary.missing_user", "{target}", display_safe(p->target));
    else if (p->gateway_missing_user)
      reason = fill(l, "host_edit.summary.missing_gateway_user", "{gateway}", display_safe(*p->gateway_missing_user));
    else reason = fill(l, "host_edit.summary.unavailable_route", "{target}", display_safe(p->target));
    out.push_back({"summary-endpoint", reason});
  }
  out.push_back({"summary-auth-order", p->auth_methods.empty()
                                           ? i18n::tr(l, "host_edit.summary.no_methods")
                                           : fill(l, "host_edit.summary.auth_order", "{methods}",
                                                  method_summary(l, p->auth_methods))});
  if (ready) {
    static constexpr const char* kModes[] = {"host_edit.summary.ask_session", "host_edit.summary.auto_session",
                                             "host_edit.summary.new_shell"};
    out.push_back({"summary-session", i18n::tr(l, kModes[std::min<int>(p->start_mode, 2)])});
  }
  out.push_back({"summary-config-label", i18n::tr(l, "host_edit.summary.config_route")});
  out.push_back({"summary-config", p->ssh_config});
  return out;
}

Draft draft_from(const std::optional<vault::records::Host>& saved) {
  Draft d;
  if (!saved) return d;
  const auto& h = *saved;
  d.name = h.name;
  d.address = h.address;
  d.user = h.params.user.value_or("");
  d.port = h.params.port ? std::to_string(*h.params.port) : "";
  d.auth = choice_from_order(h.params.auth_order);
  d.keys = h.params.key_ids;
  d.forward = !h.params.forward_agent ? Forward::unset : *h.params.forward_agent ? Forward::on : Forward::off;
  d.route = route_from_jump(h.params.jump);
  d.group = h.group_id;
  for (const auto& [id, member] : h.tag_ids)
    if (member) d.tags.chosen.push_back(id);
  d.start_mode = h.params.session_attach;
  // The key file is the host's IdentityFile line: an unchanged host compares equal.
  for (const auto& [k, v] : h.ssh_config_extra)
    if (k == "IdentityFile") d.key_file = v;
  return d;
}

bool has_changes(const Draft& d, const std::optional<vault::records::Host>& saved) { return !(d == draft_from(saved)); }

Expected<Built, FieldError> build_host(const Draft& d, const std::optional<vault::records::Host>& saved, const char* home) {
  const std::optional<std::string_view> user =
      d.user.empty() ? std::nullopt : std::optional<std::string_view>(d.user);
  if (user && trimmed(*user).empty()) return std::unexpected(FieldError::user);
  if (!d.port.empty() && !core::hostbook::hosts::from_entry_fields(std::nullopt, "x", "x", d.port, std::nullopt,
                                                                     core::hostbook::hosts::AuthInherit{}, 0))
    return std::unexpected(FieldError::port);
  core::hostbook::hosts::AuthChoice auth = core::hostbook::hosts::AuthInherit{};
  if (auto order = order_from_choice(d.auth)) auth = *order;
  auto h = core::hostbook::hosts::from_entry_fields(saved, d.name, d.address, d.port, user, auth);
  if (!h) return std::unexpected(FieldError::address);
  h->params.key_ids = d.keys;
  h->params.forward_agent =
      d.forward == Forward::unset ? std::nullopt : std::optional<bool>(d.forward == Forward::on);
  h->params.jump = jump_from_route(d.route, saved ? saved->params.jump : std::nullopt);
  h->params.session_attach = d.start_mode;
  h->group_id = d.group;
  h->tag_ids.clear();
  for (const auto& id : d.tags.chosen) h->tag_ids[id] = true;
  // A key file path is kept as the host's IdentityFile line, "~/" expanded.
  std::string key_file = d.key_file;
  if (!home) home = std::getenv("HOME");
  if (key_file.size() >= 2 && key_file.starts_with("~/") && home)
    key_file = (std::filesystem::path(home) / key_file.substr(2)).string();
  std::erase_if(h->ssh_config_extra, [](const auto& kv) { return kv.first == "IdentityFile"; });
  if (!trimmed(key_file).empty()) h->ssh_config_extra.emplace_back("IdentityFile", key_file);
  return Built{std::move(*h), d.tags.pending};
}

// ---------------------------------------------------------------- model

HostEditorModel::HostEditorModel(i18n::Language l, Backend& backend, ConnectPort& connector,
                                 std::optional<vault::records::Host> saved, QObject* parent)
    : QObject(parent), lang_(l), backend_(backend), connect_(connector), saved_(std::move(saved)) {
  draft_ = draft_from(saved_);
  if (draft_.route.kind == RouteChoice::proxy) proxy_text_ = draft_.route.command;
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  connect(&debounce_, &QTimer::timeout, this, [this] { start_preview(); });
  start_preview();
}

void HostEditorModel::attach(Workspace& ws) {
  ws_ = &ws;
  DraftEditor slot;
  slot.save = [this, alive = std::weak_ptr<bool>(alive_)](Workspace&, Continuation) {
    if (alive.lock()) save(0);
  };
  ws.host_editor() = std::move(slot);
  sync_slot();
}

void HostEditorModel::sync_slot() {
  if (!ws_ || !ws_->host_editor()) return;
  ws_->host_editor()->changed = changed_since_open();
  ws_->host_editor()->busy = busy_;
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

QVariantList key_option_rows(i18n::Language l, const std::optional<vault::records::KeySelection>& selection,
                             const std::vector<VaultKey>& keys, std::string_view query_text) {
  QVariantList out;
  const auto* ids = selection ? std::get_if<std::vector<RecordId>>(&*selection) : nullptr;
  const bool modes[] = {!selection, ids && ids->empty(), selection && !ids};
  const char* mode_ids[] = {"host-keys-inherit", "host-keys-auto", "host-keys-none"};
  const char* mode_keys[] = {"host_edit.keys_inherit", "host_edit.keys_auto", "host_edit.keys_none"};
  for (int m = 0; m < 3; ++m)
    out.push_back(row({{"id", QString::fromLatin1(mode_ids[m])}, {"value", QString()}, {"mode", m},
                       {"label", q(i18n::tr(l, mode_keys[m]))}, {"selected", modes[m]}}));
  const auto query = lower(trimmed(query_text));
  for (const auto& k : keys) {
    if (!query.empty() && lower(k.name).find(query) == std::string::npos &&
        lower(k.kind).find(query) == std::string::npos)
      continue;
    const bool chosen = ids && std::find(ids->begin(), ids->end(), k.id) != ids->end();
    out.push_back(row({{"id", q("host-key-" + k.id.to_string())}, {"value", q(k.id.to_string())}, {"mode", -1},
                       {"label", q(display_safe(k.name) + " \u00b7 " + display_safe(k.kind))}, {"selected", chosen}}));
  }
  return out;
}

void HostEditorModel::set_hosts(std::vector<HostListEntry> hosts) {
  hosts_ = std::move(hosts);
  emit changed();
}
void HostEditorModel::set_groups(std::vector<GroupChoice> groups) {
  groups_ = std::move(groups);
  after_edit();
}
void HostEditorModel::set_vault_tags(std::vector<VaultTag> tags) {
  vault_tags_ = std::move(tags);
  emit changed();
}

void HostEditorModel::after_edit() {
  sync_slot();
  // The summary follows the last edit after the debounce.
  preview_.reset();
  debounce_.start();
  emit changed();
}

void HostEditorModel::flush_preview() {
  if (debounce_.isActive()) {
    debounce_.stop();
    start_preview();
  }
}

void HostEditorModel::start_preview() {
  if (in_flight_) {
    again_ = true;  // one request at a time; the newest draft goes next
    return;
  }
  auto built = build_host(draft_, saved_);
  if (!built) {
    preview_.reset();
    emit changed();
    return;
  }
  in_flight_ = true;
  ++previews_started_;
  const auto gen = ++generation_;
  backend_.preview(std::move(built->host), [this, gen, alive = std::weak_ptr<bool>(alive_)](Result<ConnectionPreview> r) {
    if (!alive.lock()) return;
    in_flight_ = false;
    if (again_) {
      again_ = false;
      start_preview();
      return;
    }
    if (gen == generation_) {
      if (r) preview_ = std::move(*r);
      else preview_.reset();
    }
    emit changed();
  });
}

std::optional<Inherited> HostEditorModel::inherited_auth() const {
  if (draft_.group)
    for (const auto& g : groups_)
      if (g.id == *draft_.group) return g.auth;
  return std::nullopt;
}

std::optional<std::string> HostEditorModel::inherited_route() const {
  if (draft_.group)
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
  auto list = route_candidates(lang_, hosts_, saved_, inherited_route(), search_);
  if (position < 0 || std::size_t(position) >= list.options.size()) return;
  draft_.route = list.options[std::size_t(position)].value;
  if (draft_.route.kind == RouteChoice::proxy) proxy_text_ = draft_.route.command;
  open_chooser_.clear();
  after_edit();
}

void HostEditorModel::choose_proxy() {
  draft_.route = {RouteChoice::proxy, {}, proxy_text_};
  open_chooser_.clear();
  after_edit();
}

void HostEditorModel::set_proxy(const QString& v) {
  proxy_text_ = v.toStdString();
  if (draft_.route.kind == RouteChoice::proxy) edit([&] { draft_.route.command = proxy_text_; });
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
  busy_ = true;
  if (ws_) ws_->begin_wait();
  sync_slot();
  emit changed();
  auto host = built->host;
  backend_.save(std::move(built->host), saved_, std::move(built->tag_names),
                [this, mode, host, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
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
                });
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
  if (ws_) ws_->begin_wait();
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
    if (ws_) ws_->host_editor().reset();
    emit closed();
  });
}

void HostEditorModel::cancel_edit() {
  if (ws_ && !busy_) ws_->show_hosts();
}

QString HostEditorModel::delete_title() const {
  if (!saved_) return {};
  return q(fill(lang_, "dialog.delete_host.title", "{host}", display_safe(saved_->name)));
}

QString HostEditorModel::tr(const QString& key) const { return q(i18n::tr(lang_, key.toStdString())); }

QString HostEditorModel::title() const {
  if (!saved_) return q(i18n::tr(lang_, "host_edit.title_new"));
  return q(fill(lang_, "host_edit.title_edit", "{host}", display_safe(saved_->name)));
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

QString HostEditorModel::route_text_q() const {
  return q(route_text(lang_, draft_.route, hosts_, saved_ ? saved_->params.jump : std::nullopt, inherited_route()));
}

QVariantList HostEditorModel::route_options_q() const {
  QVariantList out;
  for (const auto& o : route_candidates(lang_, hosts_, saved_, inherited_route(), search_).options)
    if (o.shown)
      out.push_back(row({{"id", q("route-option" + std::to_string(o.position))},
                         {"position", int(o.position)},
                         {"label", q(o.label)},
                         {"selected", o.value == draft_.route}}));
  return out;
}

bool HostEditorModel::route_search_shown() const {
  return route_candidates(lang_, hosts_, saved_, inherited_route(), search_).search_shown;
}
bool HostEditorModel::route_no_matches() const {
  return route_candidates(lang_, hosts_, saved_, inherited_route(), search_).no_matches;
}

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
  std::string query(trimmed(search_));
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
  for (const auto& s : summary_lines(lang_, preview_, trimmed(draft_.address).empty()))
    out.push_back(row({{"id", q(s.id)}, {"text", q(s.text)}, {"target", q(s.target)}, {"after", q(s.after)},
                       {"number", s.number}}));
  return out;
}

QString HostEditorModel::message_q() const {
  if (message_key_) return q(i18n::tr(lang_, *message_key_));
  return message_text_ ? q(*message_text_) : QString();
}

void HostEditorModel::finish_wait() {
  if (!ws_) return;
  // The wait layer's delay starts afresh for the next wait, however long this one was.
  ws_->end_wait();
  ws_->settle_wait();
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
