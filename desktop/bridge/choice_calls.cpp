#include "desktop/bridge/choice_calls.h"

#include "common/async/timeout.h"
#include "common/log.h"
#include "core/boot/host_book_open.h"
#include "core/hostbook/settings_calls.h"
#include "core/mux/agent_service.h"
#include "core/mux/herdr_links.h"
#include "core/services/hub_attach.h"
#include "core/session/connection_transport.h"
#include "core/session/remote_session.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_state.h"

#include <chrono>

namespace korvane::desktop::bridge {

namespace {

auto log() { return log::logger("korvane_desktop::sessions"); }

// The connection the session runs on now; none while it has none.
std::shared_ptr<ssh::connection::Connection> connection_of(const std::shared_ptr<CoreState>& core,
                                                           const RecordId& session) {
  if (!core || !core->sessions) return nullptr;
  auto s = core->sessions->registry()->find(session);
  auto remote = s ? std::dynamic_pointer_cast<core::session::RemoteSession>(s->backend()) : nullptr;
  if (!remote || s->closing()) return nullptr;
  return core::session::connection_of(remote->transports()->get().value.transport);
}

}  // namespace

asio::awaitable<std::optional<SessionOffer>> offer_sessions(std::shared_ptr<CoreState> core, RecordId host,
                                                            RecordId session, std::optional<std::string> reopen) {
  if (!core || !core->core_context) co_return std::nullopt;
  auto open = core::boot::open_host_book(core->core_context);
  auto book = co_await std::move(open);
  if (!book) co_return std::nullopt;
  auto reading = (*book)->session_start(host);
  auto side = co_await std::move(reading);
  if (!side) {
    log()->info("a host's start mode could not be read: {}", code_text(side.error().code));
    co_return std::nullopt;
  }
  if (side->mode == vault::records::SessionAttach::never && !reopen) co_return std::nullopt;
  // The device's setting not to look for multiplexers on connect (a restored
  // tab still asks for the session it showed).
  if (!reopen) {
    auto general = co_await core::hostbook::settings_calls::general_values(**book);
    if (general && general->mux_discovery == vault::records::MuxDiscovery::never) co_return std::nullopt;
  }
  core::multiplexer::ChoiceSettings settings;
  settings.mode = side->mode == vault::records::SessionAttach::auto_attach || reopen ? mux::StartMode::auto_reopen
                                                                                     : mux::StartMode::ask;
  settings.tmux_path = side->tmux_path;
  settings.herdr_path = side->herdr_path;
  settings.tmux_socket = side->tmux_socket;
  settings.last_attached_key = side->last_attached_key;
  // This device's own last attach (a tab's, from the chooser or the Sessions
  // page) is newer than the host's record whenever there is one.
  if (auto service = core->agents ? core->agents->get() : nullptr)
    if (auto mine = service->last_attached_key(host.to_string())) settings.last_attached_key = std::move(mine);
  // A restored tab asks for its own session whatever was attached since.
  if (reopen) settings.last_attached_key = reopen;
  auto offering = core::multiplexer::offer_sessions(connection_of(core, session), std::move(settings));
  auto offer = co_await std::move(offering);
  // The attach that follows decides on control mode before the host's discovery ran.
  if (offer && offer->tmux_version)
    if (auto service = core->agents ? core->agents->get() : nullptr)
      service->note_tmux_version(host.to_string(), *offer->tmux_version);
  co_return offer;
}

asio::awaitable<void> remember_choice(std::shared_ptr<CoreState> core, RecordId host, std::string key) {
  if (!core || !core->core_context || key.empty()) co_return;
  auto open = core::boot::open_host_book(core->core_context);
  auto book = co_await std::move(open);
  if (!book) co_return;
  auto storing = (*book)->set_last_attached_key(host, key);
  if (auto r = co_await std::move(storing); !r)
    log()->warn("the session attached last was not remembered: {}", code_text(r.error().code));
}

asio::awaitable<Result<core::session::OpenedTerminal>> open_herdr(std::shared_ptr<CoreState> core, RecordId session,
                                                                  HerdrOffer entry, term::GridSize size) {
  // The socket is looked for again: herdr may have gone since the choice was made.
  auto looking = core::multiplexer::herdr_socket_present(connection_of(core, session), entry.socket);
  auto there = co_await std::move(looking);
  if (!CO_VALUE(there)) co_return fail(CodedError::core(ErrorCode::not_found));
  core::session::TerminalSettings settings;
  settings.size = size;
  auto opening = core->sessions->add_command_terminal(session, entry.launch, settings);
  co_return co_await std::move(opening);
}

asio::awaitable<Result<core::services::HerdrOpen>> open_herdr_pane(std::shared_ptr<CoreState> core, RecordId host,
                                                                   RecordId session, std::string key, std::string pane,
                                                                   std::optional<core::services::HerdrControlMode> mode,
                                                                   term::GridSize size) {
  auto service = core && core->agents ? core->agents->get() : nullptr;
  if (!service || !core->sessions) co_return fail(CodedError::core(ErrorCode::vault_locked));
  // The tab's session when it is still open, else the host's newest.
  auto registry = core->sessions->registry();
  auto via = registry ? core::services::attach_session(*registry, host, session) : nullptr;
  if (!via) co_return fail(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::unsupported_host)));
  // The pane reopened on it, in the mode the reopen dialog gave (none: asked for control).
  core::session::ReopenTarget target{core::session::ReopenTarget::Kind::MuxSecond, key, pane};
  core::session::TerminalSettings settings;
  settings.size = size;
  auto reopening = core->sessions->reopen_last(via->id(), std::move(target), mode ? std::uint8_t(*mode) : 0, settings);
  auto opened = co_await std::move(reopening);
  if (opened) co_return core::services::HerdrOpen{std::move(*opened)};
  if (opened.error().key == "mux.herdr_controlled")
    co_return core::services::HerdrOpen{
        core::services::HerdrControlled{via->id(), std::move(key), {"", "", std::move(pane)}}};
  co_return fail(std::move(opened.error()));
}

}  // namespace korvane::desktop::bridge
