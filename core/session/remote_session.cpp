#include "core/session/remote_session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>
#include <variant>

#include "common/async/cancel_wait.h"
#include "common/async/event.h"
#include "common/async/strand.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/secret.h"
#include "core/session/banner.h"
#include "ssh/connection/directory_report.h"

namespace korvane::core::session {

using asio::experimental::as_tuple;
using asio::use_awaitable;
using K = ssh::SshErrorKind;

void KeptPasswords::keep(std::size_t hop, SecretString password) {
  std::lock_guard lock(mu_);
  if (hop < slots_.size()) slots_[hop] = std::move(password);
}

std::optional<SecretString> KeptPasswords::get(std::size_t hop) const {
  std::lock_guard lock(mu_);
  if (hop >= slots_.size() || !slots_[hop]) return std::nullopt;
  return slots_[hop]->clone();
}

void KeptPasswords::clear() {
  std::lock_guard lock(mu_);
  for (auto& s : slots_) {
    if (s) s->clear();
    s.reset();
  }
}

std::uint8_t recovery_outcome(const ssh::SshError& e) {
  switch (e.kind) {
    case K::AuthFailed: case K::UnexpectedSignRequest: case K::SignFailed: case K::DevicePinRejected:
    case K::DevicePinLocked: case K::KeyInvalidated: return kKindAuthFailed;
    case K::KeyLoginUnavailable: return kKindKeyLoginUnavailable;
    case K::HostKeyChanged: case K::StrictHostKeyChanged: return kKindHostKeyChanged;
    case K::HostKeyRejected: case K::StrictHostKeyUnknown: return kKindHostKeyRejected;
    case K::HostKeyRevoked: return kKindHostKeyRevoked;
    case K::LocalNetworkPermission: return kKindLocalNetworkPermission;
    case K::Transport: case K::NoCommonAlgorithm: case K::GatewayForwardingDenied: case K::HostStore: case K::Config:
    case K::Unsupported: return kKindOtherFailure;
    case K::Disconnected: case K::Dns: case K::NetworkUnreachable: case K::GatewayTargetUnreachable:
    case K::GatewayBusy: case K::ConnectionRefused: case K::Timeout: case K::ProxyCommandFailed: return kKindTransient;
    case K::NeedsUser: case K::SignerNotInteractive: case K::SecurityKeyMissing: return kKindNeedsUser;
    case K::PromptExpired: case K::Cancelled: case K::SignCancelled: case K::OtherKeyChosen: return kKindCancelled;
  }
  return kKindOtherFailure;
}

// Typed bytes and resizes from the terminal's worker; the worker never waits.
// The session's input task takes what is queued, or leaves an event that the
// next push sets.
class InputQueue final : public term::InputSink {
public:
  struct Resize {
    term::GridSize size;
  };
  using Item = std::variant<SecretBytes, Resize>;

  void write(std::string_view bytes) override {
    push(SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  void resize(const term::GridSize& g) override { push(Resize{g}); }

  // Everything queued; when nothing is, `wake` is set by the next push.
  std::deque<Item> take_or_wake(std::shared_ptr<async::Event> wake) {
    std::lock_guard lock(mu_);
    if (items_.empty()) {
      wake_ = std::move(wake);
      return {};
    }
    return std::exchange(items_, {});
  }
  // The input task ends: it is woken no more.
  void forget_wake() {
    std::shared_ptr<async::Event> gone;
    std::lock_guard lock(mu_);
    gone = std::move(wake_);
  }

private:
  void push(Item item) {
    std::shared_ptr<async::Event> wake;
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(item));
      wake = std::move(wake_);
    }
    if (wake) wake->set();
  }

  std::mutex mu_;
  std::deque<Item> items_;
  std::shared_ptr<async::Event> wake_;
};

namespace {

// How long the reader of a channel the input side gave up on still waits for its end.
constexpr std::chrono::milliseconds kInputEndGrace{2000};

Instant mono_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

// One byte of system randomness, -20..20; 0 when the source fails.
int draw_jitter() {
  std::uint8_t b = 0;
  for (;;) {
    const ssize_t n = getrandom(&b, 1, 0);
    if (n == 1) return int(b % 41) - 20;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

RemoteSession::RemoteSession(asio::any_io_executor ex, std::weak_ptr<Session> session, Dialer dial,
                             std::shared_ptr<SessionTransport> first, RemoteOptions options)
    // The strand the first connection was dialled on, when the caller runs on
    // one: the session, its connection and its channels keep to one strand.
    : strand_(async::strand_of(ex)),
      session_(std::move(session)),
      dial_(std::move(dial)),
      options_(options),
      transport_(std::move(first)),
      transports_(std::make_shared<TransportWatch>(TransportState{transport_, false})),
      wake_(strand_) {}

RemoteSession::~RemoteSession() = default;

std::shared_ptr<SessionTransport> RemoteSession::transport() const {
  std::lock_guard lock(mu_);
  return transport_;
}

asio::awaitable<Result<std::shared_ptr<TerminalLink>>> RemoteSession::open_terminal(std::optional<std::string> command,
                                                                                    TerminalSettings settings,
                                                                                    term::Dispatcher events,
                                                                                    std::optional<std::string> directory,
                                                                                    ChannelWrap wrap) {
  // A split asks from wherever its caller runs; the channel opens on the session's strand.
  co_return co_await asio::co_spawn(
      strand_, open_terminal_here(std::move(command), std::move(settings), std::move(events), std::move(directory),
                                  std::move(wrap)),
      asio::use_awaitable);
}

asio::awaitable<Result<std::shared_ptr<TerminalLink>>> RemoteSession::open_terminal_here(std::optional<std::string> command,
                                                                                         TerminalSettings settings,
                                                                                         term::Dispatcher events,
                                                                                         std::optional<std::string> directory,
                                                                                         ChannelWrap wrap) {
  auto t = transport();
  if (!t) co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
  CO_TRY(link_r, TerminalLink::create(settings, std::move(events)));
  const Cancel cancel = token_.child();
  Expected<std::shared_ptr<ShellChannel>, ssh::SshError> opened = std::unexpected(ssh::SshError{});
  if (directory && !command) {
    auto in_dir = co_await t->open_shell_in(std::move(*directory), settings.size, cancel);
    if (in_dir) opened = std::move(in_dir->channel);
    else opened = std::unexpected(std::move(in_dir.error()));
  } else {
    opened = co_await t->open_shell(command, settings.size, cancel);
  }
  if (!opened) {
    link_r->terminal()->close();
    // A shell refused on a live connection keeps its code; a broken one is a lost connection.
    if (command) co_return std::unexpected(CodedError::from_ssh(opened.error()));
    co_return std::unexpected(t->alive() ? CodedError::from_ssh(opened.error())
                                         : CodedError::core(ErrorCode::connection_lost));
  }
  if (wrap) {
    auto wrapping = wrap(*opened, link_r, cancel);
    auto wrapped = co_await std::move(wrapping);
    if (!wrapped) {
      (*opened)->close();
      link_r->terminal()->close();
      co_return std::unexpected(std::move(wrapped.error()));
    }
    opened = std::move(*wrapped);
  }
  auto link = std::make_shared<Link>();
  link->terminal = link_r;
  link->command = std::move(command);
  link->wrap = std::move(wrap);
  link->input = std::make_shared<InputQueue>();
  link->terminal->attach_input(link->input);
  {
    std::lock_guard lock(mu_);
    links_.push_back(link);
  }
  auto ch = *opened;
  auto self = shared_from_this();
  asio::post(strand_, [self, link, ch] { self->start_link(link, ch); });
  co_return link->terminal;
}

void RemoteSession::start_link(const std::shared_ptr<Link>& link, std::shared_ptr<ShellChannel> channel) {
  link->run.cancel();
  link->run = token_.child();
  link->channel = channel;
  auto self = shared_from_this();
  auto gave_up = std::make_shared<bool>(false);
  asio::co_spawn(strand_, pump(link, channel, link->run, gave_up), asio::detached);
  asio::co_spawn(strand_, input(link, channel, link->run, gave_up), asio::detached);
}

asio::awaitable<void> RemoteSession::pump(std::shared_ptr<Link> link, std::shared_ptr<ShellChannel> ch, Cancel run,
                                          std::shared_ptr<bool> gave_up) {
  const auto& terminal = link->terminal->terminal();
  std::optional<std::uint32_t> status;
  bool signalled = false, closed_by_server = false, lost = false;
  for (;;) {
    auto m = co_await ch->next(run);
    if (!m) {
      lost = !run.is_cancelled() && !status && !signalled;
      break;
    }
    bool stop = false;
    switch (m->kind) {
      case ShellMessage::Kind::Data:
      case ShellMessage::Kind::Stderr: {
        // The next message waits until the terminal took this one.
        const std::string_view bytes(reinterpret_cast<const char*>(m->data.data()), m->data.size());
        const bool fed = co_await feed_when_room(terminal, bytes, run);
        if (!fed) stop = true;
        break;
      }
      case ShellMessage::Kind::ExitStatus: status = m->status; break;
      case ShellMessage::Kind::ExitSignal: signalled = true; break;
      case ShellMessage::Kind::Closed: closed_by_server = true; stop = true; break;
      case ShellMessage::Kind::Other: break;
    }
    if (stop) break;
  }
  // Ended by the input side's giving up (not by a recovery's new channel):
  // the terminal ends, or, when the connection went with it, the loss is told.
  const bool given_up = *gave_up && run.is_cancelled() && link->channel == ch && !closed_by_server;
  if (given_up && !status && !signalled) {
    auto t = transport();
    lost = !t || !t->alive();
  }
  const bool ours = run.is_cancelled() && !given_up;
  run.cancel();
  // How a terminal's channel ended: the first thing to know when a tab did not follow it.
  if (!ours || closed_by_server) {
    std::string how = lost ? "lost" : status ? "exit status " + std::to_string(*status) : signalled ? "signalled" : "";
    if (closed_by_server) how += how.empty() ? "closed by the server" : ", closed by the server";
    log::logger("korvane_core::session")->info("a terminal's channel ended: {}", how.empty() ? "the terminal took no more" : how);
  }
  if (lost) {
    report(ReconnectEvent::of(EventType::ConnectionLost));
    co_return;
  }
  if (ours && !closed_by_server) co_return;
  if (status || signalled || closed_by_server || given_up)
    terminal->stop(status.has_value(), std::int32_t(status.value_or(0)));
}

asio::awaitable<void> RemoteSession::input(std::shared_ptr<Link> link, std::shared_ptr<ShellChannel> ch, Cancel run,
                                           std::shared_ptr<bool> gave_up) {
  const auto q = link->input;
  // However this frame ends (the executor's shutdown destroys it unfinished),
  // the queue lets go of its wake-up.
  struct Forget {
    std::shared_ptr<InputQueue> q;
    ~Forget() { q->forget_wake(); }
  } forget{q};
  while (!run.is_cancelled()) {
    auto wake = async::Event::make();
    auto items = q->take_or_wake(wake);
    if (items.empty()) {
      const auto cancelled = run.on_cancel([wake] { wake->set(); });
      co_await wake->wait();
      continue;
    }
    bool failed = false;
    for (auto& item : items) {
      if (failed || run.is_cancelled()) break;
      if (auto* bytes = std::get_if<SecretBytes>(&item)) {
        const std::span<const std::uint8_t> view = bytes->span();
        auto w = co_await ch->write(view, run);
        failed = !w;
      } else {
        const auto& g = std::get<InputQueue::Resize>(item).size;
        auto w = ch->window_change(g.cols, g.rows, std::uint32_t(g.cols) * g.cell_width,
                                   std::uint32_t(g.rows) * g.cell_height);
        failed = !w;
      }
    }
    if (failed) break;
  }
  if (!run.is_cancelled()) {
    // A write or resize fails as the channel ends (the server closed it, or
    // the connection went), or the channel refused it. The channel is asked to
    // close; the reader still reads the end already on its way (the exit
    // status), and is stopped after a moment if none comes: then it ends the
    // terminal, or reports the loss for a reconnect when the connection went.
    log::logger("korvane_core::session")->info("a terminal's input stopped: its channel took no more");
    *gave_up = true;
    cancel_after(run, kInputEndGrace);
  }
  ch->close();
}

void RemoteSession::cancel_after(const Cancel& c, std::chrono::steady_clock::duration d) {
  auto timer = std::make_shared<asio::steady_timer>(strand_, d);
  auto reg = std::make_shared<Cancel::Registration>();
  *reg = c.on_cancel([timer, strand = strand_] { asio::post(strand, [timer] { timer->cancel(); }); });
  timer->async_wait([c, timer, reg](const std::error_code& ec) {
    if (!ec) c.cancel();
  });
}

std::optional<ReconnectState> RemoteSession::state() const {
  auto s = session_.lock();
  if (!s) return std::nullopt;
  return s->with_policy([](ReconnectPolicy& p) { return p.state(); });
}

bool RemoteSession::suspended() const {
  auto s = session_.lock();
  return s && s->with_policy([](ReconnectPolicy& p) { return p.suspended_since().has_value(); });
}

std::optional<Instant> RemoteSession::deadline() const {
  auto s = session_.lock();
  if (!s) return std::nullopt;
  return s->with_policy([](ReconnectPolicy& p) { return p.deadline(); });
}

void RemoteSession::apply(const ReconnectEvent& e) {
  auto s = session_.lock();
  if (!s) return;
  const int jitter = e.type == EventType::Failed && e.detail == kKindTransient ? draw_jitter() : 0;
  const auto now = mono_now();
  const auto wall = clock::now_unix_ms();
  const auto [stopped, waits, key_gone] = s->with_policy([&](ReconnectPolicy& p) {
    const auto before = p.state();
    p.handle(e, now, wall, jitter);
    const bool gave_up = before != ReconnectState::Failed && p.state() == ReconnectState::Failed;
    return std::tuple(p.state() == ReconnectState::Stopped,
                      before != ReconnectState::UserWait && p.state() == ReconnectState::UserWait,
                      gave_up && p.reason() == FailReason::failure_kind && p.failure_kind() == kKindKeyLoginUnavailable);
  });
  // A stopped recovery must not finish a dial that is still running.
  if (stopped) attempt_.cancel();
  wake_.cancel();
  // The state forwarder tells what of it changed.
  s->health_changed();
  if (waits && options_.interrupted) options_.interrupted();
  // Nothing the user can answer brings a key sign-in back: the session ends.
  if (key_gone && options_.given_up_for_good) asio::post(strand_, options_.given_up_for_good);
}

void RemoteSession::report(const ReconnectEvent& e) {
  asio::post(strand_, [self = shared_from_this(), e] { self->apply(e); });
}

void RemoteSession::start_health() {
  asio::co_spawn(strand_, Session::forward_state(session_), asio::detached);
  asio::co_spawn(strand_, drive(), asio::detached);
  if (auto t = transport()) asio::co_spawn(strand_, watch_end(std::move(t)), asio::detached);
}

asio::awaitable<void> RemoteSession::watch_end(std::shared_ptr<SessionTransport> t) {
  auto phase = t->phase();
  if (!phase) co_return;
  // However the connection ends: a session whose terminals are a tmux
  // session's panes has no shell whose stream would tell.
  auto snap = phase->watch().get();
  while (snap.value != ssh::connection::kClosed) {
    auto changing = phase->watch().changed(snap.version);
    auto next = co_await async::unless_cancelled(std::move(changing), token_);
    if (!next) co_return;
    snap = std::move(*next);
  }
  if (closed_ || transport() != t) co_return;
  apply(ReconnectEvent::of(EventType::ConnectionLost));
}

asio::awaitable<bool> RemoteSession::sleep(std::optional<std::chrono::steady_clock::duration> d) {
  if (d)
    wake_.expires_after(*d);
  else
    wake_.expires_at(asio::steady_timer::time_point::max());
  auto [ec] = co_await wake_.async_wait(as_tuple(use_awaitable));
  co_return ec == asio::error::operation_aborted;
}

asio::awaitable<void> RemoteSession::probe(bool start) {
  if (start) apply(ReconnectEvent::of(EventType::ProbeStart));
  auto t = transport();
  if (!t) co_return;
  const Cancel c = token_.child();
  // Within the keep-alive deadline, and never past the policy's own.
  std::chrono::steady_clock::duration limit = options_.keepalive_deadline;
  if (const auto d = deadline()) limit = std::min<std::chrono::steady_clock::duration>(limit, std::max(std::chrono::nanoseconds(0), *d - mono_now()));
  cancel_after(c, limit);
  auto r = co_await t->keepalive(c);
  c.cancel();
  if (closed_) co_return;
  // An answer after the policy moved on (a loss reported meanwhile) changes nothing there.
  apply(ReconnectEvent::of(r ? EventType::ProbeOk : EventType::ProbeFailed));
}

asio::awaitable<void> RemoteSession::drive() {
  auto keep = shared_from_this();
  for (;;) {
    if (closed_) co_return;
    const auto st = state();
    if (!st || *st == ReconnectState::Stopped) co_return;
    switch (*st) {
      case ReconnectState::Connected: {
        // Probes off: only an event (a loss, a network report) wakes the watch.
        std::optional<std::chrono::steady_clock::duration> every;
        if (options_.keepalive_interval.count() > 0) every = options_.keepalive_interval;
        const bool woke = co_await sleep(every);
        if (!woke && !closed_ && state() == ReconnectState::Connected) co_await probe(true);
        break;
      }
      // A network change asked whether the connection still works.
      case ReconnectState::Probing: co_await probe(false); break;
      // Connecting here is a retry the user asked for after the policy gave up.
      case ReconnectState::Attempting:
      case ReconnectState::Connecting: co_await attempt(); break;
      default: {
        const auto d = deadline();
        std::optional<std::chrono::steady_clock::duration> wait;
        if (d) wait = std::max(std::chrono::nanoseconds(0), *d - mono_now());
        const bool woke = co_await sleep(wait);
        if (!woke && d && !closed_) apply(ReconnectEvent::of(EventType::Timer));
        break;
      }
    }
  }
}

asio::awaitable<void> RemoteSession::attempt() {
  std::vector<std::shared_ptr<Link>> links;
  std::shared_ptr<SessionTransport> old;
  {
    std::lock_guard lock(mu_);
    old = transport_;
    std::erase_if(links_, [](const auto& l) { return l->terminal->terminal()->closed(); });
    links = links_;
  }
  for (auto& l : links) l->run.cancel();
  if (old) old->close();
  if (old) transports_->set(TransportState{nullptr, false});

  const Cancel c = token_.child();
  attempt_ = c;
  if (const auto d = deadline()) cancel_after(c, std::max(std::chrono::nanoseconds(0), *d - mono_now()));
  // While the machine sleeps nobody answers a question: such an attempt
  // needs the user instead, and the recovery waits for the wake-up.
  const bool asleep = options_.unattended_dial && suspended();
  // Queued behind the other sessions' dials, within this attempt's deadline.
  async::Semaphore::Permit permit;
  if (options_.dial_gate) {
    auto waiting = options_.dial_gate->acquire();
    auto got = co_await async::unless_cancelled(std::move(waiting), c);
    if (closed_ || state() == ReconnectState::Stopped) co_return;
    if (!got || !*got) {
      apply(ReconnectEvent::of(EventType::Timer));
      co_return;
    }
    permit = std::move(*got);
  }
  auto dialled = co_await (asleep ? options_.unattended_dial : dial_)(c);
  if (closed_ || state() == ReconnectState::Stopped) {
    if (dialled) (*dialled)->close();
    co_return;
  }
  if (!dialled) {
    // Kept before the state moves, so whoever hears of the change can read it.
    if (auto s = session_.lock(); s && !c.is_cancelled()) s->set_last_failure(CodedError::from_ssh(dialled.error()));
    apply(c.is_cancelled() ? ReconnectEvent::of(EventType::Timer) : ReconnectEvent::failed(recovery_outcome(dialled.error())));
    co_return;
  }
  if (auto s = session_.lock()) s->set_last_failure(std::nullopt);
  auto t = *dialled;
  // The multiplexer sessions shown over the session first: the session is
  // back only once each is found or known gone; a failed listing is retried.
  std::vector<std::pair<std::shared_ptr<MuxRecovery>, MuxRecovery::Found>> muxes;
  for (auto& m : live_muxes()) {
    auto looking = m->look(t, c);
    const auto found = co_await std::move(looking);
    if (closed_ || state() == ReconnectState::Stopped || found == MuxRecovery::Found::unknown) {
      t->close();
      if (!closed_ && state() != ReconnectState::Stopped)
        apply(c.is_cancelled() ? ReconnectEvent::of(EventType::Timer) : ReconnectEvent::failed(kKindTransient));
      co_return;
    }
    muxes.emplace_back(std::move(m), found);
  }
  bool in_directory = false;
  if (options_.reopen_shell && std::ranges::any_of(links, [](const auto& l) { return !l->command; })) {
    auto reading = options_.reopen_shell();
    in_directory = co_await std::move(reading);
    if (closed_ || state() == ReconnectState::Stopped) {
      t->close();
      co_return;
    }
    // Off (or not readable, the vault locked): the plain shells' terminals
    // keep what they showed and end; nothing is started in them.
    if (!in_directory) {
      auto plain = std::ranges::stable_partition(links, [](const auto& l) { return bool(l->command); });
      for (auto it = plain.begin(); it != plain.end(); ++it) take_attachment((*it)->terminal->id());
      links.erase(plain.begin(), plain.end());
    }
  }
  std::vector<std::shared_ptr<ShellChannel>> channels;
  std::vector<std::string> banners;
  for (auto& l : links) {
    const auto size = l->terminal->terminal()->size();
    std::optional<std::string> dir;
    if (in_directory && !l->command)
      if (auto wd = l->terminal->working_directory()) dir = ssh::parse_file_url_path(*wd);
    std::shared_ptr<ShellChannel> ch;
    BannerKind kind = BannerKind::NewShell;
    if (dir) {
      auto opening = t->open_shell_in(*dir, size, c);
      auto opened = co_await std::move(opening);
      if (!opened) {
        t->close();
        apply(ReconnectEvent::failed(recovery_outcome(opened.error())));
        co_return;
      }
      ch = std::move(opened->channel);
      kind = opened->in_directory ? BannerKind::RequestedDirectory : BannerKind::DirectoryUnavailable;
    } else {
      auto opening = t->open_shell(l->command, size, c);
      auto opened = co_await std::move(opening);
      if (!opened) {
        t->close();
        apply(ReconnectEvent::failed(recovery_outcome(opened.error())));
        co_return;
      }
      ch = std::move(*opened);
    }
    if (l->wrap) {
      auto wrapping = l->wrap(ch, l->terminal, c);
      auto wrapped = co_await std::move(wrapping);
      if (!wrapped) {
        ch->close();
        t->close();
        apply(ReconnectEvent::failed(kKindOtherFailure));
        co_return;
      }
      ch = std::move(*wrapped);
    }
    channels.push_back(std::move(ch));
    banners.push_back(recovery_banner(kind, dir, options_.german));
  }
  if (closed_ || state() == ReconnectState::Stopped) {
    for (auto& ch : channels) ch->close();
    t->close();
    co_return;
  }
  {
    std::lock_guard lock(mu_);
    transport_ = t;
  }
  transports_->set(TransportState{t, false});
  asio::co_spawn(strand_, watch_end(t), asio::detached);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const bool fed = co_await feed_when_room(links[i]->terminal->terminal(), banners[i], token_);
    if (!fed) {
      channels[i]->close();
      continue;
    }
    start_link(links[i], channels[i]);
  }
  for (auto& [m, found] : muxes) m->resume(t, found);
  recoveries_.fetch_add(1);
  apply(ReconnectEvent::of(EventType::Connected));
}

void RemoteSession::forget_accepted_key() {
  if (options_.forget_accepted_key) options_.forget_accepted_key();
}

void RemoteSession::take_attachment(const RecordId& terminal) {
  auto s = session_.lock();
  auto registry = s ? s->registry() : nullptr;
  // Taking it closes the terminal's queues and drops the link (drop_terminal);
  // the session ends with its last terminal unless someone else uses it.
  if (registry) registry->detach(s, terminal);
  else drop_terminal(terminal);
}

void RemoteSession::drop_terminal(const RecordId& terminal) {
  asio::post(strand_, [self = shared_from_this(), terminal] {
    std::shared_ptr<Link> gone;
    {
      std::lock_guard lock(self->mu_);
      auto it = std::find_if(self->links_.begin(), self->links_.end(),
                             [&](const auto& l) { return l->terminal->id() == terminal; });
      if (it == self->links_.end()) return;
      gone = *it;
      self->links_.erase(it);
    }
    gone->run.cancel();
    if (gone->channel) gone->channel->close();
  });
}

void RemoteSession::add_mux(std::weak_ptr<MuxRecovery> mux) {
  std::lock_guard lock(mu_);
  std::erase_if(muxes_, [](const auto& m) { return m.expired(); });
  muxes_.push_back(std::move(mux));
}

std::vector<std::shared_ptr<MuxRecovery>> RemoteSession::live_muxes() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<MuxRecovery>> out;
  std::erase_if(muxes_, [&](const auto& w) {
    auto m = w.lock();
    if (!m) return true;
    out.push_back(std::move(m));
    return false;
  });
  return out;
}

void RemoteSession::close() {
  // No reconnect follows: what the user typed for it goes now.
  if (options_.kept_passwords) options_.kept_passwords->clear();
  asio::post(strand_, [self = shared_from_this()] {
    self->closed_ = true;
    self->token_.cancel();
    std::vector<std::shared_ptr<Link>> links;
    std::shared_ptr<SessionTransport> t;
    {
      std::lock_guard lock(self->mu_);
      links = std::move(self->links_);
      self->links_.clear();
      t = std::move(self->transport_);
      self->transport_.reset();
    }
    for (auto& l : links) {
      l->run.cancel();
      if (l->channel) l->channel->close();
    }
    if (t) t->close();
    self->transports_->set(TransportState{nullptr, true});
    self->wake_.cancel();
  });
}

}  // namespace korvane::core::session
