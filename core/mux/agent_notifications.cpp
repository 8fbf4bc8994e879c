#include "core/mux/agent_notifications.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

namespace korvane::core::multiplexer {
namespace {

// The target carries host, session key and pane, one per line (none of them
// holds a line feed: ids, safe paths and pane ids).
std::string target_of(const std::string& host, const std::string& key, const std::string& pane) {
  return host + "\n" + key + "\n" + pane;
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

std::string duration_text(std::int64_t ms) {
  const std::int64_t s = ms < 0 ? 0 : ms / 1000;
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return s % 60 ? fmt::format("{} min {} s", s / 60, s % 60) : fmt::format("{} min", s / 60);
  const auto min = (s % 3600) / 60;
  return min ? fmt::format("{} h {} min", s / 3600, min) : fmt::format("{} h", s / 3600);
}

std::shared_ptr<AgentNotifications> AgentNotifications::create(std::shared_ptr<HerdrLinks> links,
                                                               asio::any_io_executor ex, NoticeLabels labels,
                                                               OpenSink on_open) {
  std::shared_ptr<AgentNotifications> self(
      new AgentNotifications(links, std::move(ex), std::move(labels), std::move(on_open)));
  std::weak_ptr<AgentNotifications> weak = self;
  links->on_request([weak](const std::string& host, const std::string& key, const mux::AgentInfo& agent) {
    if (auto s = weak.lock()) s->requested(host, key, agent);
  });
  return self;
}

void AgentNotifications::route_requests(RequestRoute route) {
  std::lock_guard l(m_);
  request_route_ = std::move(route);
}

void AgentNotifications::requested(const std::string& host, const std::string& key, const mux::AgentInfo& agent) {
  RequestRoute route;
  {
    std::lock_guard l(m_);
    route = request_route_;
  }
  if (route && route(host, key, agent)) return;
  show(host, key, agent);
}

std::function<void(notifier::Event)> AgentNotifications::sink() {
  std::weak_ptr<AgentNotifications> weak = weak_from_this();
  return [weak](notifier::Event e) {
    if (auto s = weak.lock()) s->answer(std::move(e));
  };
}

void AgentNotifications::attach(std::shared_ptr<notifier::Notifier> n) {
  auto route = n ? n->route("agent:", sink()) : nullptr;
  std::lock_guard l(m_);
  notifier_ = std::move(n);
  route_ = std::move(route);
}

void AgentNotifications::detach() {
  std::unique_ptr<notifier::Notifier::Route> route;
  std::shared_ptr<notifier::Notifier> n;
  {
    std::lock_guard l(m_);
    route = std::move(route_);
    n = std::move(notifier_);
  }
  // Outside the lock: dropping the route waits for an answer under way, which takes it.
  route.reset();
}

void AgentNotifications::on_answer(AnswerSink sink) {
  std::lock_guard l(m_);
  answer_sink_ = std::move(sink);
}

void AgentNotifications::show(const std::string& host, const std::string& key, const mux::AgentInfo& agent) {
  if (!agent.pending) return;
  notifier::Notification n;
  n.target = target_of(host, key, agent.pane);
  n.key = "agent:" + key + "#" + agent.pane;
  n.summary = replaced(labels_.needs_you, "{agent}", agent.display_name.empty() ? agent.app : agent.display_name);
  n.body = agent.pending->summary.empty() ? std::string() : labels_.pane_text + agent.pending->summary;
  for (auto a : agent.pending->actions) {
    if (a == mux::RequestAction::approve) n.actions.push_back({"approve", labels_.allow, false, false});
    if (a == mux::RequestAction::deny) n.actions.push_back({"deny", labels_.deny, false, false});
    if (a == mux::RequestAction::open) n.actions.push_back({"open", labels_.open, true, false});
    if (a == mux::RequestAction::reply) n.reply_label = labels_.reply;
  }
  std::lock_guard l(m_);
  remember_locked(n.key, key, agent);
  if (notifier_) notifier_->notify(std::move(n));
}

void AgentNotifications::withdraw(const std::string& key) {
  // Only the agents' own notifications.
  if (!key.starts_with("agent:")) return;
  std::lock_guard l(m_);
  shown_.erase(key);
  if (notifier_) notifier_->withdraw(key);
}

void AgentNotifications::tell(const PlainNotice& p) {
  notifier::Notification n;
  n.target = target_of(p.host_id, p.key, "0");
  // Each notice on its own: a later one replaces none.
  n.key = "agent:" + p.id;
  if (p.id.starts_with("done:") && !p.key.starts_with("plain:")) {
    n.target = target_of(p.host_id, p.key, "");
    n.summary = replaced(replaced(labels_.session_title, "{session}", p.label), "{host}", p.host_name);
    if (p.failed) n.body = replaced(labels_.agent_error, "{agent}", p.title.value_or(std::string()));
    else if (!p.body.empty()) n.body = replaced(labels_.done_with, "{activity}", p.body);
    else n.body = labels_.finished;
  } else if (p.id.starts_with("done:")) {
    n.summary = p.label;
    if (p.exit_status && *p.exit_status != 0)
      n.body = replaced(labels_.failed, "{status}", std::to_string(*p.exit_status));
    else if (p.took_ms)
      n.body = replaced(labels_.finished_after, "{duration}", duration_text(*p.took_ms));
    else
      n.body = labels_.finished;
  } else {
    n.summary = p.title.value_or(p.label);
    n.body = p.body;
  }
  n.actions.push_back({"open", labels_.open, true, false});
  std::lock_guard l(m_);
  if (notifier_) notifier_->notify(std::move(n));
}

void AgentNotifications::present(const HubNotice& h) {
  notifier::Notification n;
  n.target = target_of(h.host_id, h.session_key, h.pane.empty() ? std::string("0") : h.pane);
  // An agent's newer request replaces the notification of its pane.
  n.key = h.agent ? "agent:" + h.session_key + "#" + h.agent->pane : "agent:" + h.key;
  n.summary = h.title;
  n.body = h.text;
  if (h.agent) {
    // One button per option the request offers; its typed answer where the server takes one.
    for (const auto& a : h.actions) {
      if (a.key == "approve") n.actions.push_back({"approve", labels_.allow, false, a.denies});
      else if (a.key == "deny") n.actions.push_back({"deny", labels_.deny, false, a.denies});
      else if (a.key == "open") n.actions.push_back({"open", labels_.open, true, false});
      else if (a.key == "reply") n.reply_label = labels_.reply;
    }
  } else {
    n.actions.push_back({"open", labels_.open, true, false});
  }
  std::lock_guard l(m_);
  if (h.agent) remember_locked(n.key, h.session_key, *h.agent);
  if (notifier_) notifier_->notify(std::move(n));
}

void AgentNotifications::remember_locked(const std::string& notice, const std::string& key,
                                         const mux::AgentInfo& agent) {
  if (agent.pending) shown_[notice] = Shown{key, agent.pane, agent.pending->request_id};
  else shown_.erase(notice);
}

void AgentNotifications::settle(const ViewEvent& e) {
  const auto* changed = std::get_if<SessionChanged>(&e);
  const auto* removed = std::get_if<SessionRemoved>(&e);
  if (!changed && !removed) return;
  const std::string& key = changed ? changed->session.key : removed->key;
  std::lock_guard l(m_);
  for (auto it = shown_.begin(); it != shown_.end();) {
    bool waits = false;
    if (changed && it->second.session_key == key) {
      for (const auto& a : changed->session.agents)
        if (a.pane == it->second.pane && a.pending && a.pending->request_id == it->second.request_id) waits = true;
    }
    if (it->second.session_key != key || waits) {
      ++it;
      continue;
    }
    if (notifier_) notifier_->withdraw(it->first);
    it = shown_.erase(it);
  }
}

void AgentNotifications::answer(notifier::Event e) {
  const auto first = e.target.find('\n');
  const auto second = first == std::string::npos ? std::string::npos : e.target.find('\n', first + 1);
  if (second == std::string::npos) return;
  std::string host = e.target.substr(0, first), key = e.target.substr(first + 1, second - first - 1),
              pane = e.target.substr(second + 1);
  if (e.kind == notifier::Event::Kind::activate) {
    if (on_open_) on_open_(host, key, pane);
    return;
  }
  NoticeAnswer a;
  if (e.kind == notifier::Event::Kind::reply) a = {NoticeAnswer::Kind::reply, std::move(e.text), {}};
  else if (e.action == "approve") a.kind = NoticeAnswer::Kind::approve;
  else if (e.action == "deny") a.kind = NoticeAnswer::Kind::deny;
  else return;
  a.notice = e.key;
  AnswerSink to_window;
  {
    std::lock_guard l(m_);
    to_window = answer_sink_;
  }
  if (to_window) {
    to_window(host, key, pane, a);
    return;
  }
  auto links = links_.lock();
  if (!links) return;
  auto self = shared_from_this();
  auto run = [](std::shared_ptr<AgentNotifications> self, std::shared_ptr<HerdrLinks> links, std::string host,
                std::string key, std::string pane, NoticeAnswer a) -> asio::awaitable<void> {
    approval::AuditResult result;
    if (a.kind == NoticeAnswer::Kind::reply) {
      result = co_await links->reply(host, key, pane, std::move(a.text));
    } else {
      const auto d = a.kind == NoticeAnswer::Kind::approve ? Decision::approve : Decision::deny;
      result = co_await links->decide(host, key, pane, d);
    }
    if (self->on_result) self->on_result(result);
  };
  asio::co_spawn(ex_, run(self, links, std::move(host), std::move(key), std::move(pane), std::move(a)),
                 asio::detached);
}

}  // namespace korvane::core::multiplexer
