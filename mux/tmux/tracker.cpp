/*
 * Turns the lines of a tmux control client into model changes, sink events and follow-up commands.
 * Each line is parsed in line() and dispatched in event(); a finished block goes to answer(),
 * which pairs it with a queued command, so blocks and queue must stay in step. Handlers change the
 * model under its lock, release it, and then publish a snapshot. A pane's output reaches the sink
 * only while the pane is streamed; otherwise it is dropped and a restore has to rebuild the
 * screen. A returned ReaderEnd stops the client, and finish() settles whatever still waits.
 */
#include "mux/tmux/tracker.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "mux/text.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/layout.h"
#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::control {
namespace {

using EK = parser::ControlEvent::Kind;
// Programs send this to leave the alternate screen; output() looks for it to know when to ask for
// a new restore.
constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";

// Callers dereference encode::target_id right after this check, so an id has to pass it before
// going into a command. A lone '%' fails on its length.
bool pane_id(std::string_view s) { return s.size() >= 2 && s[0] == '%' && encode::target_id(s).has_value(); }
bool window_id(std::string_view s) { return s.size() >= 2 && s[0] == '@' && encode::target_id(s).has_value(); }

// A layout that does not parse becomes an empty optional, so it costs the window its layout but
// does not end the client.
std::optional<TmuxLayout> layout_of(std::string_view text) {
  auto l = layout::parse(text);
  if (!l) return std::nullopt;
  return std::move(*l);
}

// The pointer leads into the windows vector: use it only while the model lock is held and before
// the vector grows, shrinks or is sorted.
WindowInfo* find_window(Model& m, std::string_view id) {
  for (auto& w : m.windows)
    if (w.id == id) return &w;
  return nullptr;
}

void sort_windows(Model& m) {
  std::stable_sort(m.windows.begin(), m.windows.end(),
                   [](const WindowInfo& a, const WindowInfo& b) { return a.index < b.index; });
}

// A row brings no panes and only the visible layout. Both gaps stay empty here, for the caller to
// fill from the window that the row replaces.
WindowInfo window_of(parser::WindowRow&& r) {
  WindowInfo w;
  w.id = std::move(r.id);
  w.index = r.index;
  w.active = r.active;
  w.zoomed = r.zoomed;
  if (r.layout.root) w.visible_layout = std::move(r.layout);
  w.flags = std::move(r.flags);
  w.name = std::move(r.name);
  return w;
}

ReaderEnd failed(std::string text) { return {Outcome::failed, std::move(text)}; }

}  // namespace

void Tracker::emit(ClientEvent e) {
  if (s_->sink) s_->sink->event(e);
}

// Call this without the model lock: snapshot() takes the same non-recursive mutex. That is why the
// handlers carry a flag such as found or changed out of the locked scope. Receivers share one
// constant copy, which later model changes do not touch.
void Tracker::publish_model() {
  ClientEvent e;
  e.kind = ClientEvent::Kind::model_changed;
  e.model = std::make_shared<const Model>(s_->snapshot());
  emit(std::move(e));
}

void Tracker::publish_progress() {
  if (!s_->observed) return;
  // Counts restores that wait plus those under way, so it reaches zero only when both are done.
  s_->restores_pending.set(restore_queue_.size() + entries_.size());
}

asio::awaitable<std::optional<ReaderEnd>> Tracker::line(std::string_view text) {
  auto r = parser::control_line(parser, text);
  if (!r) co_return failed(r.error().text);
  {
    // The parser keeps running totals, so they are assigned and not added. This happens before the
    // early return, so lines that complete no event are counted too.
    std::lock_guard l(s_->stats_m);
    s_->stats.unknown = parser.unknown;
    s_->stats.malformed = parser.malformed;
    s_->stats.output_bytes = parser.output_bytes;
  }
  if (!*r) co_return std::nullopt;
  co_return co_await event(**r);
}

// Only an exit and a finished block can end the client from here; the other cases fall through to
// the empty result.
asio::awaitable<std::optional<ReaderEnd>> Tracker::event(parser::ControlEvent& e) {
  switch (e.kind) {
    case EK::output:
    case EK::extended_output: co_await output(e.pane, e.data); break;
    case EK::pause: pane_paused(e.pane); break;
    case EK::continue_: paused_.erase(e.pane); break;
    case EK::layout_change: layout_changed(e); break;
    case EK::window_add: refresh_window(e.window); break;
    case EK::window_close: window_closed(e.window, false); break;
    case EK::unlinked_window_close: window_closed(e.window, true); break;
    case EK::window_renamed: {
      bool found = false;
      {
        std::lock_guard l(s_->model_m);
        if (auto* w = find_window(s_->model, e.window)) {
          w->name = parser::name_text(e.name);
          found = true;
        }
      }
      if (found) publish_model();
      break;
    }
    case EK::window_pane_changed: {
      bool found = false;
      {
        std::lock_guard l(s_->model_m);
        if (auto* w = find_window(s_->model, e.window)) {
          // Written for every pane, so the pane that was active before loses the mark in the same
          // step.
          for (auto& p : w->panes) p.active = p.id == e.pane;
          found = true;
        }
      }
      if (found) publish_model();
      break;
    }
    case EK::session_window_changed: {
      bool ours = false;
      {
        std::lock_guard l(s_->model_m);
        if (s_->model.session_id == e.session) {
          ours = true;
          for (auto& w : s_->model.windows) w.active = w.id == e.window;
        }
      }
      if (ours) {
        publish_model();
        // Without an explicit set of visible panes, visibility follows the active window, which
        // has just changed. Passing the same set again restores panes that were waiting to be
        // seen.
        set_visible_panes(visible_);
      }
      break;
    }
    case EK::session_changed: {
      bool other = false;
      {
        std::lock_guard l(s_->model_m);
        // An empty id means the session's own answer has not come yet. Only a move away from a
        // known session reloads everything.
        other = !s_->model.session_id.empty() && s_->model.session_id != e.session;
      }
      if (other) refresh_all();
      break;
    }
    case EK::session_renamed: {
      bool ours = false;
      {
        std::lock_guard l(s_->model_m);
        // A rename that carries no session id is taken to be about our session.
        if (!e.session_opt || *e.session_opt == s_->model.session_id) {
          s_->model.session_name = parser::name_text(e.name);
          ours = true;
        }
      }
      if (ours) publish_model();
      break;
    }
    case EK::sessions_changed: emit({.kind = ClientEvent::Kind::sessions_changed}); break;
    case EK::client_detached:
    case EK::client_session_changed:
      // These events do not say how many clients remain, so the count is asked for;
      // attached_answer may undo our zoom when it arrives.
      submit("display-message -p '#{session_attached}'", Reply::of(ReplyKind::attached_count));
      break;
    case EK::pane_mode_changed:
      // The event names the pane but not whether it entered or left a mode, so tmux is asked. The
      // doubled braces are fmt escapes: tmux receives '#{pane_in_mode}'.
      if (pane_id(e.pane))
        submit(fmt::format("display-message -p -t {} '#{{pane_in_mode}}'", *encode::target_id(e.pane)),
               Reply::of(ReplyKind::pane_mode, e.pane));
      break;
    case EK::subscription_changed:
      if (e.name == "korvane" && e.pane_opt) {
        // The new status is read on top of the last one known for the pane, or of a default one
        // for a pane not seen yet.
        const auto it = status_cache_.find(*e.pane_opt);
        const PaneStatus base = it == status_cache_.end() ? PaneStatus{} : it->second;
        if (auto st = subscription_status(e.data, base)) apply_pane_status(*e.pane_opt, *st);
      }
      break;
    case EK::message:
      emit({.kind = ClientEvent::Kind::message, .text = clean_text(e.data, 500)});
      break;
    case EK::config_error: {
      std::lock_guard l(s_->stats_m);
      ++s_->stats.config_errors;
      log::logger("korvane_mux::tmux::control")->debug("tmux reported a configuration error");
      break;
    }
    case EK::exit:
      // A reason given by tmux wins: even while we are detaching, such an exit counts as exited.
      // Without a reason, the detaching flag tells our own detach from an exit.
      if (e.has_reason) co_return ReaderEnd{Outcome::exited, clean_text(e.data, 200)};
      co_return ReaderEnd{detaching ? Outcome::detached : Outcome::exited, {}};
    case EK::block_begin: block_begun(e.header); break;
    case EK::block_end: co_return co_await answer(e);
    case EK::ignored:
    case EK::other: break;
  }
  co_return std::nullopt;
}

asio::awaitable<void> Tracker::output(const std::string& pane, std::string_view data) {
  if (streamed_.contains(pane)) {
    // The bytes go to the sink first, then a restore is asked for, since the pane is now back on
    // its normal screen.
    const bool left_alternate = data.find(kLeaveAlternate) != std::string_view::npos;
    if (s_->sink) co_await s_->sink->output(pane, data);
    if (left_alternate) request_restore(pane, false);
    co_return;
  }
  // Marks that output went past after the pane's state block began, so the captures that follow
  // may not match that state. Bytes that came before the block leave no mark.
  if (auto it = entries_.find(pane); it != entries_.end() && it->second.begun) it->second.output_seen = true;
  std::lock_guard l(s_->stats_m);
  ++s_->stats.output_dropped;
}

void Tracker::block_begun(const parser::BlockHeader& h) {
  // Bit 0 of the flags marks a block that answers a command of this client. Other blocks have no
  // command in the queue, so looking at its front for them would mark the wrong pane.
  if (handshake || (h.flags & 1) == 0) return;
  std::string pane;
  // The block that begins now belongs to the command at the front of the queue. Only a state query
  // starts the watch for output during a restore.
  if (s_->queue.front_kind(&pane) != ReplyKind::pane_state) return;
  if (auto it = entries_.find(pane); it != entries_.end()) {
    it->second.begun = true;
    it->second.output_seen = false;
  }
}

asio::awaitable<std::optional<ReaderEnd>> Tracker::answer(parser::ControlEvent& e) {
  {
    std::lock_guard l(s_->stats_m);
    ++s_->stats.blocks;
  }
  Answer a{std::move(e.lines), e.ok, e.header};
  // The first block goes to whoever waits for the handshake, whatever its flags. The slot is
  // emptied before the send, so the next block already takes the normal path even if the receiver
  // runs at once.
  if (handshake) {
    auto slot = std::move(*handshake);
    handshake.reset();
    slot.send(std::move(a));
    co_return std::nullopt;
  }
  // A foreign block must not take a reply from the queue, or every later answer would be paired
  // with the wrong command.
  if ((e.header.flags & 1) == 0) {
    std::lock_guard l(s_->stats_m);
    ++s_->stats.foreign_blocks;
    log::logger("korvane_mux::tmux::control")->debug("tmux block without client flag ignored");
    co_return std::nullopt;
  }
  auto reply = s_->queue.take_answered();
  // With nothing queued, the stream and the queue are out of step, and no later answer could be
  // paired with certainty.
  if (!reply) co_return failed("answer without a command");
  // Answers of one line carry one line: anything else is a block whose end a
  // pane forged, or tmux speaking another protocol. Fail closed.
  const bool one_line = reply->kind == ReplyKind::session || reply->kind == ReplyKind::one_window ||
                        reply->kind == ReplyKind::attached_count || reply->kind == ReplyKind::pane_mode ||
                        reply->kind == ReplyKind::pane_state || reply->kind == ReplyKind::pane_height;
  if (one_line && a.ok && a.lines.size() != 1) co_return failed("unexpected answer shape");
  switch (reply->kind) {
    case ReplyKind::waiter:
      if (reply->waiter) reply->waiter->send(std::move(a));
      break;
    case ReplyKind::none: break;
    case ReplyKind::list_windows: co_return apply_windows(a);
    case ReplyKind::list_panes:
      if (!a.ok) {
        // An empty payload means the listing of the whole session, without which the model cannot
        // be trusted. A single window may have closed before its listing ran, so that failure is
        // let go.
        if (reply->payload.empty()) co_return failed("list-panes failed");
        break;
      }
      panes_answer(reply->payload.empty() ? std::nullopt : std::optional(reply->payload), a);
      break;
    case ReplyKind::one_window: one_window(reply->payload, a); break;
    case ReplyKind::session: session_answer(a); break;
    case ReplyKind::attached_count: attached_answer(a); break;
    case ReplyKind::pane_mode: pane_mode_answer(reply->payload, a); break;
    case ReplyKind::pane_state: restore_state_answer(reply->payload, a); break;
    case ReplyKind::history_capture:
    case ReplyKind::alternate_capture: {
      // Captures are the pane's own text, where a line can imitate the end of
      // this block: a block longer than the capture asked for ends the client
      // before a forged line after it is read. History can shrink meanwhile (a
      // clear), and the saved screen keeps the height it had when the program
      // switched over, so both are bounded rather than exact.
      if (a.ok && a.lines.size() > reply->max_lines) co_return failed("unexpected answer shape");
      // The pane may have been forgotten while its capture was on the way; the text is then
      // dropped.
      auto it = entries_.find(reply->payload);
      if (it == entries_.end()) break;
      (reply->kind == ReplyKind::history_capture ? it->second.history : it->second.alternate) = std::move(a.lines);
      break;
    }
    case ReplyKind::pane_height: {
      // Cleared before the check, so a failed height query leaves no height from an earlier pane.
      // A visible capture that succeeds without one ends the client.
      capture_height_.reset();
      if (!a.ok) break;
      if (auto h = parser::unsigned32(a.lines.front())) capture_height_.emplace(reply->payload, *h);
      break;
    }
    case ReplyKind::visible_capture: {
      // The screen has exactly the height tmux answered right before it in
      // the same stream; a resize (ours or another client's) may have come
      // after the state answer, and its layout change only after this block.
      auto height = std::exchange(capture_height_, std::nullopt);
      // With height 24 answered for %5, a good capture of %5 must have 24 lines: 23 or 25 end the
      // client, and so does a height that belongs to another pane.
      if (a.ok && (!height || height->first != reply->payload || height->second != a.lines.size()))
        co_return failed("unexpected answer shape");
      co_await visible_capture(reply->payload, a);
      break;
    }
    case ReplyKind::pane_status: status_answer(a); break;
  }
  co_return std::nullopt;
}

std::optional<ReaderEnd> Tracker::apply_windows(const Answer& a) {
  if (!a.ok) return failed("list-windows failed");
  std::vector<WindowInfo> rows;
  std::size_t bad = 0;
  for (const auto& l : a.lines) {
    // Unreadable rows are only counted here; the count later decides whether absent windows may be
    // dropped.
    if (auto r = parser::window_row(l)) rows.push_back(window_of(std::move(*r)));
    else ++bad;
  }
  {
    std::lock_guard l(s_->model_m);
    auto& m = s_->model;
    // A listing with a row we could not read keeps the windows it did not list.
    for (auto& w : rows)
      if (auto* old = find_window(m, w.id)) {
        // Panes come from their own listing, so the known ones move over to the new row. Without
        // this each window listing would empty its windows, and the next pane listing would take
        // every pane for new.
        w.panes = std::move(old->panes);
        if (!w.layout) w.layout = std::move(old->layout);
      }
    if (bad > 0)
      for (auto& old : m.windows)
        if (std::none_of(rows.begin(), rows.end(), [&](const WindowInfo& w) { return w.id == old.id; }))
          rows.push_back(std::move(old));
    m.windows = std::move(rows);
    sort_windows(m);
  }
  if (bad > 0) {
    std::lock_guard l(s_->stats_m);
    s_->stats.bad_rows += bad;
  }
  publish_model();
  return std::nullopt;
}

void Tracker::one_window(const std::string& window, const Answer& a) {
  if (a.ok && !a.lines.empty()) {
    // The row is used only if it names the window that was asked for; otherwise the model stays as
    // it was.
    if (auto r = parser::window_row(a.lines.front()); r && r->id == window) {
      std::lock_guard l(s_->model_m);
      auto w = window_of(std::move(*r));
      if (auto* old = find_window(s_->model, window)) {
        w.panes = std::move(old->panes);
        *old = std::move(w);
      } else {
        s_->model.windows.push_back(std::move(w));
        sort_windows(s_->model);
      }
    }
  }
  publish_model();
}

void Tracker::session_answer(const Answer& a) {
  if (!a.ok || a.lines.empty()) return;
  auto f = parser::split_fields(a.lines.front(), 8);
  if (!f) return;
  std::lock_guard l(s_->model_m);
  // The id and the creation time are replaced only if they parse, so a bad field keeps the known
  // value. Nothing is published here; in refresh_all the window listing queued next does that.
  if (auto id = parser::session_id((*f)[4])) s_->model.session_id = *id;
  if (auto c = parser::number((*f)[5])) s_->model.session_created = *c;
  s_->model.session_name = parser::name_text((*f)[7]);
}

void Tracker::attached_answer(const Answer& a) {
  if (!a.lines.empty()) {
    if (auto n = parser::unsigned32(a.lines.front())) {
      {
        std::lock_guard l(s_->model_m);
        s_->model.attached_clients = *n;
      }
      // The count includes this client, so 2 means somebody else is attached. Zoom belongs to the
      // window and not to a client, so ours would change their view as well.
      if (*n > 1) unzoom();
    }
  }
  // Published before the client is marked ready, so whoever waits for ready finds that the sink
  // already has the first model. A count that failed or did not parse still gets this far.
  publish_model();
  // The last of the first queries: the model now holds the session's windows and panes.
  if (first_model_) {
    first_model_ = false;
    s_->set_ready();
  }
}

void Tracker::pane_mode_answer(const std::string& pane, const Answer& a) {
  if (!a.ok || a.lines.empty()) return;
  const bool in_mode = a.lines.front() == "1";
  bool changed = false;
  {
    std::lock_guard l(s_->model_m);
    for (auto& w : s_->model.windows)
      for (auto& p : w.panes)
        if (p.id == pane && p.in_mode != in_mode) {
          p.in_mode = in_mode;
          changed = true;
        }
  }
  // Sent for every good answer, even if the model already had this mode; only the model itself is
  // published on a change.
  emit({.kind = ClientEvent::Kind::pane_mode, .pane = pane, .flag = in_mode});
  if (changed) publish_model();
}

void Tracker::panes_answer(const std::optional<std::string>& window, const Answer& a) {
  std::vector<PaneFields> rows;
  std::size_t bad = 0;
  for (const auto& l : a.lines) {
    if (auto r = apply_pane_fields(l)) rows.push_back(std::move(*r));
    else ++bad;
  }
  // Both sets span all windows, even when one was listed, so a pane still held by another window
  // is not reported as closed. With before {%1, %2} and after {%2, %3}, %1 is closed and %3 is
  // restored.
  std::unordered_set<std::string> before, after;
  std::vector<std::string> resized, added;
  std::vector<ClientEvent> resize_events;
  {
    std::lock_guard l(s_->model_m);
    for (const auto& w : s_->model.windows)
      for (const auto& p : w.panes) before.insert(p.id);
    for (auto& w : s_->model.windows) {
      if (window && w.id != *window) continue;
      std::vector<PaneInfo> panes;
      for (auto& r : rows) {
        // A row is used only by the window it names. Rows for windows the model does not hold are
        // left out, which is why windows have to be listed before panes.
        if (r.window != w.id) continue;
        auto old = std::find_if(w.panes.begin(), w.panes.end(), [&](const PaneInfo& p) { return p.id == r.pane.id; });
        if (old != w.panes.end()) {
          if (old->width != r.pane.width || old->height != r.pane.height)
            resize_events.push_back({.kind = ClientEvent::Kind::pane_resized, .pane = r.pane.id,
                                     .width = r.pane.width, .height = r.pane.height});
          // The known mode is kept over the one in the row; mode answers and statuses are what
          // change it.
          r.pane.in_mode = old->in_mode;
          // A dead pane's status cannot change: a row without it (listed before tmux had it) keeps the one known.
          if (r.pane.dead && old->dead && !r.pane.exit_status) r.pane.exit_status = old->exit_status;
        }
        panes.push_back(std::move(r.pane));
      }
      // A row that did not parse may be one of the panes (a path with a line
      // feed splits its row): such an answer adds and updates, never removes.
      if (bad > 0)
        for (auto& old : w.panes)
          if (std::none_of(panes.begin(), panes.end(), [&](const PaneInfo& p) { return p.id == old.id; }))
            panes.push_back(std::move(old));
      w.panes = std::move(panes);
    }
    for (const auto& w : s_->model.windows)
      for (const auto& p : w.panes) after.insert(p.id);
  }
  if (bad > 0) {
    std::lock_guard l(s_->stats_m);
    s_->stats.bad_rows += bad;
  }
  for (const auto& id : before)
    if (!after.contains(id)) {
      // The pane's state goes first, so a sink that reacts to the event finds nothing left of it
      // in the tracker.
      forget_pane(id);
      emit({.kind = ClientEvent::Kind::pane_closed, .pane = id});
    }
  for (auto& e : resize_events) emit(std::move(e));
  for (const auto& id : after)
    if (!before.contains(id)) request_restore(id, false);
  publish_model();
  publish_progress();
}

void Tracker::status_answer(const Answer& a) {
  // Cleared even for a failed answer; otherwise one failure would stop the polling for good.
  status_poll_in_flight_ = false;
  if (!a.ok) return;
  std::size_t bad = 0;
  for (const auto& l : a.lines) {
    if (auto st = pane_status_line(l)) apply_pane_status(st->first, st->second);
    else ++bad;
  }
  if (bad > 0) {
    std::lock_guard l(s_->stats_m);
    s_->stats.bad_rows += bad;
  }
}

void Tracker::apply_pane_status(const std::string& pane, const PaneStatus& st) {
  // A listing may have put back an older picture of the pane since the status
  // was last seen: the model takes the status every time, the event only goes
  // out for a new one.
  auto cached = status_cache_.find(pane);
  const bool fresh = cached == status_cache_.end() || !(cached->second == st);
  status_cache_[pane] = st;
  bool changed = false;
  {
    std::lock_guard l(s_->model_m);
    for (auto& w : s_->model.windows)
      for (auto& p : w.panes) {
        if (p.id != pane) continue;
        const PaneInfo old = p;
        p.dead = st.dead;
        p.in_mode = st.in_mode;
        // An exit status is kept only for a dead pane, so a pane that runs again loses its old
        // one. A status without a command, in contrast, leaves the last known command in place.
        p.exit_status = st.dead ? st.dead_status : std::nullopt;
        if (st.current_command) p.current_command = st.current_command;
        // Accumulated over the loop, so a later copy of the pane that did not change cannot hide
        // an earlier one that did.
        changed = changed || !(old == p);
      }
  }
  if (fresh) emit({.kind = ClientEvent::Kind::pane_status, .pane = pane, .status = st});
  if (changed) publish_model();
}

void Tracker::layout_changed(const parser::ControlEvent& e) {
  auto full = layout_of(e.layout);
  auto visible = layout_of(e.visible_layout);
  std::vector<ClientEvent> resized;
  bool unknown_panes = false;
  {
    std::lock_guard l(s_->model_m);
    auto* w = find_window(s_->model, e.window);
    if (!w) {
      refresh_window(e.window);  // only queues commands; it takes no model lock
      return;
    }
    w->zoomed = e.flags.find('Z') != std::string::npos;
    w->layout = full;
    w->visible_layout = visible;
    // The full layout comes first because the visible one of a zoomed window holds just the zoomed
    // pane, and the others would look killed. The visible layout serves only if the full one did
    // not parse.
    const auto& tree = full ? full : visible;
    if (tree && tree->root) {
      const auto leaves = tree->root->panes();
      // A pane gone from the layout was killed: the window's listing removes it.
      for (const auto& p : w->panes)
        if (std::none_of(leaves.begin(), leaves.end(), [&](const LayoutNode::Leaf& l) { return l.pane == p.id; }) &&
            !p.floating)
          unknown_panes = true;
      for (const auto& leaf : leaves) {
        auto p = std::find_if(w->panes.begin(), w->panes.end(), [&](const PaneInfo& x) { return x.id == leaf.pane; });
        if (p == w->panes.end()) {
          unknown_panes = true;
        } else if (p->width != leaf.rect.w || p->height != leaf.rect.h) {
          p->width = leaf.rect.w;
          p->height = leaf.rect.h;
          // Collected under the lock and sent after it, because the sink runs inside emit and may
          // want the model.
          resized.push_back({.kind = ClientEvent::Kind::pane_resized, .pane = leaf.pane, .width = leaf.rect.w,
                             .height = leaf.rect.h});
        }
      }
    }
  }
  for (auto& r : resized) emit(std::move(r));
  // A layout has only ids and sizes, so new and missing panes are left to a listing: panes_answer
  // then restores or closes them. A floating pane is not expected among the leaves and causes no
  // listing by its absence.
  if (unknown_panes && window_id(e.window))
    submit(fmt::format("list-panes -t {} -F '{}'", *encode::target_id(e.window), kPaneFormat),
           Reply::of(ReplyKind::list_panes, e.window));
  publish_model();
}

void Tracker::window_closed(const std::string& window, bool unlinked) {
  std::vector<PaneInfo> panes;
  {
    std::lock_guard l(s_->model_m);
    auto& ws = s_->model.windows;
    auto it = std::find_if(ws.begin(), ws.end(), [&](const WindowInfo& w) { return w.id == window; });
    // A window outside the model is ignored, so a repeated close, or the close of another
    // session's window, sends no events.
    if (it == ws.end()) return;
    panes = std::move(it->panes);
    ws.erase(it);
  }
  (void)unlinked;
  for (const auto& p : panes) {
    forget_pane(p.id);
    emit({.kind = ClientEvent::Kind::pane_closed, .pane = p.id});
  }
  publish_model();
  publish_progress();
}

void Tracker::refresh_all() {
  // Stops the output of every pane from reaching the sink until it is streamed again, since the
  // screens may belong to another session.
  streamed_.clear();
  submit(fmt::format("display-message -p '{}'", kSessionFormat), Reply::of(ReplyKind::session));
  // Queued ahead of the panes on purpose: panes_answer only fills windows that the model already
  // holds.
  submit(fmt::format("list-windows -F '{}'", kWindowFormat), Reply::of(ReplyKind::list_windows));
  submit(fmt::format("list-panes -s -F '{}'", kPaneFormat), Reply::of(ReplyKind::list_panes));
  std::vector<std::string> panes;
  {
    std::lock_guard l(s_->model_m);
    for (const auto& w : s_->model.windows)
      for (const auto& p : w.panes) panes.push_back(p.id);
  }
  // Asked for after the lock is released, from a copy of the ids. Panes that turn out to be gone
  // are dropped again by forget_pane when the listing arrives.
  for (const auto& p : panes) request_restore(p, false);
}

void Tracker::refresh_window(const std::string& window) {
  if (!window_id(window)) return;
  const auto t = *encode::target_id(window);
  submit(fmt::format("display-message -p -t {} '{}'", t, kWindowFormat), Reply::of(ReplyKind::one_window, window));
  // The window id travels as the payload, so panes_answer leaves the panes of other windows alone
  // and a failure does not end the client.
  submit(fmt::format("list-panes -t {} -F '{}'", t, kPaneFormat), Reply::of(ReplyKind::list_panes, window));
}

void Tracker::zoom_pane(const std::string& pane) {
  if (!pane_id(pane)) return;
  bool zoomed = false;
  std::uint32_t attached = 0;
  {
    std::lock_guard l(s_->model_m);
    attached = s_->model.attached_clients;
    for (const auto& w : s_->model.windows)
      for (const auto& p : w.panes)
        if (p.id == pane) zoomed = w.zoomed;
  }
  const auto t = *encode::target_id(pane);
  // With another client attached, the pane is selected but not zoomed, so their view of the window
  // keeps its layout.
  if (attached < 2) {
    submit("select-pane -Z -t " + t, Reply::of(ReplyKind::none));
    // resize-pane -Z is a toggle: sent to a window already zoomed, it would undo the zoom.
    if (!zoomed) submit("resize-pane -Z -t " + t, Reply::of(ReplyKind::none));
    zoomed_ = pane;
  } else {
    submit("select-pane -t " + t, Reply::of(ReplyKind::none));
  }
}

void Tracker::unzoom() {
  // Forgotten at once, so a zoom is undone at most one time, and not at all if the window is no
  // longer zoomed.
  auto pane = std::exchange(zoomed_, std::nullopt);
  if (!pane || !pane_id(*pane)) return;
  bool zoomed = false;
  {
    std::lock_guard l(s_->model_m);
    for (const auto& w : s_->model.windows)
      for (const auto& p : w.panes)
        if (p.id == *pane) zoomed = w.zoomed;
  }
  if (zoomed) submit("resize-pane -Z -t " + *encode::target_id(*pane), Reply::of(ReplyKind::none));
}

std::optional<ReaderEnd> Tracker::tick() {
  // Answers come in order, so one overdue command holds up all those behind it; the client ends
  // instead of waiting on.
  if (s_->queue.late(Clock::now())) return failed("command timed out");
  poll_status();
  return std::nullopt;
}

void Tracker::poll_status() {
  if (!s_->status_polling || status_poll_in_flight_ || detaching || !s_->observed) return;
  // Three ticks pass and the fourth sends a poll. Ticks during an unanswered poll return above and
  // are not counted, so a slow tmux never has two status polls queued.
  if (++poll_ticks_ < 4) return;
  poll_ticks_ = 0;
  status_poll_in_flight_ = true;
  submit(fmt::format("list-panes -s -F '{}'", kPaneStatusFormat), Reply::of(ReplyKind::pane_status));
}

void Tracker::pane_paused(const std::string& pane) {
  {
    std::lock_guard l(s_->stats_m);
    ++s_->stats.pauses;
  }
  // Holds the pane's pauses of the last 60 seconds. Pauses at 0, 20 and 50 s make three; at 0, 20
  // and 80 s the first two are dropped at 80, which leaves one.
  auto& times = pause_times_[pane];
  const auto now = Clock::now();
  while (!times.empty() && now - times.front() >= std::chrono::seconds(60)) times.pop_front();
  times.push_back(now);
  paused_.insert(pane);
  // A visible pane is restored however often it pauses. A hidden one is restored for the first two
  // pauses in the window and switched off at the third, which spares repeated captures nobody
  // sees.
  if (times.size() < 3 || pane_visible(pane)) {
    request_restore(pane, true);
    return;
  }
  if (switched_off_.contains(pane) || !pane_id(pane)) return;
  // tmux then sends this client no output of the pane until set_visible_panes turns it on again.
  submit(fmt::format("refresh-client -A '{}:off'", pane), Reply::of(ReplyKind::none));
  switched_off_.insert(pane);
}

void Tracker::set_visible_panes(std::optional<std::unordered_set<std::string>> panes) {
  visible_ = std::move(panes);
  // Copied out before the loop, which erases from switched_off_ as it goes. A pane in both sets is
  // taken once.
  std::vector<std::string> waiting;
  for (const auto& p : paused_) waiting.push_back(p);
  for (const auto& p : switched_off_)
    if (!paused_.contains(p)) waiting.push_back(p);
  for (const auto& p : waiting) {
    // A pane whose restore is under way is left alone, so it does not get a second one.
    if (!pane_visible(p) || entries_.contains(p)) continue;
    // Output is turned on before the restore is queued, so what the pane prints after the capture
    // is not lost.
    if (switched_off_.erase(p) > 0) submit(fmt::format("refresh-client -A '{}:on'", p), Reply::of(ReplyKind::none));
    request_restore(p, paused_.contains(p));
  }
}

bool Tracker::pane_visible(const std::string& pane) const {
  // An explicit set decides alone, even when empty. Without one, the panes of the active window
  // count as visible, and the model lock is taken, so callers must not hold it.
  if (visible_) return visible_->contains(pane);
  std::lock_guard l(s_->model_m);
  for (const auto& w : s_->model.windows)
    if (w.active)
      for (const auto& p : w.panes)
        if (p.id == pane) return true;
  return false;
}

void Tracker::forget_pane(const std::string& pane) {
  // Erasing the entry also makes answer() drop captures still on their way for this pane. Any new
  // state kept per pane has to be erased here too, or it outlives the pane.
  entries_.erase(pane);
  restore_queue_.erase(std::remove(restore_queue_.begin(), restore_queue_.end(), pane), restore_queue_.end());
  streamed_.erase(pane);
  paused_.erase(pane);
  switched_off_.erase(pane);
  pause_times_.erase(pane);
  status_cache_.erase(pane);
}

void Tracker::finish(const ReaderEnd& end) {
  MuxError failure = end.outcome == Outcome::failed ? parser::output_error(end.text)
                                                     : MuxError::of(MuxError::Kind::transport, "client ended");
  // Waiting commands are failed first, so nobody keeps waiting for an answer that cannot come. A
  // failed client passes its own text on; other ends give a transport error.
  s_->queue.fail(std::move(failure));
  handshake.reset();
  // Starts from the current status, so ready keeps its value. The status is set before the event,
  // so a sink that reacts to the end reads the final outcome.
  auto st = s_->status.get().value;
  st.outcome = end.outcome;
  st.text = end.text;
  s_->status.set(std::move(st));
  emit({.kind = ClientEvent::Kind::ended, .text = end.text});
}

}  // namespace korvane::mux::tmux::control
