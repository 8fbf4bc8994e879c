#include "desktop/workspace/terminals/herdr_panes.h"

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <QTimer>

#include <chrono>

#include "common/log.h"
#include "desktop/bridge/choice_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/core_call.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

using core::services::HerdrControlMode;

namespace {
constexpr int kRestoreTries = 30;
constexpr std::chrono::milliseconds kRestoreEvery{1000};
}  // namespace

HerdrPanes::HerdrPanes(CoreSessions& sessions, WindowParts<TabsSummary, Notices, ModalSlot, CoreActions> window)
    : sessions_(sessions),
      tab_summary_(window.get<TabsSummary>()),
      notices_(window.get<Notices>()),
      modal_(window.get<ModalSlot>()),
      actions_(window.get<CoreActions>()) {
  tab_summary_.terminals().on_herdr_ended([this, alive = std::weak_ptr<bool>(alive_)](const TerminalTabs::HerdrEnded& e) {
    if (!alive.lock()) return;
    if (e.reopen) reopen(e.host, e.tab, e.tab_key);
    else replace(e.host, e.session_id, e.tab_key);
  });
  tab_summary_.terminals().on_herdr_restore([this, alive = std::weak_ptr<bool>(alive_)](const RecordId& host,
                                                                                         const HerdrTab& tab) {
    if (alive.lock()) restore(host, tab.key, tab.pane);
  });
}

HerdrPanes::~HerdrPanes() {
  tab_summary_.terminals().on_herdr_ended(nullptr);
  tab_summary_.terminals().on_herdr_restore(nullptr);
}

void HerdrPanes::open(const RecordId& host, const std::string& key, const std::string& pane) {
  start(Opening{host, key, pane, std::nullopt, std::nullopt});
}

void HerdrPanes::reopen(const RecordId& host, const HerdrTab& tab, std::uint64_t tab_key) {
  start(Opening{host, tab.key, tab.pane, tab.observe ? std::optional(HerdrControlMode::Observe) : std::nullopt,
                tab_key});
}

void HerdrPanes::replace(const RecordId& host, const std::string& session_id, std::uint64_t tab_key) {
  auto ids = sessions_.core_ids(session_id);
  tab_summary_.terminals().replace_with_next(host, tab_key);
  if (ids && sessions_.open_shell_on(ids->first, host)) return;
  tab_summary_.terminals().dial_in_place(host, tab_key, true);
}

void HerdrPanes::start(Opening o) {
  const auto& info = tab_summary_.terminals().tab_info();
  for (const auto& t : tab_summary_.tabs()) {
    auto it = info.find(t.tab_key);
    if (it == info.end() || it->second.host != o.host || !sessions_.live(t.session_id) ||
        sessions_.tab_status(t.session_id) != kConnected)
      continue;
    if (auto ids = sessions_.core_ids(t.session_id)) return attach(ids->first, std::move(o));
  }
  // No live connection of the host: it is dialled, and the open goes on once it is up.
  const auto host = o.host;
  waiting_.insert_or_assign(host, std::move(o));
  tab_summary_.terminals().connect_in_background(host);
}

void HerdrPanes::restore(const RecordId& host, const std::string& key, const std::string& pane) {
  restoring_.push_back(Opening{host, key, pane, std::nullopt, std::nullopt, 1});
}

void HerdrPanes::host_session_opened(const RecordId& host, const std::string& session_id) {
  auto ids = sessions_.core_ids(session_id);
  for (auto it = restoring_.begin(); it != restoring_.end();) {
    if (it->host != host || !ids) {
      ++it;
      continue;
    }
    attach(ids->first, std::move(*it));
    it = restoring_.erase(it);
  }
  auto w = waiting_.find(host);
  if (w == waiting_.end()) return;
  auto waiting = std::move(w->second);
  waiting_.erase(w);
  if (auto ids = sessions_.core_ids(session_id)) attach(ids->first, std::move(waiting));
}

void HerdrPanes::attach(const RecordId& session, Opening o) {
  if (!bridge::CoreBridge::installed()) return;
  using R = Result<core::services::HerdrOpen>;
  auto work = [o, session](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
    auto opening = bridge::open_herdr_pane(std::move(core), o.host, session, o.key, o.pane, o.mode, term::GridSize{});
    co_return co_await std::move(opening);
  };
  auto done = [this, alive = std::weak_ptr<bool>(alive_), session, o](R r) {
    if (!alive.lock()) return;
    opened(session, o, std::move(r));
  };
  // An attach cut short would leave herdr's pane held with nobody on it: it
  // runs to its end, and a window gone meanwhile only drops its answer. A
  // control the user chose waits under the layer; a plain open does not.
  if (o.mode) {
    run_core_action(actions_, bridge::CoreBridge::global(), std::move(work), std::move(done), TaskCall::to_its_end);
  } else {
    spawn_in_window(actions_, bridge::CoreBridge::global(), std::move(work), std::move(done), TaskWait::none,
                    TaskCall::to_its_end);
  }
}

void HerdrPanes::opened(const RecordId& session, const Opening& o, Result<core::services::HerdrOpen> r) {
  // Right after a restart the host's herdr may not be known yet: a restored pane is asked for again.
  if (!r && o.tries > 0 && o.tries < kRestoreTries) {
    auto again = o;
    ++again.tries;
    QTimer::singleShot(kRestoreEvery, [this, alive = std::weak_ptr<bool>(alive_), session, again] {
      if (alive.lock()) attach(session, again);
    });
    return;
  }
  if (!r) {
    log::logger("korvane_desktop::sessions")->warn("the herdr pane did not open: {}", code_text(r.error().code));
    notices_.set_notice(error_notice(r.error(), true));
    tab_summary_.notify();
    return;
  }
  if (auto* open = std::get_if<core::session::OpenedTerminal>(&*r)) {
    const auto id = open->attachment.to_string();
    if (o.replacing) tab_summary_.terminals().replace_with_next(o.host, *o.replacing);
    // Whatever runs in the pane is no new shell: no startup snippet is typed into it.
    tab_summary_.terminals().herdr_opening(o.host, HerdrTab{o.key, o.pane, o.mode == HerdrControlMode::Observe});
    sessions_.add_terminal_tab(std::move(*open), o.host, false);
    tab_summary_.terminals().herdr_tab_opened(id, HerdrTab{o.key, o.pane, o.mode == HerdrControlMode::Observe});
    return;
  }
  // Held by another client even now: asked again, on the session that holds on meanwhile.
  ask(std::get<core::services::HerdrControlled>(*r).session, o);
}

void HerdrPanes::ask(const RecordId& session, Opening o) {
  const auto lang = tab_summary_.language();
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title_key = "terminal.herdr.controlled_title";
  d.body = i18n::tr(lang, "terminal.herdr.controlled_body");
  d.confirm_key = "terminal.herdr.take_over";
  d.secondary_key = "terminal.herdr.observe";
  auto again = [this, alive = std::weak_ptr<bool>(alive_), session, o](HerdrControlMode mode) {
    return [this, alive, session, o, mode](Workspace&) {
      if (!alive.lock()) return;
      auto chosen = o;
      chosen.mode = mode;
      attach(session, std::move(chosen));
    };
  };
  d.on_confirm = again(HerdrControlMode::TakeOver);
  d.on_secondary = again(HerdrControlMode::Observe);
  // Cancel leaves quietly: nothing was attached; the hold the refusal put on
  // the session goes, so it lives as long as its tabs do.
  d.on_cancel = [this, alive = std::weak_ptr<bool>(alive_), session] {
    if (alive.lock()) sessions_.release_hold(session);
  };
  modal_.raise_dialog(std::move(d));
}

}  // namespace korvane::desktop::workspace
