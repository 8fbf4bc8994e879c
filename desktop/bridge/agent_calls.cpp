/*
 * Holds the single agent service for the desktop and feeds it from the host book, the remote
 * sessions and plain terminals. start_agents builds the service from the open host book and puts
 * it in the slot; the other calls fetch it from there and fail, or fall back, when there is none.
 * agents_host_connected then follows one session's connections for as long as it lives, while
 * follow_plain_shell turns terminal events into manager events. Callbacks that outlast a call hold
 * weak pointers, so they do not keep the book, link or service alive.
 */
#include "desktop/bridge/agent_calls.h"

#include <algorithm>

#include "common/async/timeout.h"
#include "common/log.h"
#include "core/hostbook/mux_file_home.h"
#include "core/hostbook/settings_calls.h"
#include "core/host_lookup.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/mux/store_access.h"
#include "core/session/connection_transport.h"
#include "core/session/remote_session.h"
#include "core/session/service.h"
#include "core/services/hub_attach.h"
#include "core/services/mux_store.h"
#include "core/services/mux_transport.h"
#include "core/session/terminal_link.h"
#include "desktop/bridge/core_state.h"
#include "desktop/i18n/text.h"
#include "desktop/platform/notifications.h"

namespace korvane::desktop::bridge {

namespace mx = core::multiplexer;

// The caller gets its own reference, so the service object stays valid in its hands even if stop()
// empties the slot meanwhile.
std::shared_ptr<mx::AgentService> AgentsSlot::get() {
  std::lock_guard l(m_);
  return service_;
}

void AgentsSlot::set(std::shared_ptr<mx::AgentService> service) {
  std::vector<std::function<void()>> change;
  OpenSink open;
  AnswerSink answer;
  {
    std::lock_guard l(m_);
    // The start suspends before it gets here, so the slot may have been stopped or filled in the
    // meantime. The newcomer is then ended and the slot left as it was.
    if (stopped_ || service_) {
      service->stop();
      return;
    }
    service_ = service;
    // The sinks are copied under the lock but registered and called after it is released: a sink
    // that calls get() would otherwise deadlock on this non-recursive mutex.
    change = change_;
    open = open_;
    answer = answer_;
  }
  for (auto& c : change) service->on_change(c);
  if (open) service->on_open(open);
  if (answer) service->on_answer(answer);
  // Whoever listened before the start reads the first view now.
  for (auto& c : change) c();
}

// Storing the sink and reading service_ happen under one lock, as do their counterparts in set().
// A sink added before the service arrives is registered by set(), a later one here, so none is
// missed or registered twice.
void AgentsSlot::on_change(std::function<void()> sink) {
  std::shared_ptr<mx::AgentService> s;
  {
    std::lock_guard l(m_);
    change_.push_back(sink);
    s = service_;
  }
  if (s) s->on_change(std::move(sink));
}

// Unlike the change sinks, which add up, there is one open sink: a later call replaces the earlier
// one.
void AgentsSlot::on_open(OpenSink sink) {
  std::shared_ptr<mx::AgentService> s;
  {
    std::lock_guard l(m_);
    open_ = sink;
    s = service_;
  }
  if (s) s->on_open(std::move(sink));
}

void AgentsSlot::on_answer(AnswerSink sink) {
  std::shared_ptr<mx::AgentService> s;
  {
    std::lock_guard l(m_);
    answer_ = sink;
    s = service_;
  }
  if (s) s->on_answer(std::move(sink));
}

void AgentsSlot::stop() {
  std::shared_ptr<mx::AgentService> s;
  {
    std::lock_guard l(m_);
    stopped_ = true;
    // Moving the service out makes get() return null from here on and leaves nothing for a second
    // stop() to end. The service itself is stopped outside the lock.
    s = std::move(service_);
    change_.clear();
    open_ = nullptr;
    answer_ = nullptr;
  }
  if (s) s->stop();
}

asio::awaitable<void> start_agents(std::shared_ptr<CoreState> core, std::shared_ptr<core::hostbook::HostBook> book) {
  // This check only spares needless work. Two starts can both pass it and suspend below;
  // AgentsSlot::set decides which service stays.
  if (!core || !core->agents || !book || core->agents->get()) co_return;
  auto home = co_await core::hostbook::mux_file_home(*book, core::hostbook::MuxFile::approval_audit);
  if (!home) {
    log::logger("korvane_mux::manager")->warn("the multiplexer manager did not start: the vault's folder is not known");
    co_return;
  }
  mx::AgentServiceOptions o;
  o.device_id = home->device_id.to_string();
  // The service keeps these callbacks for its whole life, so they hold the book weakly and lock it
  // at each use. Once the book is gone they answer with a default or nothing.
  std::weak_ptr<core::hostbook::HostBook> weak = book;
  // The manager's records and its device-local state and audit, kept (sealed) by the host book.
  auto store = std::make_shared<core::services::HostBookMuxStore>(weak);
  o.audit_file = mx::audit_file(store);
  o.local_file = mx::local_state_file(store);
  o.session_records = mx::session_record_store(store);
  o.host_name = mx::host_name_lookup(store);
  o.device_name = [weak](const std::string& id) -> std::optional<std::string> {
    auto b = weak.lock();
    auto device = RecordId::parse(id);
    if (!b || !device) return std::nullopt;
    return core::lookup_device_text(*b, *device);
  };
  // Read at each connect: a change on the settings page holds for the next one.
  o.discovery_mode = [weak]() -> asio::awaitable<mx::DiscoveryMode> {
    auto b = weak.lock();
    if (!b) co_return mx::DiscoveryMode::always;
    auto values = co_await core::hostbook::settings_calls::general_values(*b);
    if (!values) co_return mx::DiscoveryMode::always;  // unreadable: as before the setting
    switch (values->mux_discovery) {
      case vault::records::MuxDiscovery::reuse: co_return mx::DiscoveryMode::reuse;
      case vault::records::MuxDiscovery::never: co_return mx::DiscoveryMode::never;
      case vault::records::MuxDiscovery::always: break;
    }
    co_return mx::DiscoveryMode::always;
  };
  // Read at each attach, as above; unreadable: on.
  o.control_mode = [weak]() -> asio::awaitable<bool> {
    auto b = weak.lock();
    if (!b) co_return true;
    auto values = co_await core::hostbook::settings_calls::general_values(*b);
    // Only a setting that was read and is off gives false; a failed read gives true.
    co_return !values || values->mux_control_mode;
  };
  // herdr's links and the commands to tmux panes go over the session's transport.
  o.transport = core::services::mux_transport;
  // Only the window's program talks to the desktop's notification service.
  if (core->platform.notifier) o.notifier = core->platform.notifier->desktop();
  const auto lang = core->language;
  // The labels are translated once, in the language the core has at this moment, and handed over
  // as finished text.
  o.labels.needs_you = i18n::tr(lang, "notify.agent.waiting");
  o.labels.allow = i18n::tr(lang, "action.allow");
  o.labels.deny = i18n::tr(lang, "action.deny");
  o.labels.open = i18n::tr(lang, "action.open");
  o.labels.reply = i18n::tr(lang, "action.reply");
  o.labels.finished_after = i18n::tr(lang, "notify.command.finished");
  o.labels.finished = i18n::tr(lang, "notify.command.done");
  o.labels.failed = i18n::tr(lang, "notify.command.failed");
  o.labels.session_title = i18n::tr(lang, "notify.title.session");
  o.labels.done_with = i18n::tr(lang, "sessions.card.done");
  o.labels.agent_error = i18n::tr(lang, "notify.agent.error");
  core->agents->set(mx::AgentService::start(core->runtime->executor(), std::move(o)));
  // The hub hears the manager from its start on, and decides which of its
  // agents' notices the desktop shows.
  if (auto service = core->agents->get(); service && core->hub)
    core::multiplexer::MuxHub::start(core->hub, service, lang == i18n::Language::German ? "de" : "en");
}

asio::awaitable<Result<void>> agents_host_connected(std::shared_ptr<CoreState> core, RecordId host,
                                                    std::string host_name, RecordId session) {
  if (!core || !core->agents || !core->sessions) co_return fail_core(ErrorCode::cancelled);
  auto service = core->agents->get();
  if (!service) co_return fail_core(ErrorCode::vault_locked);
  auto s = core->sessions->registry()->find(session);
  // A session that is closing, or that belongs to another host, counts as not found, so a
  // connection is never reported under the wrong host.
  if (!s || s->closing() || s->host() != host) co_return fail_core(ErrorCode::not_found);
  auto remote = std::dynamic_pointer_cast<core::session::RemoteSession>(s->backend());
  if (!remote) co_return fail_core(ErrorCode::unsupported);
  // The tab may come before the session has put its connection in place.
  auto watch = remote->transports();
  auto snap = watch->get();
  // The 30 seconds apply to each change, not to the whole wait: a change after 20 seconds that
  // brings no connection starts a new 30. The loop also leaves when the session ends, which the
  // check after it turns into connection_lost.
  while (!core::session::connection_of(snap.value.transport) && !snap.value.ended) {
    auto next = co_await async::with_timeout(watch->changed(snap.version), std::chrono::seconds(30));
    if (!next) co_return fail_core(ErrorCode::timeout);
    snap = std::move(*next);
  }
  auto connection = core::session::connection_of(snap.value.transport);
  if (!connection) co_return fail_core(ErrorCode::connection_lost);
  // Remembered before the pointer is moved away, and weakly, so that comparing later connections
  // does not keep an old one open.
  std::weak_ptr<ssh::connection::Connection> shown = connection;
  auto found = co_await service->host_connected(host.to_string(), host_name, std::move(connection));
  // If the first look fails, the coroutine ends here and the session's later connections are not
  // followed.
  if (!found) co_return fail(CodedError::core(ErrorCode::unsupported).with_detail("mux", found.error().display()));
  // The session's later connections (after a recovery) are handed over as
  // its first one was, until the session ends or the manager stops.
  std::weak_ptr<mx::AgentService> weak = service;
  // The loop below can wait for hours, so it lets go of the service and locks it again only when
  // there is a connection to hand over.
  service.reset();
  for (;;) {
    auto next = co_await watch->changed(snap.version);
    snap = std::move(next);
    if (snap.value.ended) break;
    auto fresh = core::session::connection_of(snap.value.transport);
    // A change may bring no connection, as in the middle of a recovery, or the one already handed
    // over. Neither is reported again.
    if (!fresh || fresh == shown.lock()) continue;
    auto s = weak.lock();
    if (!s) break;
    shown = fresh;
    auto again = co_await s->host_connected(host.to_string(), host_name, std::move(fresh));
    // A failure here does not end the loop. The connection already counts as shown, so the next
    // attempt comes with the next new connection.
    if (!again)
      log::logger("korvane_mux::manager")->info("a host's reconnected session was not looked at: {}", again.error().display());
  }
  // Ended for good: a host no other session keeps connected closes its herdr
  // links and leaves the manager's connected hosts.
  auto registry = core->sessions ? core->sessions->registry() : nullptr;
  if (auto s = weak.lock(); s && registry && !core::services::attach_session(*registry, host, std::nullopt))
    s->host_closed(host.to_string());
  co_return Result<void>{};
}

namespace {

// Ends the shell's record when the terminal's subscription goes with its
// terminal; the terminal's notices go back to the desktop's own path.
struct PlainFollow {
  std::weak_ptr<mx::AgentService> service;
  std::weak_ptr<core::session::TerminalLink> link;
  std::string id;
  // An exit event may already have closed the record, so plain_closed can reach the service twice
  // for one id.
  ~PlainFollow() {
    if (auto l = link.lock()) l->set_notices_followed(false);
    if (auto s = service.lock()) s->plain_closed(id);
  }
};

// Translates a terminal event into the manager's form, or gives nothing for events it does not
// follow. Prompt marks 0, 2 and 3 become A, C and D of OSC 133: mark 3 with exit code 2 gives
// "D;2", without a code just "D", and mark 1 is dropped.
std::optional<mx::PlainEvent> plain_event(const std::string& id, const term::TerminalEvent& e) {
  namespace ev = term::event;
  if (auto* n = std::get_if<ev::Notification>(&e); n && (n->osc == 7501 || n->osc == 9 || n->osc == 777))
    return mx::PlainEvent{id, n->osc, n->text};
  if (auto* p = std::get_if<ev::PromptMark>(&e)) {
    if (p->mark == 0) return mx::PlainEvent{id, 133, "A"};
    if (p->mark == 2) return mx::PlainEvent{id, 133, "C"};
    if (p->mark == 3) return mx::PlainEvent{id, 133, p->has_exit_code ? "D;" + std::to_string(p->exit_code) : "D"};
  }
  return std::nullopt;
}

}  // namespace

void follow_plain_shell(const std::shared_ptr<CoreState>& core, const RecordId& host, std::string label,
                        const RecordId& session, const std::shared_ptr<core::session::TerminalLink>& link) {
  auto service = core && core->agents ? core->agents->get() : nullptr;
  if (!service || !link) return;
  const auto id = session.to_string();
  std::weak_ptr<core::session::TerminalLink> weak_link = link;
  mx::PlainShell shell{id, host.to_string(), std::move(label), {}, {}};
  // A reply typed as the user would: the terminal's own input, so the
  // session's channel (and its recovery) carries it.
  shell.type = [weak_link](std::string text) {
    auto l = weak_link.lock();
    auto t = l ? l->terminal() : nullptr;
    if (!t) return false;
    return t->perform(term::op::InputText{true, false, term::WipedBytes(std::move(text))}) == term::TermStatus::done;
  };
  shell.read = [weak_link](mx::PlainShell::ScreenSink done) {
    auto l = weak_link.lock();
    auto t = l ? l->terminal() : nullptr;
    // The sink is answered even when the terminal is gone, so whoever asked is not left waiting.
    if (!t) return done(std::nullopt);
    t->read_screen([done](term::Terminal::ScreenAnswer a) {
      done(a.screen ? std::optional<std::string>(std::move(a.screen->text)) : std::nullopt);
    });
  };
  // The record is opened before the subscription is added, so the first event tracked already
  // finds its id known.
  service->plain_opened(std::move(shell));
  auto follow = std::make_shared<PlainFollow>();
  follow->service = service;
  follow->link = link;
  follow->id = id;
  // The subscriber owns the PlainFollow through its capture. When the last copy of the lambda is
  // destroyed, the destructor above runs and closes the record.
  auto sub = core::session::TerminalLink::subscriber([follow](core::session::TerminalNotice n) {
    auto* e = std::get_if<term::TerminalEvent>(&n);
    auto s = follow->service.lock();
    if (!e || !s) return;
    // The program's end closes the record at once, though the terminal may stay on screen. The
    // notices return to the desktop's path only when the subscription goes.
    if (std::holds_alternative<term::event::Exited>(*e) || std::holds_alternative<term::event::ProcessExit>(*e)) {
      s->plain_closed(follow->id);
      return;
    }
    if (auto pe = plain_event(follow->id, *e)) s->track_plain(*pe);
  });
  link->events().add(std::move(sub));
  // From now on the shell's notices are the manager's to tell.
  link->set_notices_followed(true);
}

bool herdr_reopenable(const std::shared_ptr<CoreState>& core, const RecordId& host, const std::string& key) {
  auto service = core && core->agents ? core->agents->get() : nullptr;
  if (!service) return true;
  // The host is passed in the same text form that agents_host_connected uses, so the lookup
  // matches what the manager recorded for it.
  return service->state().herdr_socket_found(host.to_string(), key);
}

}  // namespace korvane::desktop::bridge
