/*
 * Drives the tunnels page: the list of saved tunnels, the editor beside it, and the starting,
 * stopping, saving and deleting of tunnels. Backend answers change saved_, running_, waiting_ and
 * the error maps, and notify() or emit_changes() then rebuilds the rows from them. A tunnel whose
 * host has no live session waits in waiting_ until watch_sessions() sees that host come up. Moves
 * that would drop edits go through the navigation's guard first. Callbacks hold a weak reference
 * to alive_ and do nothing once the model is gone.
 */
#include "desktop/workspace/tunnels/tunnels_page.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/tunnels/tunnel_texts.h"

namespace korvane::desktop::workspace::tunnels {
namespace form = core::tunnel::form;
using core::tunnel::StartErrorKind;
using core::tunnel::TunnelStartError;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Empty when the text is not a record id. Callers differ on that: select_tunnel() takes it as a
// request for a new tunnel, toggle() and choose_host() leave things as they are.
std::optional<RecordId> parse(const QString& id) { return RecordId::parse(id.toStdString()); }

bool contains(const std::vector<RecordId>& v, const RecordId& id) { return std::find(v.begin(), v.end(), id) != v.end(); }

}  // namespace

TunnelsPageModel::TunnelsPageModel(WindowParts<WaitLayer, ModalSlot, Navigation, TabsSummary, SavedHosts, CoreActions> window,
                                   std::unique_ptr<TunnelBackend> backend, HostSessions sessions, QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      modal_(window.get<ModalSlot>()),
      nav_(window.get<Navigation>()),
      tab_summary_(window.get<TabsSummary>()),
      saved_hosts_(window.get<SavedHosts>()),
      backend_(std::move(backend)),
      sessions_(std::move(sessions)) {
  // Ages and connection counts move on their own: the running rows are read again each second.
  ticker_.setInterval(1000);
  // The timer is only wired here; track() starts it with the first running tunnel and
  // refresh_status() stops it after the last.
  connect(&ticker_, &QTimer::timeout, this, [this] { refresh_status(); });
  connect(&wait_layer_.events(), &WindowEvents::changed, this, [this] {
    adopt_first_host();
    watch_sessions();
    emit_changes();  // the page follows the host list and the workspace's lock
  });
}

TunnelsPageModel::~TunnelsPageModel() {
  *alive_ = false;
  // What runs stops with the window: no listener is left without its page.
  for (auto& [id, r] : running_)
    if (r.handle) r.handle->stop();
}

bool TunnelsPageModel::shown() const { return nav_.tunnel_editor().has_value(); }
bool TunnelsPageModel::locked() const { return wait_layer_.locked(); }

// Compares the values with those the editor opened with, so typing a change and then undoing it by
// hand leaves nothing unsaved. Call this after any change to values_, or the unsaved mark goes
// stale.
void TunnelsPageModel::notify() {
  if (auto& ed = nav_.tunnel_editor()) ed->changed = !(values_ == opening_);
  emit_changes();
  wait_layer_.notify();
}

void TunnelsPageModel::emit_changes() {
  // Rows are compared with the last ones built, so a tick that alters no text redraws no row. A
  // new status line emits rows_changed alone; an added, removed or reordered tunnel emits
  // row_ids_changed before it.
  auto now = build_rows();
  if (now != rows_) {
    rows_ = std::move(now);
    QStringList ids;
    for (const auto& r : rows_) ids.push_back(r.toMap().value(QStringLiteral("id")).toString());
    // The ids first: a row that went is gone before the others read their texts.
    if (ids != row_ids_) {
      row_ids_ = std::move(ids);
      emit row_ids_changed();
    }
    emit rows_changed();
  }
  emit changed();
}

// An id without a row gives an empty map, which a view can still ask for just after a delete.
QVariantMap TunnelsPageModel::row(const QString& id) const {
  for (const auto& r : rows_)
    if (auto m = r.toMap(); m.value(QStringLiteral("id")).toString() == id) return m;
  return {};
}

// ---------------------------------------------------------------- hosts

std::vector<TunnelsPageModel::HostRow> TunnelsPageModel::host_rows() const {
  // The list can hold entries that are not hosts; they are skipped and the order is kept, so
  // first_host() is the first host listed.
  std::vector<HostRow> out;
  for (const auto& e : saved_hosts_.listed_hosts())
    if (const auto* h = std::get_if<vault::records::Host>(&e)) out.push_back({h->id, h->name});
  return out;
}

// Empty when the host is no longer listed. host_label() relies on that to fall back to its "choose
// a host" text.
std::string TunnelsPageModel::host_name(const RecordId& id) const {
  for (const auto& e : saved_hosts_.listed_hosts())
    if (const auto* h = std::get_if<vault::records::Host>(&e); h && h->id == id) return h->name;
  return {};
}

std::optional<RecordId> TunnelsPageModel::first_host() const {
  auto rows = host_rows();
  if (rows.empty()) return std::nullopt;
  return rows.front().id;
}

// The pointer reaches into saved_ and dies with the next change to it, so copy the record before
// any call that may reload, save or delete.
const rec::Tunnel* TunnelsPageModel::find_saved(const RecordId& id) const {
  for (const auto& t : saved_)
    if (t.id == id) return &t;
  return nullptr;
}

// ---------------------------------------------------------------- page and editor

void TunnelsPageModel::show() {
  // Behind a connection's page (opened from here) the page is not in front: it comes back.
  if (shown() && !nav_.current_host_page()) return;
  std::weak_ptr<bool> alive = alive_;
  // True means the move is held because something is unsaved; the callback then runs show() again
  // from the top. False means nothing stood in the way and the code below goes on.
  if (nav_.guarded([this, alive](Workspace&) {
        if (alive.lock()) show();
      }))
    return;
  nav_.show_hosts();  // leaves whatever page is shown; nothing is unsaved now
  DraftEditor ed;
  ed.save = [this, alive](Workspace& w, Continuation then) {
    if (!alive.lock()) return;
    // The held move runs on the workspace that asked for the save.
    validate(then ? std::function<void()>([&w, then = std::move(then)] { then(w); }) : nullptr);
  };
  // The editor must be in place before open_editor(), which returns without notifying when there
  // is none, and before reload() answers. shown() is true from here on.
  nav_.tunnel_editor() = std::move(ed);
  notice_.reset();
  open_editor(std::nullopt);
  reload();
}

// Replaces the editor's values without asking, so callers come through guarded() or know that
// nothing is unsaved. An id that is not in saved_ opens a new tunnel. values_ and opening_ start
// out equal, which is what marks the editor as unchanged.
void TunnelsPageModel::open_editor(std::optional<RecordId> id) {
  const rec::Tunnel* t = id ? find_saved(*id) : nullptr;
  values_ = form::opening_values(t ? std::optional<rec::Tunnel>(*t) : std::nullopt, first_host());
  opening_ = values_;
  host_menu_open_ = false;
  notice_.reset();
  if (!nav_.tunnel_editor()) return;
  notify();
  tab_summary_.focus_active_terminal();  // the name field
}

void TunnelsPageModel::adopt_first_host() {
  // A new tunnel opened before the host list came in takes its first host
  // once it is there, as if it had been there when the editor opened.
  if (!shown() || values_.saved || values_.host || opening_.host) return;
  // Both copies get the host; setting values_ alone would make an untouched new tunnel count as
  // edited.
  if (auto h = first_host()) values_.host = opening_.host = *h;
}

// Runs the move now when nothing is unsaved, otherwise after the user has settled the draft. The
// move gets the model as its argument and may run later, so it must not capture references to the
// caller's locals.
void TunnelsPageModel::guarded(std::function<void(TunnelsPageModel&)> move) {
  std::weak_ptr<bool> alive = alive_;
  const bool held = nav_.guarded([this, alive, move](Workspace&) {
    if (!alive.lock()) return;
    // A discard closed the editor: the page comes back with the saved values first.
    if (!shown()) {
      show();
      if (!shown()) return;
    }
    move(*this);
  });
  if (!held) move(*this);
}

void TunnelsPageModel::select_tunnel(const QString& id_text) {
  if (!shown()) return;
  const auto id = parse(id_text);
  // An id that cannot be parsed or is not in the list means "new tunnel". The two checks below
  // then leave the editor alone when it already shows what was asked for, so clicking the open row
  // keeps its edits.
  const bool asked_new = !id || !find_saved(*id);
  if (asked_new && !values_.saved) return;
  if (!asked_new && values_.saved && values_.saved->id == *id) return;
  guarded([id, asked_new](TunnelsPageModel& m) { m.open_editor(asked_new ? std::nullopt : id); });
}

void TunnelsPageModel::choose_other_port(const QString& id) {
  select_tunnel(id);
  // With unsaved edits the selection is held behind a dialog, and the focus must not move to a
  // field behind it.
  if (!modal_.dialog() && shown()) emit focus_listen();
}

void TunnelsPageModel::escape() {
  if (!shown()) return;
  // An open host menu takes the key first; only the next press leaves the tunnel for a new one.
  if (host_menu_open_) {
    host_menu_open_ = false;
    notify();
    return tab_summary_.focus_active_terminal();
  }
  guarded([](TunnelsPageModel& m) { m.open_editor(std::nullopt); });
}

void TunnelsPageModel::edited() { notify(); }

void TunnelsPageModel::set_name(const QString& v) {
  // An equal value stops here, so a field that writes back the text it was just given causes no
  // new round of signals.
  if (values_.name == v.toStdString()) return;
  values_.name = v.toStdString();
  edited();
}
void TunnelsPageModel::set_listen(const QString& v) {
  if (values_.listen == v.toStdString()) return;
  values_.listen = v.toStdString();
  edited();
}
void TunnelsPageModel::set_destination(const QString& v) {
  if (values_.destination == v.toStdString()) return;
  values_.destination = v.toStdString();
  edited();
}
void TunnelsPageModel::set_direction(int kind) {
  // The view sends the kind as a number, and anything outside 0 to 2 is dropped before the cast.
  if (kind < 0 || kind > 2) return;
  values_.direction = rec::TunnelKind(kind);
  edited();
}
void TunnelsPageModel::toggle_host_menu() {
  host_menu_open_ = !host_menu_open_;
  edited();
}
void TunnelsPageModel::choose_host(const QString& id) {
  // A bad id keeps the host chosen before; the menu closes either way.
  if (auto h = parse(id)) values_.host = *h;
  host_menu_open_ = false;
  edited();
}
void TunnelsPageModel::set_open_to_network(bool on) {
  values_.open_to_network = on;
  edited();
}
void TunnelsPageModel::set_start_when_connected(bool on) {
  values_.start_when_connected = on;
  edited();
}

void TunnelsPageModel::unlock() {
  if (on_unlock) on_unlock();
}

// ---------------------------------------------------------------- save

void TunnelsPageModel::save() { validate(nullptr); }

// First half of a save: builds a record from the editor's values, or shows why it cannot. On
// invalid input the continuation is dropped, so a move that was waiting for this save does not
// happen and the user stays with the values.
void TunnelsPageModel::validate(std::function<void()> then) {
  if (!shown()) return;
  auto built = form::build_record(values_, wall_ms(), RecordId::make(), this_device_);
  if (!built.tunnel) {
    notice_ = i18n::tr(wait_layer_.language(), built.invalid_key);
    return notify();
  }
  save_record(std::move(*built.tunnel), false, std::move(then));
}

// Second half of a save, entered again with acknowledged set once the user confirms the exposure.
// The continuation runs only after the record was stored; each refusal on the way drops it.
void TunnelsPageModel::save_record(rec::Tunnel record, bool acknowledged, std::function<void()> then) {
  if (locked() || !shown()) return;
  const auto id = record.id;
  // A start under way or queued would go on with the old record, so the save is refused until that
  // has settled.
  if (starting_.count(id) || contains(waiting_, id)) {
    notice_ = i18n::tr(wait_layer_.language(), "tunnels.edit.starting");
    return notify();
  }
  // Sends along the record the editor was opened with, empty for a new tunnel. The restart choice
  // stays empty, meaning store only, unless the tunnel runs and the switch below fills it.
  SaveCall call{record, values_.saved, acknowledged, {}};
  if (auto it = running_.find(id); it != running_.end()) {
    switch (form::restart_for(it->second.tunnel, record)) {
      case form::Restart::none: break;
      case form::Restart::same_listener:
        notice_ = i18n::tr(wait_layer_.language(), "tunnels.edit.same_listener");
        return notify();
      // The running handle goes with the call, so the restart can use the connection it already
      // has.
      case form::Restart::over_same_host: call.restart = it->second.handle; break;
      case form::Restart::over_new_host:
        // Moving a running tunnel to another host needs a live session there first; otherwise
        // nothing is stored and the old tunnel keeps running.
        if (!sessions_.live_hosts().count(record.host_id)) {
          notice_ = i18n::tr(wait_layer_.language(), "tunnels.edit.connect_first");
          return notify();
        }
        call.restart = record.host_id;
        break;
    }
  }
  // Blocks a second save or a start of this tunnel until the answer takes the id out again.
  starting_.insert(id);
  notice_.reset();
  notify();
  std::weak_ptr<bool> alive = alive_;
  using R = Result<core::tunnel::SaveOutcome>;
  // The call is captured by reference, so run_core_action must invoke this before save_record()
  // returns.
  auto start = [this, &call](auto answer) { backend_->save(std::move(call), std::move(answer)); };
  actions_.run_core_action<R>(std::move(start), [this, alive, id, record, then = std::move(then)](R r) mutable {
    if (!alive.lock()) return;
    starting_.erase(id);
    const auto lang = wait_layer_.language();
    if (!r) {
      // Here this code means that the stored record is no longer the one the editor opened with:
      // the list is fetched again and the notice says so.
      if (r.error().code == ErrorCode::already_exists) {
        reload();
        notice_ = i18n::tr(lang, "tunnels.edit.changed");
      } else {
        notice_ = error_text(lang, r.error());
      }
    } else if (auto* refused = std::get_if<TunnelStartError>(&*r)) {
      if (refused->kind == std::uint16_t(StartErrorKind::needs_acknowledgement)) {
        // Nothing is tracked or marked as saved yet. Confirming sends the same captured record
        // again, not what the editor may hold by then.
        raise_confirm(i18n::tr(lang, "tunnels.expose.title"), expose_body(record),
                      "tunnels.expose.confirm", [this, alive, record] {
                        if (alive.lock()) save_record(record, true, nullptr);
                      });
      } else {
        auto text = start_error_text(lang, *refused, record, host_name(record.host_id));
        // The old tunnel was not replaced, and the text says that it still runs.
        if (running_.count(id)) text += " " + i18n::tr(lang, "tunnels.edit.keep_running");
        notice_ = std::move(text);
      }
    } else {
      auto& saved = std::get<core::tunnel::Saved>(*r);
      start_errors_.erase(id);
      error_texts_.erase(id);
      // saved_ is updated before open_editor(id) below, which looks the record up there and would
      // otherwise open a blank or outdated one.
      auto it = std::find_if(saved_.begin(), saved_.end(), [&](const rec::Tunnel& t) { return t.id == id; });
      if (it != saved_.end()) *it = saved.stored;
      else saved_.push_back(saved.stored);
      core::tunnel::sort_by_name(saved_);  // in the order the list comes back in
      // A restarted tunnel replaces the entry in running_. One that kept running only takes over
      // the stored record, which the status bar and the next restart_for() read.
      if (saved.started) track(std::move(saved.started));
      else if (auto run = running_.find(id); run != running_.end()) run->second.tunnel = saved.stored;
      if (shown()) open_editor(id);
      if (then) then();
      // Set last because open_editor() clears the notice. The record is stored even when this
      // error is present.
      if (saved.after) notice_ = error_text(lang, *saved.after);
    }
    notify();
  });
}

// ---------------------------------------------------------------- start and stop

void TunnelsPageModel::toggle(const QString& id_text) {
  const auto id = parse(id_text);
  if (!id) return;
  if (auto it = running_.find(*id); it != running_.end()) {
    // The entry goes before stop() is called, so the row already counts as off while the tunnel
    // shuts down.
    auto handle = std::move(it->second.handle);
    running_.erase(it);
    if (handle) handle->stop();
    return notify();
  }
  if (auto it = std::find(waiting_.begin(), waiting_.end(), *id); it != waiting_.end()) {
    waiting_.erase(it);  // the session opened for it stays
    return notify();
  }
  start(*id, false);
}

// Takes one of three ways: over a live session at once, after the user has settled an unsaved
// draft, or into the queue while its host connects. A tunnel that is unknown, starting or running
// is left alone, so repeated calls do no harm.
void TunnelsPageModel::start(const RecordId& id, bool acknowledged) {
  if (locked()) return;
  const auto* found = find_saved(id);
  if (!found || starting_.count(id) || running_.count(id)) return;
  // Goes along with the request so that started() can tell whether the record was edited in the
  // meantime.
  const rec::Tunnel copy = *found;
  std::weak_ptr<bool> alive = alive_;
  if (sessions_.live_hosts().count(copy.host_id)) {
    start_errors_.erase(id);
    error_texts_.erase(id);
    starting_.insert(id);
    backend_->start(copy.host_id, id, acknowledged, [this, alive, id, copy](Result<core::tunnel::StartOutcome> r) {
      if (alive.lock()) started(id, copy, std::move(r));
    });
    return;
  }
  // Connecting leaves the page: unsaved values ask first.
  if (nav_.has_unsaved_draft()) {
    // Runs start() again from the top afterwards, since the draft may have been this very tunnel
    // and its host may have changed.
    nav_.guarded([this, alive, id, acknowledged](Workspace&) {
      if (alive.lock()) start(id, acknowledged);
    });
    return;
  }
  const auto hosts = host_rows();
  // A host that is no longer listed cannot be connected, so the tunnel is not queued for it.
  if (std::none_of(hosts.begin(), hosts.end(), [&](const HostRow& h) { return h.id == copy.host_id; }))
    return notify();
  start_errors_.erase(id);
  error_texts_.erase(id);
  // Queued before connecting, so a session that comes up at once finds it. Only the id is kept:
  // the later start runs unacknowledged and may ask for confirmation then.
  if (!contains(waiting_, id)) waiting_.push_back(id);
  notify();
  if (sessions_.connect) sessions_.connect(copy.host_id);
}

// Takes the answer to a direct start. The id leaves starting_ first on each path, or the tunnel
// could not be started again.
void TunnelsPageModel::started(const RecordId& id, const rec::Tunnel& copy, Result<core::tunnel::StartOutcome> r) {
  starting_.erase(id);
  const auto* now = find_saved(id);
  // Edited or deleted meanwhile, or started another way: this answer is stale
  // (a handle dropped here stops what it started).
  if (running_.count(id) || !now || !(*now == copy)) return notify();
  const auto lang = wait_layer_.language();
  if (!r) {
    error_texts_[id] = error_text(lang, r.error());
  } else if (auto* refused = std::get_if<TunnelStartError>(&*r)) {
    // With another dialog already up the refusal is kept as the row's error instead, so that
    // dialog is not replaced.
    if (refused->kind == std::uint16_t(StartErrorKind::needs_acknowledgement) && !modal_.dialog()) {
      std::weak_ptr<bool> alive = alive_;
      raise_confirm(i18n::tr(lang, "tunnels.expose.title"), expose_body(copy), "tunnels.expose.confirm",
                    [this, alive, id] {
                      if (alive.lock()) start(id, true);
                    });
    } else {
      start_errors_[id] = *refused;
    }
  } else {
    track(std::move(std::get<std::shared_ptr<core::tunnel::RunningTunnel>>(*r)));
  }
  notify();
}

// Enters a started tunnel in running_, replacing the entry of an earlier run. The first snapshot
// is taken here, so the row has a status before the first tick. Null handles are not stored, which
// lets refresh_status() use them unchecked.
void TunnelsPageModel::track(std::shared_ptr<core::tunnel::RunningTunnel> handle) {
  if (!handle) return;
  const auto id = handle->id();
  Running r{handle->tunnel(), handle, handle->snapshot()};
  running_.insert_or_assign(id, std::move(r));
  // Starting an active timer would begin its second anew, so a further tunnel leaves it running.
  if (!ticker_.isActive()) ticker_.start();
}

void TunnelsPageModel::refresh_status() {
  bool moved = false;
  // The loop advances by hand: erase() already gives the next entry, and a second step would skip
  // one.
  for (auto it = running_.begin(); it != running_.end();) {
    auto status = it->second.handle->snapshot();
    if (status.ended()) {
      // A tunnel the server stopped forwarding is told; one that ended with its session just goes off.
      if (status.lost()) {
        auto text = i18n::tr(wait_layer_.language(), "tunnels.error.remote_lost");
        i18n::replace_all(text, "{host}", host_name(it->second.tunnel.host_id));
        error_texts_[it->first] = std::move(text);
      }
      it = running_.erase(it);
      moved = true;
      continue;
    }
    // Any difference counts here, such as one more open connection, and decides whether the rest
    // of the window is told.
    if (!(status == it->second.status)) moved = true;
    it->second.status = status;
    ++it;
  }
  if (running_.empty()) ticker_.stop();
  // The rows redraw only when a status line reads differently (an age by the minute).
  emit_changes();
  if (moved) wait_layer_.notify();
}

// ---------------------------------------------------------------- sessions

void TunnelsPageModel::watch_sessions() {
  // Compares the live hosts with those seen last time and reports only the newcomers: with A known
  // and A and B live, only B is passed on. A host that drops out and returns counts as new again.
  if (!sessions_.live_hosts) return;
  auto live = sessions_.live_hosts();
  std::vector<RecordId> up;
  for (const auto& h : live)
    if (!hosts_live_.count(h)) up.push_back(h);
  // Stored before the calls below, so a window change raised from within them does not report the
  // same hosts twice.
  hosts_live_ = std::move(live);
  for (const auto& h : up) host_connected(h);
}

void TunnelsPageModel::host_connected(const RecordId& host) {
  if (locked()) return;
  std::vector<RecordId> running;
  // Tunnels still starting are not in this list; start() turns those away itself.
  for (const auto& [id, r] : running_) running.push_back(id);
  auto plan = form::tunnels_to_start(saved_, host, running, waiting_, this_device_);
  if (plan.start.empty() && plan.dropped.empty()) return;
  // What stays queued is what waits for other hosts.
  std::erase_if(waiting_, [&](const RecordId& id) { return contains(plan.start, id) || contains(plan.dropped, id); });
  // Runs after the queue was trimmed, because start() may queue an id again when its host has gone
  // once more.
  for (const auto& id : plan.start) start(id, false);
  notify();
}

// ---------------------------------------------------------------- list and delete

void TunnelsPageModel::reload() {
  if (locked()) return;
  std::weak_ptr<bool> alive = alive_;
  backend_->list([this, alive](Result<core::tunnel::TunnelList> r) {
    if (!alive.lock()) return;
    if (!r) {
      notice_ = error_text(wait_layer_.language(), r.error());
    } else if (r->tunnels != saved_) {
      // Both members are set before host_connected() runs, since its plan is made from them.
      saved_ = std::move(r->tunnels);
      this_device_ = r->device_id;
      // Tunnels that start with their host start now when it is already connected.
      if (sessions_.live_hosts)
        for (const auto& h : sessions_.live_hosts()) host_connected(h);
    }
    notify();
  });
}

void TunnelsPageModel::ask_delete() {
  if (!values_.saved) return;
  // The id is copied for the dialog, so confirming deletes the tunnel that was asked about even if
  // the editor shows another by then.
  const auto id = values_.saved->id;
  const auto name = display_safe(values_.saved->name);
  auto title = i18n::tr(wait_layer_.language(), "tunnels.delete.title");
  i18n::replace_all(title, "{name}", name);
  auto body = i18n::tr(wait_layer_.language(), "tunnels.delete.body");
  i18n::replace_all(body, "{name}", name);
  std::weak_ptr<bool> alive = alive_;
  raise_confirm(std::move(title), std::move(body), "action.delete", [this, alive, id] {
    if (alive.lock()) remove(id);
  });
}

// Asks the core first and changes the page's own state only when that succeeds, so a failed delete
// leaves the row, its handle and its errors as they were.
void TunnelsPageModel::remove(const RecordId& id) {
  if (locked()) return;
  notice_.reset();
  notify();
  std::weak_ptr<bool> alive = alive_;
  auto start = [this, id](auto answer) { backend_->remove(id, std::move(answer)); };
  actions_.run_core_action<Result<void>>(std::move(start), [this, alive, id](Result<void> r) {
    if (!alive.lock()) return;
    if (!r) {
      notice_ = error_text(wait_layer_.language(), r.error());
      return notify();
    }
    // The core stopped what ran of it; the page lets go of its handle too.
    if (auto it = running_.find(id); it != running_.end()) {
      if (it->second.handle) it->second.handle->stop();
      running_.erase(it);
    }
    std::erase_if(saved_, [&](const rec::Tunnel& t) { return t.id == id; });
    std::erase(waiting_, id);
    start_errors_.erase(id);
    error_texts_.erase(id);
    // The editor is cleared only if it still shows the deleted tunnel; by now the user may have
    // opened another.
    if (shown() && values_.saved && values_.saved->id == id) open_editor(std::nullopt);
    notify();
  });
}

// Returns at once; the action runs later, and only on confirm. Callers must capture by value and
// check alive_ themselves.
void TunnelsPageModel::raise_confirm(std::string title, std::string body, std::string confirm_key,
                                     std::function<void()> confirmed) {
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title = std::move(title);
  d.body = std::move(body);
  d.confirm_key = std::move(confirm_key);
  d.on_confirm = [confirmed = std::move(confirmed)](Workspace&) { confirmed(); };
  modal_.raise_dialog(std::move(d));
  wait_layer_.notify();
}

// Tells what becomes reachable before the user agrees to it. For the remote kind it names the
// host, the stored port and the local target, with an empty port for a Unix listener. The dynamic
// kind adds a sentence about SOCKS.
std::string TunnelsPageModel::expose_body(const rec::Tunnel& t) const {
  const auto lang = wait_layer_.language();
  const auto host = host_name(t.host_id);
  std::string body;
  if (t.kind == rec::TunnelKind::remote) {
    body = i18n::tr(lang, "tunnels.expose.remote_body");
    const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where);
    i18n::replace_all(body, "{host}", host);
    i18n::replace_all(body, "{port}", tcp ? std::to_string(tcp->port) : std::string());
    i18n::replace_all(body, "{local}", t.target ? form::endpoint_text(*t.target) : std::string());
  } else {
    body = i18n::tr(lang, "tunnels.expose.body");
    i18n::replace_all(body, "{host}", host);
    if (t.kind == rec::TunnelKind::dynamic) {
      auto socks = i18n::tr(lang, "tunnels.expose.socks");
      i18n::replace_all(socks, "{host}", host);
      body += " " + socks;
    }
  }
  return display_safe(body);
}

// ---------------------------------------------------------------- what the view reads

QVariantList TunnelsPageModel::build_rows() const {
  const auto lang = wait_layer_.language();
  // One reading for the whole list, so ages in different rows agree.
  const auto now = wall_ms();
  QVariantList out;
  for (const auto& t : saved_) {
    const auto host = host_name(t.host_id);
    const auto run = running_.find(t.id);
    RowState s;
    if (run != running_.end()) s.running = run->second.status;
    s.waiting = contains(waiting_, t.id);
    s.this_device = this_device_;
    // A start refusal is kept as data and worded anew on each build, so it follows the language
    // and the host's name. Other errors were worded when they happened, and show only when there
    // is no start refusal.
    if (auto e = start_errors_.find(t.id); e != start_errors_.end()) s.failure = start_error_text(lang, e->second, t, host);
    else if (auto x = error_texts_.find(t.id); x != error_texts_.end()) s.failure = x->second;
    const auto* bound = run != running_.end() && run->second.status.bound_port ? &*run->second.status.bound_port : nullptr;
    std::string badge = t.kind == rec::TunnelKind::local    ? "tunnels.type.bring_here"
                        : t.kind == rec::TunnelKind::remote ? "tunnels.type.expose_there"
                                                            : "tunnels.type.socks_proxy";
    auto edit = i18n::tr(lang, "a11y.tunnels.edit_named");
    i18n::replace_all(edit, "{name}", display_safe(t.name));
    const auto e = start_errors_.find(t.id);
    // Holds plain strings and flags, which lets emit_changes() compare whole rows. A waiting
    // tunnel counts as on, so switching it off in the view reaches the branch of toggle() that
    // takes it out of the queue.
    out.push_back(QVariantMap{
        {"id", qs(t.id.to_string())},
        {"name", qs(display_safe(t.name))},
        {"badge", qs(i18n::tr(lang, badge))},
        {"route", qs(display_safe(route_text(lang, t, host, bound ? std::optional<std::uint16_t>(*bound) : std::nullopt)))},
        {"status", qs(display_safe(status_text(lang, t, host, s, now)))},
        {"failed", s.failure.has_value()},
        {"selected", values_.saved && values_.saved->id == t.id},
        {"on", run != running_.end() || s.waiting},
        {"otherPort", e != start_errors_.end() && form::offers_other_port(e->second)},
        {"editLabel", qs(edit)},
    });
  }
  return out;
}

// Lists what runs over one host for its terminal's status bar, from the running records rather
// than the saved ones. It is empty for a bad id or when nothing runs there.
QString TunnelsPageModel::status_bar(const QString& host_text) const {
  const auto host = parse(host_text);
  if (!host) return {};
  std::vector<std::string> entries;
  for (const auto& [id, r] : running_) {
    const auto& t = r.tunnel;
    if (t.host_id != *host) continue;
    std::string from;
    if (const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where)) {
      // The bound port wins over the stored one: a loopback listener stored as 8080 but bound to
      // 9000 shows as 9000, then the arrow and the target.
      const std::uint16_t port = r.status.bound_port ? *r.status.bound_port : tcp->port;
      // The bind address shows only when it is not this computer's own.
      from = form::is_loopback_host(tcp->host) ? std::to_string(port)
                                               : form::endpoint_text(rec::Endpoint{rec::TcpEndpoint{tcp->host, port}});
    } else {
      from = form::endpoint_text(t.listen);
    }
    const auto to = t.kind == rec::TunnelKind::dynamic ? std::string("SOCKS")
                    : t.target                         ? form::endpoint_text(*t.target)
                                                       : std::string();
    entries.push_back(display_safe(from + " \u2192 " + to));
  }
  if (entries.empty()) return {};
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ", ") + e;
  auto text = i18n::plural(wait_layer_.language(), "terminal.statusbar.tunnels", entries.size());
  i18n::replace_all(text, "{list}", list);
  return qs(text);
}

// Uses the saved name, so the heading stays put while a new one is typed.
QString TunnelsPageModel::editor_title() const {
  return values_.saved ? qs(display_safe(values_.saved->name)) : qs(i18n::tr(wait_layer_.language(), "tunnels.new"));
}

QString TunnelsPageModel::host_label() const {
  // A chosen host that has since left the list has no name and reads as if none were chosen.
  if (values_.host)
    if (auto n = host_name(*values_.host); !n.empty()) return qs(display_safe(n));
  return qs(i18n::tr(wait_layer_.language(), "tunnels.edit.choose_host"));
}

QVariantList TunnelsPageModel::hosts_q() const {
  QVariantList out;
  // The entries are built only while the menu is open, so a closed menu costs no walk through the
  // hosts.
  if (!host_menu_open_) return out;
  for (const auto& h : host_rows())
    out.push_back(QVariantMap{{"id", qs(h.id.to_string())},
                              {"name", qs(display_safe(h.name))},
                              {"selected", values_.host == h.id}});
  return out;
}

namespace {
std::string with_host(i18n::Language l, std::string_view key, const std::string& host) {
  auto text = i18n::tr(l, key);
  i18n::replace_all(text, "{host}", host);
  return text;
}
}  // namespace

// For the remote kind the port opens on the host, so the label names it. With no host chosen the
// name is left empty instead of showing the "choose a host" text inside the label.
QString TunnelsPageModel::listen_label() const {
  const auto l = wait_layer_.language();
  if (values_.direction != rec::TunnelKind::remote) return qs(i18n::tr(l, "tunnels.edit.local_port"));
  return qs(with_host(l, "tunnels.edit.remote_port", values_.host ? host_label().toStdString() : std::string()));
}

QString TunnelsPageModel::destination_label() const {
  return qs(i18n::tr(wait_layer_.language(), values_.direction == rec::TunnelKind::remote
                                                 ? "tunnels.edit.local_destination"
                                                 : "tunnels.edit.destination"));
}

QString TunnelsPageModel::exposure_hint() const {
  // An "expose there" port listens on the server: "only this computer" would be wrong for it.
  if (values_.direction == rec::TunnelKind::remote)
    return values_.open_to_network ? qs(i18n::tr(wait_layer_.language(), "tunnels.edit.gateway_ports")) : QString();
  return qs(i18n::tr(wait_layer_.language(), "tunnels.edit.open_to_network_hint"));
}

QString TunnelsPageModel::autostart_label() const {
  return qs(with_host(wait_layer_.language(), "tunnels.edit.start_when_connected",
                      values_.host ? host_label().toStdString() : std::string()));
}

QString TunnelsPageModel::save_label() const {
  // Saving a running tunnel can restart it, so the button says "apply" for one and "save" for the
  // rest.
  const bool runs = values_.saved && running_.count(values_.saved->id);
  return qs(i18n::tr(wait_layer_.language(), runs ? "tunnels.edit.apply" : "action.save"));
}

}  // namespace korvane::desktop::workspace::tunnels
