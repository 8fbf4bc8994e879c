// The link itself: its requests, its connection list, the keep-alive and
// subscription loop of one connection and the run task around it.
#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "mux/herdr/link.h"

namespace korvane::mux::herdr::link {
namespace {

using Kind = MuxError::Kind;

MuxError subscription_ended() { return unexpected_output("subscription ended").error(); }

// Every event of the server but the per-pane status, which the pane subscription carries.
std::vector<Json> general_subscriptions() {
  std::vector<Json> out;
  for (std::string_view type : {"workspace.created", "workspace.closed", "workspace.renamed", "tab.created",
                                "tab.closed", "tab.renamed", "pane.created", "pane.closed", "pane.focused"}) {
    Json o = Json::object();
    o["type"] = std::string(type);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

Link::Link(std::string host, std::string socket, Timing timing)
    : host_(std::move(host)), socket_(std::move(socket)), timing_(std::move(timing)) {}

std::shared_ptr<Link> Link::new_shared(std::string host, std::string socket, Timing timing) {
  return std::shared_ptr<Link>(new Link(std::move(host), std::move(socket), std::move(timing)));
}

asio::awaitable<CallResult> Link::call(std::string method, Json params) {
  std::shared_ptr<Opener> opener;
  {
    std::lock_guard l(opener_m_);
    opener = opener_;
  }
  if (!opener) co_return NotConnected{};
  auto r = co_await request_once(std::move(opener), socket_, timing_.request_limit, std::move(method),
                                 std::move(params));
  if (!r) co_return std::move(r.error());
  co_return std::move(*r);
}

void Link::track(const std::shared_ptr<Shared>& connection) {
  std::lock_guard l(conns_m_);
  std::erase_if(conns_, [](const std::weak_ptr<Shared>& w) {
    auto s = w.lock();
    return !s || s->ended();
  });
  conns_.push_back(connection);
}

void Link::close_all() {
  std::vector<std::shared_ptr<Shared>> live;
  {
    std::lock_guard l(conns_m_);
    for (auto& w : conns_)
      if (auto s = w.lock()) live.push_back(std::move(s));
    conns_.clear();
  }
  for (auto& s : live) s->fail_pending();
  std::shared_ptr<Opener> dropped;
  {
    std::lock_guard l(opener_m_);
    dropped = std::move(opener_);
  }
}

std::size_t Link::tracked_count() {
  std::lock_guard l(conns_m_);
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [](const std::weak_ptr<Shared>& w) {
    auto s = w.lock();
    return s && !s->ended();
  }));
}

bool Link::has_opener() {
  std::lock_guard l(opener_m_);
  return opener_ != nullptr;
}

void Link::panes_changed() {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard l(sink_m_);
    sink = sink_.lock();
  }
  if (sink) (void)sink->channel.try_send(SinkItem{SinkItem::PanesChanged{}});
}

asio::awaitable<MuxResult<std::shared_ptr<Shared>>> Link::subscribe_panes(std::shared_ptr<Opener> opener,
                                                                          LinkHost& host,
                                                                          std::shared_ptr<EventSink> sink) {
  auto list = pane_subscriptions(host.watched_panes(*this));
  auto opened = co_await Shared::open(std::move(opener), socket_, std::move(list), std::move(sink));
  if (opened) track(*opened);
  co_return opened;
}

asio::awaitable<std::optional<MuxError>> Link::run_once(std::shared_ptr<Opener> opener,
                                                        std::weak_ptr<LinkHost> weak_host) {
  auto self = shared_from_this();
  auto log = log::logger("korvane_mux::herdr::link");
  auto pong = co_await request_once(opener, socket_, timing_.first_ping, "ping", Json::object());
  if (!pong) co_return pong.error();
  if (!protocol::parse_pong(*pong)) co_return unexpected_output("no pong").error();
  {
    std::lock_guard l(opener_m_);
    opener_ = opener;
  }
  auto host = weak_host.lock();
  if (!host) co_return std::nullopt;

  auto sink = std::make_shared<EventSink>();
  {
    std::lock_guard l(sink_m_);
    sink_ = sink;
  }
  // A cancel closes the channel, which wakes the loop.
  auto wake = cancel_.on_cancel([sink] { sink->channel.close(); });
  std::shared_ptr<Shared> general, panes;
  auto finish = [&](std::optional<MuxError> e) {
    if (panes) panes->fail_pending();
    if (general) general->fail_pending();
    sink->channel.close();
    return e;
  };

  auto opened = co_await Shared::open(opener, socket_, general_subscriptions(), sink);
  if (!opened) co_return finish(opened.error());
  general = std::move(*opened);
  track(general);
  if (auto synced = co_await host->sync_snapshot(self); !synced)
    log->debug("herdr snapshot failed: {}", synced.error().display());
  auto pane_sub = co_await subscribe_panes(opener, *host, sink);
  if (!pane_sub) co_return finish(pane_sub.error());
  panes = std::move(*pane_sub);
  {
    std::lock_guard l(up_m_);
    up_since_ = Clock::now();
  }
  host->link_state(*this, true);
  host.reset();

  std::uint32_t missed = 0;
  auto ping_at = Clock::now() + timing_.ping_interval;
  auto refresh_at = Clock::now() + timing_.refresh_interval;
  bool refresh_pending = false;
  auto pending_at = Clock::time_point::max();
  auto want_refresh = [&] {
    if (refresh_pending) return;
    refresh_pending = true;
    pending_at = Clock::now() + timing_.refresh_delay;
  };

  for (;;) {
    if (cancel_.is_cancelled()) co_return finish(std::nullopt);
    auto until = std::min(ping_at, refresh_at);
    if (refresh_pending) until = std::min(until, pending_at);
    const auto wait = std::max(until - Clock::now(), Clock::duration::zero());
    auto receiving = sink->channel.receive();
    auto got = co_await async::with_timeout(std::move(receiving), wait);
    if (cancel_.is_cancelled()) co_return finish(std::nullopt);
    if (got) {
      if (!*got) co_return finish(subscription_ended());
      auto& item = **got;
      if (auto* ev = std::get_if<EventItem>(&item.what)) {
        if (ev->name == "pane_agent_status_changed") {
          if (ev->pane)
            if (auto h = weak_host.lock())
              if (!co_await h->pane_changed(self, std::move(*ev->pane))) want_refresh();
        } else {
          want_refresh();
        }
      } else if (auto* end = std::get_if<SinkItem::Ended>(&item.what)) {
        // An older, replaced pane subscription ending is expected.
        if (end->connection == general->serial() || end->connection == panes->serial())
          co_return finish(subscription_ended());
      } else {
        auto h = weak_host.lock();
        if (!h) co_return finish(std::nullopt);
        auto old = std::exchange(panes, nullptr);
        old->fail_pending();
        auto replaced = co_await subscribe_panes(opener, *h, sink);
        if (!replaced) co_return finish(replaced.error());
        panes = std::move(*replaced);
      }
    }
    if (sink->overflowed.exchange(false)) want_refresh();
    const auto now = Clock::now();
    if (refresh_pending && now >= pending_at) {
      refresh_pending = false;
      pending_at = Clock::time_point::max();
      if (auto h = weak_host.lock())
        if (auto synced = co_await h->sync_snapshot(self); !synced)
          log->debug("herdr snapshot failed: {}", synced.error().display());
    }
    if (Clock::now() >= ping_at) {
      auto ping = co_await request_once(opener, socket_, timing_.ping_limit, "ping", Json::object());
      if (ping && protocol::parse_pong(*ping)) missed = 0;
      else ++missed;
      if (missed > 1) co_return finish(MuxError::of(Kind::timed_out, "herdr ping"));
      ping_at = Clock::now() + timing_.ping_interval;
    }
    if (Clock::now() >= refresh_at) {
      refresh_at = Clock::now() + timing_.refresh_interval;
      want_refresh();
    }
  }
}

asio::awaitable<void> Link::run(std::shared_ptr<Opener> opener, std::weak_ptr<LinkHost> host) {
  auto self = shared_from_this();
  auto log = log::logger("korvane_mux::herdr::link");
  std::size_t attempt = 0, refusals = 0;
  for (;;) {
    if (cancel_.is_cancelled()) co_return;
    auto ended = co_await run_once(opener, host);
    std::optional<Clock::time_point> up_since;
    {
      std::lock_guard l(up_m_);
      up_since = std::exchange(up_since_, std::nullopt);
    }
    // Down once it ends; a refusal before herdr ever answered is the command
    // line's to decide (the server may forbid the socket).
    const bool unsure = ended && ended->kind == Kind::socket_forward_refused && !has_opener();
    if (ended && !unsure && !cancel_.is_cancelled())
      if (auto h = host.lock()) h->link_state(*this, false);
    if (!ended) {
      attempt = 0;
      refusals = 0;
    } else if (ended->kind == Kind::socket_forward_refused && !has_opener()) {
      // sshd answers a socket whose queue of connections is full (a busy
      // herdr) as it answers a forward it forbids: only a refusal that lasts
      // is the server's.
      if (++refusals >= timing_.refusals) {
        refused_.store(true);
        if (auto h = host.lock()) h->fall_back_to_cli(*this);
        co_return;
      }
      log->debug("herdr socket not forwarded, asked again ({} of {})", refusals, timing_.refusals);
    } else {
      // A server that forwarded the socket on this connection has not
      // forbidden it since: whatever ended the connection, it is made again.
      refusals = 0;
      log->debug("herdr connection ended: {}", ended->display());
    }
    // A connection that was up a while (its subscriptions open) and then
    // ended, a subscription the server closed say, is opened again at once;
    // failures after it wait the growing back-off. One that ends as soon as
    // it is up waits like a failure, so a server that keeps closing it is
    // not asked in a tight loop.
    if (ended && up_since && Clock::now() - *up_since >= timing_.steady && !cancel_.is_cancelled()) {
      attempt = 0;
      continue;
    }
    const auto delay = timing_.backoff[std::min(attempt, timing_.backoff.size() - 1)];
    ++attempt;
    auto stop = async::cancelled_quietly(cancel_);
    if (co_await async::with_timeout(std::move(stop), delay)) co_return;
  }
}

}  // namespace korvane::mux::herdr::link
