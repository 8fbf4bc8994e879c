#include "core/services/attach_end.h"

#include "core/session/session.h"

namespace korvane::core::services {

namespace {
constexpr std::string_view kFailedPrefix = "terminal attach failed:";
constexpr std::string_view kTakeoverHint = "retry with --takeover";
}  // namespace

AttachEnd classify_attach_end(std::string_view message) noexcept {
  if (message.size() > 22 && message.starts_with(kFailedPrefix) && message.find(kTakeoverHint) != std::string_view::npos)
    return AttachEnd::takeover;
  return AttachEnd::failed;
}

AttachLink::AttachLink(std::weak_ptr<session::Session> session, std::weak_ptr<AttachLinkOwner> owner)
    : session_(std::move(session)), owner_(std::move(owner)) {}

void AttachLink::set_live(bool live) {
  std::lock_guard lock(mu_);
  live_ = live;
}

bool AttachLink::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

std::optional<AttachEnd> AttachLink::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

AttachEnd AttachLink::ended(std::string message) {
  const AttachEnd outcome = classify_attach_end(message);
  std::shared_ptr<session::Session> session;
  {
    std::lock_guard lock(mu_);
    if (outcome == AttachEnd::takeover && live_) {
      session = session_.lock();
      if (session) session->set_takeover_needed(true);
    }
    state_ = outcome;
  }
  // The detach runs outside the link's lock: taking an attachment stops its
  // stream, whose own end may come back to this link.
  if (session) {
    if (auto registry = session->registry())
      for (const auto& id : session->attached()) registry->detach(session, id);
  }
  if (auto owner = owner_.lock()) owner->link_changed(outcome);
  return outcome;
}

}  // namespace korvane::core::services
