#include "desktop/workspace/terminals/herdr_panes.h"

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/bind_executor.hpp>

#include "common/log.h"
#include "desktop/bridge/choice_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

using core::services::HerdrControlMode;

HerdrPanes::HerdrPanes(CoreSessions& sessions, WindowParts<TabsSummary, Notices, ModalSlot, WaitLayer> window)
    : sessions_(sessions),
      tab_summary_(window.get<TabsSummary>()),
      notices_(window.get<Notices>()),
      modal_(window.get<ModalSlot>()),
      wait_(window.get<WaitLayer>()) {}

HerdrPanes::~HerdrPanes() = default;

void HerdrPanes::open(const RecordId& host, const std::string& key, const std::string& pane) {
  const auto& info = tab_summary_.terminals().tab_info();
  for (const auto& t : tab_summary_.tabs()) {
    auto it = info.find(t.tab_key);
    if (it == info.end() || it->second.host != host || !sessions_.live(t.session_id)) continue;
    if (auto ids = sessions_.core_ids(t.session_id)) return attach(host, ids->first, key, pane, std::nullopt);
  }
  waiting_[host] = Waiting{key, pane};
  tab_summary_.terminals().connect_in_background(host);
}

void HerdrPanes::host_session_opened(const RecordId& host, const std::string& session_id) {
  auto w = waiting_.find(host);
  if (w == waiting_.end()) return;
  auto waiting = std::move(w->second);
  waiting_.erase(w);
  if (auto ids = sessions_.core_ids(session_id)) attach(host, ids->first, waiting.key, waiting.pane, std::nullopt);
}

void HerdrPanes::attach(const RecordId& host, const RecordId& session, const std::string& key, const std::string& pane,
                        std::optional<HerdrControlMode> mode) {
  if (!bridge::CoreBridge::installed()) return;
  using R = Result<core::services::HerdrOpen>;
  auto work = [host, session, key, pane, mode](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
    auto opening = bridge::open_herdr_pane(std::move(core), host, session, key, pane, mode, term::GridSize{});
    co_return co_await std::move(opening);
  };
  auto task = bridge::CoreBridge::global().call(std::move(work));
  task.release_cancel();
  if (mode) wait_.begin_wait();
  task.async_result(asio::bind_executor(
      bridge::ui_executor(), [this, alive = std::weak_ptr<bool>(alive_), host, session, key, pane, mode](R r) {
        if (!alive.lock()) return;
        if (mode) wait_.end_wait();
        if (!r) {
          log::logger("korvane_desktop::sessions")->warn("the herdr pane did not open: {}", code_text(r.error().code));
          notices_.set_notice(error_text(tab_summary_.language(), r.error(), true));
          tab_summary_.notify();
          return;
        }
        if (auto* opened = std::get_if<core::session::OpenedTerminal>(&*r))
          return sessions_.add_terminal_tab(std::move(*opened), host);
        // Held by another client even now: asked again.
        ask(host, session, key, pane);
      }));
}

void HerdrPanes::ask(const RecordId& host, const RecordId& session, const std::string& key, const std::string& pane) {
  const auto lang = tab_summary_.language();
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title_key = "terminal.herdr.controlled_title";
  d.body = i18n::tr(lang, "terminal.herdr.controlled_body");
  d.confirm_key = "terminal.herdr.take_over";
  d.secondary_key = "terminal.herdr.observe";
  auto again = [this, alive = std::weak_ptr<bool>(alive_), host, session, key, pane](HerdrControlMode mode) {
    return [this, alive, host, session, key, pane, mode](Workspace&) {
      if (!alive.lock()) return;
      attach(host, session, key, pane, mode);
    };
  };
  d.on_confirm = again(HerdrControlMode::TakeOver);
  d.on_secondary = again(HerdrControlMode::Observe);
  // Cancel leaves quietly: nothing was attached, the host's connection stays.
  modal_.raise_dialog(std::move(d));
}

}  // namespace korvane::desktop::workspace
