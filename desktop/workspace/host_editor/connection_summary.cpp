/*
 * Words a connection preview as the lines of a summary and keeps that preview in step with the
 * draft. An edit calls restart, the timer leads to start, and start asks the backend about the
 * draft as it is at that moment; the answer is stored and the owner told through changed_. No more
 * than one request is out at a time.
 */
#include "desktop/workspace/host_editor/connection_summary.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

constexpr int kDebounceMs = 160;

}  // namespace

std::vector<SummaryLine> summary_lines(i18n::Language l, const std::optional<ConnectionPreview>& p,
                                       bool address_empty) {
  std::vector<SummaryLine> out;
  if (!p) {
    out.push_back({"summary-empty",
                   i18n::tr(l, address_empty ? "host_edit.summary.no_preview" : "host_edit.summary.incomplete")});
    return out;
  }
  const bool ready = p->ready_primary || p->ready_secondary;
  if (p->user_known && ready) {
    // The destination is the last step: with jump hosts a and b and target t, the steps are 1 a, 2
    // b, 3 t. With no jump hosts, the target is step 1.
    const std::size_t steps = p->jump_hosts.size() + 1;
    for (std::size_t i = 0; i < steps; ++i) {
      auto sentence = i18n::tr(l, i == 0 ? "host_edit.summary.direct" : "host_edit.summary.step_from_there");
      SummaryLine s{"summary-step" + std::to_string(i), sentence, i < p->jump_hosts.size() ? p->jump_hosts[i] : p->target,
                    "", int(i + 1)};
      // Splits the sentence around the placeholder, whose length is the 8 below, so the target
      // stays a piece of its own. A sentence without the placeholder stays whole in the text.
      if (auto at = sentence.find("{target}"); at != std::string::npos) {
        s.text = std::string(trim_blanks(sentence.substr(0, at)));
        s.after = std::string(trim_blanks(sentence.substr(at + 8)));
      }
      s.target = display_safe(s.target);
      out.push_back(std::move(s));
    }
    // The proxy command carries the connection to the destination: said with it.
    if (p->proxy_command)
      out.push_back({"summary-proxy", i18n::tr_filled(l, "host_edit.summary.proxy", "{command}",
                                                      display_safe(*p->proxy_command))});
  } else {
    for (std::size_t i = 0; i < p->jump_hosts.size(); ++i) {
      auto t = i18n::tr_filled(l, "host_edit.summary.jump_step", "{number}", std::to_string(i + 1));
      i18n::replace_all(t, "{target}", display_safe(p->jump_hosts[i]));
      out.push_back({"summary-hop" + std::to_string(i), t});
    }
    std::string reason;
    // Just one reason is given: a missing user at the destination comes first, then one at a
    // gateway, and the route is named when neither applies.
    if (!p->user_known) reason = i18n::tr_filled(l, "host_edit.summary.missing_user", "{target}", display_safe(p->target));
    else if (p->gateway_missing_user)
      reason = i18n::tr_filled(l, "host_edit.summary.missing_gateway_user", "{gateway}", display_safe(*p->gateway_missing_user));
    else reason = i18n::tr_filled(l, "host_edit.summary.unavailable_route", "{target}", display_safe(p->target));
    out.push_back({"summary-endpoint", reason});
  }
  out.push_back({"summary-auth-order", p->auth_methods.empty()
                                           ? i18n::tr(l, "host_edit.summary.no_methods")
                                           : i18n::tr_filled(l, "host_edit.summary.auth_order", "{methods}",
                                                  method_summary(l, p->auth_methods))});
  if (ready) {
    static constexpr const char* kModes[] = {"host_edit.summary.ask_session", "host_edit.summary.auto_session",
                                             "host_edit.summary.new_shell"};
    // The table's order has to follow the values of start_mode; 2 and anything above share the
    // last entry.
    out.push_back({"summary-session", i18n::tr(l, kModes[std::min<int>(p->start_mode, 2)])});
  }
  out.push_back({"summary-config-label", i18n::tr(l, "host_edit.summary.config_route")});
  out.push_back({"summary-config", p->ssh_config});
  return out;
}

SummaryPreview::SummaryPreview(Backend& backend, std::function<std::optional<vault::records::Host>()> draft_host,
                               std::function<void()> changed)
    : backend_(backend), draft_host_(std::move(draft_host)), changed_(std::move(changed)) {
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  QObject::connect(&debounce_, &QTimer::timeout, &debounce_, [this] { start(); });
}

void SummaryPreview::restart() {
  // The summary follows the last edit after the debounce.
  preview_.reset();
  // Starting a running timer begins its interval anew: with edits at 0 and 100 ms, it fires at
  // about 260 ms.
  debounce_.start();
}

// Sends a waiting edit at once instead of after the interval; does nothing when the timer is idle.
void SummaryPreview::flush() {
  if (debounce_.isActive()) {
    debounce_.stop();
    start();
  }
}

void SummaryPreview::start() {
  if (in_flight_) {
    again_ = true;  // one request at a time; the newest draft goes next
    return;
  }
  auto host = draft_host_();
  // With no host to be had from the draft there is nothing to ask, so the owner hears at once that
  // no preview exists.
  if (!host) {
    preview_.reset();
    changed_();
    return;
  }
  in_flight_ = true;
  ++started_;
  const auto gen = ++generation_;
  backend_.preview(std::move(*host), [this, gen, alive = std::weak_ptr<bool>(alive_)](Result<ConnectionPreview> r) {
    if (!alive.lock()) return;
    // Cleared before start is called below; otherwise start would only set again_ and no request
    // would follow.
    in_flight_ = false;
    // A newer draft is waiting, so this answer is dropped and changed_ is left to the next run.
    if (again_) {
      again_ = false;
      start();
      return;
    }
    if (gen == generation_) {
      if (r) preview_ = std::move(*r);
      else preview_.reset();
    }
    changed_();
  });
}

}  // namespace korvane::desktop::workspace::host_editor
