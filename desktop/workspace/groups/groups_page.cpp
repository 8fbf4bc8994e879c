/*
 * Edits one group at a time as a draft, set against the copy it was opened from. Opening a row
 * fills the draft, the setters change it, and saving turns it into a request for the backend.
 * Deletion first fetches a plan and removes the group only once that plan is confirmed. Both ways
 * go through one request helper, which keeps the model busy until the answer arrives. The parent
 * and sign-in choosers take an index into a list built anew on each read.
 */
#include "desktop/workspace/groups/groups_page.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/host_editor/key_chooser.h"

namespace korvane::desktop::workspace::groups {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Entry 0 is the top level, which has no id. choose_parent takes an index into this same list, so
// the list shown and the one it looks in must come from the same rows and saved group.
std::vector<ParentOption> parent_options(i18n::Language l, const std::vector<GroupRow>& rows,
                                         const std::optional<GroupValues>& saved) {
  std::vector<ParentOption> out;
  out.push_back({std::nullopt, "parent-group-None", i18n::tr_filled(l, "groups.parent_option", "{name}", i18n::tr(l, "groups.root"))});
  const GroupRow* self = nullptr;
  if (saved)
    for (const auto& r : rows)
      if (r.values.id == saved->id) {
        self = &r;
        break;
      }
  for (const auto& r : rows) {
    bool ok;
    // A new group adds one level: a parent 15 levels deep is offered, one 16 deep is not. A saved
    // group brings its subtree along: with height 3, a parent at level 13 fits (13 + 3 = 16) and
    // one at level 14 does not. A row's path ends with its own group, so the path search leaves
    // out the group itself and its descendants; choosing one of them would make a cycle.
    if (!self) ok = r.path.size() < kMaxLevels;
    else
      ok = r.path.size() + self->height <= kMaxLevels &&
           std::find(r.path.begin(), r.path.end(), self->values.id) == r.path.end();
    if (!ok) continue;
    out.push_back({r.values.id, "parent-group-Some(Id(" + r.values.id.to_string() + "))",
                   i18n::tr_filled(l, "groups.parent_option", "{name}", display_safe(r.label))});
  }
  return out;
}

// has_changes compares the draft with a fresh result of this function, so the same saved group
// must give an equal draft each time; anything that varied here would count as an unsaved edit.
GroupDraft draft_from(const std::optional<GroupValues>& saved) {
  GroupDraft d;
  if (!saved) return d;
  const auto& f = saved->form;
  d.name = f.name;
  d.user = f.user.value_or("");
  d.port = f.port ? std::to_string(*f.port) : "";
  d.auth = host_editor::choice_from_order(f.auth_order);
  d.keys = f.key_ids;
  d.parent = f.parent_id;
  d.start_mode = f.session_attach;
  return d;
}

std::optional<SaveRequest> save_request(const GroupDraft& d, const std::optional<GroupValues>& saved) {
  auto port = host_editor::parse_port(d.port);
  if (!port.ok) return std::nullopt;
  SaveRequest r;
  r.form.name = d.name;  // as typed: the host book checks it
  // Empty text means no user of the group's own, the reverse of the step in draft_from.
  if (!d.user.empty()) r.form.user = d.user;
  r.form.auth_order = host_editor::order_from_choice(d.auth);
  r.form.key_ids = d.keys;
  r.form.port = port.port;
  r.form.parent_id = d.parent;
  r.form.session_attach = d.start_mode;
  r.saved = saved;
  return r;
}

GroupsPageModel::GroupsPageModel(i18n::Language l, GroupBackend& backend, QObject* parent)
    : QObject(parent), lang_(l), backend_(backend) {}

// Replaces the list alone. The draft and the saved copy stay, so a reload in the middle of editing
// loses no typed text.
void GroupsPageModel::set_rows(std::vector<GroupRow> rows) {
  rows_ = std::move(rows);
  emit changed();
}

// busy_ is cleared before `then` runs, because `then` may open another group and so emit changed()
// itself; whoever hears that already finds the model idle.
template <class R, class Start, class Then>
void GroupsPageModel::request(Start start, Then then) {
  busy_ = true;
  if (actions_) actions_->begin_action();
  emit changed();
  auto done = [this, alive = std::weak_ptr<bool>(alive_), then = std::move(then)](R r) mutable {
    // The model may be gone when the answer arrives, so this test comes before any member is
    // touched.
    if (!alive.lock()) return;
    busy_ = false;
    then(std::move(r));
    emit changed();
  };
  if (!actions_) return std::move(start)(std::function<void(R)>(std::move(done)));
  actions_->spawn_in_window<R>(std::move(start), std::move(done));
}

void GroupsPageModel::set_vault_keys(std::vector<host_editor::VaultKey> keys) {
  keys_ = std::move(keys);
  emit changed();
}

void GroupsPageModel::choose_key_mode(int mode) {
  key_search_.clear();
  host_editor::set_key_mode(draft_.keys, mode);
  emit changed();
}

void GroupsPageModel::toggle_key(const QString& id) {
  const auto key = RecordId::parse(id.toStdString());
  if (!key) return;
  key_search_.clear();
  host_editor::toggle_key(draft_.keys, *key);
  emit changed();
}

QVariantList GroupsPageModel::key_options_q() const {
  return host_editor::key_option_rows(lang_, draft_.keys, keys_, key_search_);
}

void GroupsPageModel::open(std::optional<GroupValues> g) {
  saved_ = std::move(g);
  key_search_.clear();
  draft_ = draft_from(saved_);
  parent_open_ = false;
  message_key_.reset();
  plan_.reset();  // a deletion plan belongs to the group it was made for
  emit changed();
}

// An index outside the rows means a new group. Rows are compared with the saved copy by form as
// well as id, so a row whose stored values changed since it was opened is loaded afresh.
void GroupsPageModel::select_row(int index) {
  std::optional<GroupValues> g;
  if (index >= 0 && std::size_t(index) < rows_.size()) g = rows_[std::size_t(index)].values;
  // A second "new group" keeps what was typed, as does the open group's row
  // while nothing is changed; with edits, its row asks as another row does.
  if (g == saved_ && (!g || !has_changes())) return;
  // The values are captured by copy, as the rows may be replaced before the user decides. When the
  // guard does not hold the move, the group opens at once.
  if (has_changes() && guard && guard([this, g, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) open(g);
      }))
    return;
  open(std::move(g));
}

void GroupsPageModel::toggle_parent_chooser() {
  parent_open_ = !parent_open_;
  emit changed();
}

bool GroupsPageModel::close_parent_chooser() {
  if (!parent_open_) return false;
  parent_open_ = false;
  emit changed();
  return true;
}

void GroupsPageModel::choose_parent(int index) {
  auto opts = parent_options(lang_, rows_, saved_);
  // An index out of range keeps the parent chosen so far, but the list still closes.
  if (index >= 0 && std::size_t(index) < opts.size()) draft_.parent = opts[std::size_t(index)].value;
  parent_open_ = false;
  emit changed();
}

void GroupsPageModel::choose_auth(int index) {
  auto opts = host_editor::auth_options(lang_, saved_ ? saved_->form.auth_order : std::nullopt);
  if (index >= 0 && std::size_t(index) < opts.size()) draft_.auth = opts[std::size_t(index)].value;
  emit changed();
}

void GroupsPageModel::set_start_mode(int mode) {
  // A negative mode clears the setting, which start_mode_q reads back as -1. Values above 2 are
  // held at 2, so 5 becomes 2.
  draft_.start_mode = mode < 0 ? std::nullopt : std::optional(vault::records::SessionAttach(std::min(mode, 2)));
  emit changed();
}

void GroupsPageModel::failed(const CodedError& e, bool on_save) {
  // Handled alike for saving and deleting: the rows are read again while the draft stays open.
  if (e.code == ErrorCode::already_exists) {
    backend_.reload();
    message_key_ = "groups.changed";
  } else if (on_save && e.code == ErrorCode::invalid_input) {
    message_key_ = "groups.invalid";
  } else if (!on_save && e.code == ErrorCode::password_target_changed) {
    message_key_ = "groups.delete_password_target";
  } else {
    message_key_ = e.key;  // the error's own text, or the words the window has for its code
    error_ = e;
  }
}

void GroupsPageModel::save() {
  if (busy_) return;
  auto r = save_request(draft_, saved_);
  if (!r) {
    message_key_ = "groups.invalid_port";
    emit changed();
    return;
  }
  message_key_.reset();
  auto start = [this, &r](auto answer) { backend_.save(std::move(*r), std::move(answer)); };
  request<Result<void>>(std::move(start), [this](Result<void> res) {
    if (!res) failed(res.error(), true);
    else {
      // Success leaves the empty form of a new group, so has_changes is false again.
      open(std::nullopt);
      backend_.reload();
    }
  });
}

// Only fetches the plan that delete_preview describes; nothing is removed before
// confirm_delete(true).
void GroupsPageModel::plan_delete() {
  if (!saved_ || busy_) return;
  message_key_.reset();
  using R = Result<core::hostbook::groups::GroupDeletePlan>;
  auto start = [this](auto answer) { backend_.plan_delete(*saved_, std::move(answer)); };
  request<R>(std::move(start), [this](R p) {
    if (!p) failed(p.error(), false);
    else if (saved_ && saved_->id == p->group.id) plan_ = std::move(*p);  // not once another group is open
  });
}

void GroupsPageModel::confirm_delete(bool yes) {
  if (!plan_) return;
  // The plan is taken out first, so the preview closes, a second confirmation finds nothing to
  // run, and a failed removal needs a new plan.
  auto plan = std::move(*plan_);
  plan_.reset();
  if (!yes) {
    emit changed();
    return;
  }
  const auto id = plan.group.id;
  auto start = [this, &plan](auto answer) { backend_.remove(std::move(plan), std::move(answer)); };
  request<Result<void>>(std::move(start), [this, id](Result<void> r) {
    if (!r) failed(r.error(), false);
    else {
      // The host list would otherwise go on filtering by a group that no longer exists.
      if (group_filter_ == id) group_filter_.reset();
      open(std::nullopt);
      backend_.reload();
    }
  });
}

void GroupsPageModel::show_hosts() {
  if (!saved_) return;
  group_filter_ = saved_->id;
  if (on_show_hosts) on_show_hosts(saved_->id);
  emit changed();
}

void GroupsPageModel::back() {
  if (on_back) on_back();
}

QString GroupsPageModel::tr(const QString& key) const { return q(i18n::tr(lang_, key.toStdString())); }

QString GroupsPageModel::title() const { return q(i18n::tr(lang_, saved_ ? "groups.edit" : "groups.create")); }

// Keeps the order of rows_, since select_row takes a position in this list.
QVariantList GroupsPageModel::rows_q() const {
  QVariantList out;
  for (const auto& r : rows_) {
    QVariantMap m;
    m["id"] = q("edit-group-" + r.values.id.to_string());
    m["label"] = q(display_safe(r.label));
    m["selected"] = saved_ && saved_->id == r.values.id;
    out.push_back(m);
  }
  return out;
}

QString GroupsPageModel::parent_text() const {
  std::string name = i18n::tr(lang_, "groups.root");
  if (draft_.parent) {
    // The id stands in when the parent is not among the rows; a matching row's label replaces it.
    name = draft_.parent->to_string();
    for (const auto& r : rows_)
      if (r.values.id == *draft_.parent) {
        name = display_safe(r.label);
        break;
      }
  }
  return q(i18n::tr_filled(lang_, "groups.parent_current", "{name}", name));
}

QVariantList GroupsPageModel::parent_options_q() const {
  QVariantList out;
  for (const auto& o : parent_options(lang_, rows_, saved_)) {
    QVariantMap m;
    m["id"] = q(o.id);
    m["label"] = q(o.label);
    m["selected"] = o.value == draft_.parent;
    out.push_back(m);
  }
  return out;
}

QVariantList GroupsPageModel::auth_options_q() const {
  QVariantList out;
  for (const auto& o : host_editor::auth_options(lang_, saved_ ? saved_->form.auth_order : std::nullopt)) {
    QVariantMap m;
    m["id"] = q(o.id);
    m["label"] = q(o.label);
    m["selected"] = o.value == draft_.auth;
    out.push_back(m);
  }
  return out;
}

QString GroupsPageModel::message_q() const {
  if (!message_key_) return {};
  auto text = i18n::tr(lang_, *message_key_);
  // error_ is not cleared when another message takes over, so the keys are compared to keep an old
  // failure's text from showing under a new message.
  if (text.empty() && error_ && error_->key == *message_key_) text = error_text(lang_, *error_);
  return q(text);
}

// Gives three lines of text. For a plan with 3 hosts and 2 child groups, the second is filled with
// 3 and 2; the last names the parent, or uses the top level's wording when the plan has no parent
// name.
QString GroupsPageModel::delete_preview() const {
  if (!plan_) return {};
  auto t = i18n::tr_filled(lang_, "groups.delete_title", "{group}", display_safe(plan_->group.name)) + "\n";
  auto counts = i18n::tr_filled(lang_, "groups.delete_counts", "{hosts}", std::to_string(plan_->host_ids.size()));
  i18n::replace_all(counts, "{groups}", std::to_string(plan_->child_group_ids.size()));
  t += counts + "\n";
  t += plan_->parent_name ? i18n::tr_filled(lang_, "groups.delete_move", "{parent}", display_safe(*plan_->parent_name))
                          : i18n::tr(lang_, "groups.delete_root");
  return q(t);
}

}  // namespace korvane::desktop::workspace::groups
