// What a saved host's connection opens when it offers sessions: the chooser
// on the connecting page (or the remembered session at once), then the
// picked tmux session, herdr session or plain shell in the host's tab.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/bind_executor.hpp>

#include "common/log.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

namespace {

chooser::ChooserData chooser_data(const bridge::SessionOffer& offer) {
  chooser::ChooserData d;
  for (const auto& t : offer.tmux) d.tmux.push_back({t.name, t.key, t.windows, t.clients, t.activity_ms});
  for (const auto& h : offer.herdr) d.herdr.push_back({h.socket, h.name});
  if (offer.tmux_path) d.tmux_available = true;
  return d;
}

}  // namespace

void CoreSessions::offer_choice(const RecordId& host, core::session::OpenedTerminal shell, bridge::SessionOffer offer) {
  if (offer.pick) {
    const chooser::Answer picked{chooser::Answer::Kind::attach, *offer.pick};
    return open_choice(host, std::move(shell), offer, picked);
  }
  auto data = chooser_data(offer);
  auto remembered = offer.remembered;
  auto answer = [this, alive = std::weak_ptr<bool>(alive_), host, shell, offer = std::move(offer),
                 service = &service_](chooser::Answer a) {
    if (!alive.lock()) {
      service->close_session(shell.session);
      return;
    }
    open_choice(host, shell, offer, a);
  };
  tab_summary_.terminals().ask_session_choice(host, std::move(data), std::move(remembered), std::move(answer));
}

void CoreSessions::open_choice(const RecordId& host, core::session::OpenedTerminal shell,
                               const bridge::SessionOffer& offer, const chooser::Answer& answer) {
  using Kind = chooser::Answer::Kind;
  if (answer.kind == Kind::cancel) {
    // The attempt was given up while it asked: its connection goes.
    service_.close_session(shell.session);
    return;
  }
  // A pick that cannot open leaves the user the host's shell, with the reason in the notice line.
  auto plain = [this, alive = std::weak_ptr<bool>(alive_), host, shell](std::optional<CodedError> e) {
    if (!alive.lock()) return;
    add_remote_tab(shell, host, "");
    // Told once the shell's tab is there: a notice belongs to the tab shown when it came.
    if (e) {
      log::logger("korvane_desktop::sessions")->warn("the picked session did not open: {}", code_text(e->code));
      notices_.set_notice(error_notice(*e, true));
      tab_summary_.notify();
    }
  };
  if (answer.kind == Kind::plain_shell || !bridge_) return plain(std::nullopt);
  std::weak_ptr<bool> alive = alive_;
  if (answer.kind == Kind::attach && answer.key.starts_with("herdr-tui:")) {
    auto entry = std::find_if(offer.herdr.begin(), offer.herdr.end(), [&](const auto& h) { return h.key() == answer.key; });
    if (entry == offer.herdr.end()) return plain(CodedError::core(ErrorCode::invalid_input));
    using R = Result<core::session::OpenedTerminal>;
    auto work = [session = shell.session, entry = *entry, size = size_](std::shared_ptr<bridge::CoreState> core,
                                                                       Cancel) -> asio::awaitable<R> {
      auto opening = bridge::open_herdr(std::move(core), session, entry, size);
      co_return co_await std::move(opening);
    };
    auto task = bridge_->call(std::move(work));
    task.release_cancel();
    task.async_result(asio::bind_executor(bridge::ui_executor(), [this, alive, host, shell, plain,
                                                                  key = answer.key](R r) {
      if (!alive.lock()) return;
      if (!r) return plain(r.error());
      add_remote_tab(std::move(*r), host, "", false);
      choice_settled(host, shell, key);
    }));
    return;
  }
  if (!tmux_opener_) return plain(CodedError::core(ErrorCode::unsupported));
  // An empty key: the attach makes the new session (on the offer's socket) itself.
  auto attach = [this, alive, host, shell, plain, path = offer.tmux_path, socket = offer.tmux_socket](
                    const std::string& key, const std::string& name) {
    if (!alive.lock()) return;
    tmux_opener_(host, shell.session, key, name, path, key.empty() ? socket : std::nullopt,
                 [this, alive, host, shell, plain](std::optional<std::string> attached) {
                   if (!alive.lock()) return;
                   // The attach's own failure is in the notice line already.
                   if (!attached) return plain(std::nullopt);
                   choice_settled(host, shell, *attached);
                 });
  };
  if (answer.kind == Kind::attach) {
    auto t = std::find_if(offer.tmux.begin(), offer.tmux.end(), [&](const auto& e) { return e.key == answer.key; });
    if (t == offer.tmux.end()) return plain(CodedError::core(ErrorCode::invalid_input));
    return attach(t->key, t->name);
  }
  if (!offer.tmux_path) return plain(CodedError::core(ErrorCode::unsupported));
  attach(std::string(), std::string());
}

bool CoreSessions::open_shell_on(const RecordId& session, const RecordId& host) {
  if (!terminal_opener_ || !service_.status(session)) return false;
  core::session::TerminalSettings settings;
  settings.size = size_;
  terminal_opener_(session, settings, std::nullopt,
                   [this, alive = std::weak_ptr<bool>(alive_), host](Result<core::session::OpenedTerminal> r) {
                     if (!alive.lock()) return;
                     if (!r) return failed(r.error());
                     // Keyed by its terminal: other tabs may share the session.
                     auto id = r->attachment.to_string();
                     open_.emplace(id, std::move(*r));
                     succeeded();
                     tab_summary_.terminals().session_opened(host, id, "");
                   });
  return true;
}

void CoreSessions::choice_settled(const RecordId& host, const core::session::OpenedTerminal& shell,
                                  const std::string& key) {
  // The picked session's terminals hold the connection now.
  service_.detach(shell.attachment);
  tab_summary_.host_connection_opened(host, shell.session.to_string());
  if (!bridge_) return;
  auto work = [host, key](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<Result<void>> {
    co_await bridge::remember_choice(std::move(core), host, key);
    co_return Result<void>{};
  };
  bridge_->call(std::move(work)).detach();
}

}  // namespace korvane::desktop::workspace
