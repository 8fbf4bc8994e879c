/*
 * Turns a tab's state into what the terminal area shows: error panel texts, a status bar key and a
 * list of button ids. The functions hold no state and draw nothing themselves. Their branches are
 * ordered, so special cases come before the general lookup.
 */
#include "desktop/workspace/terminals/terminal_area.h"

#include <array>

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/hosts/host_list.h"
#include "desktop/workspace/terminals/key_review.h"

namespace korvane::desktop::workspace {

ConnectionErrorView connection_error_view(i18n::Language lang, const std::string& host_name,
                                          const ConnectionFailure& f) {
  ConnectionErrorView v;
  // A refused server key leaves the texts empty, since the review panel replaces them.
  if (refusal_details(f.error)) {
    v.key_review = true;
    return v;
  }
  std::string_view title_key = "error.connection.failed";
  switch (f.error.code) {
    case ErrorCode::auth_failed: title_key = "status.sign_in_rejected", v.sign_in_accent = true; break;
    case ErrorCode::network_unreachable:
    case ErrorCode::dns_failed:
    case ErrorCode::connection_refused:
    case ErrorCode::timeout:
    case ErrorCode::local_network_permission: title_key = "error.host_unreachable.title"; break;
    default: break;
  }
  v.title = i18n::tr(lang, title_key);
  i18n::replace_all(v.title, "{host}", host_name);
  v.endpoint = f.endpoint;
  // Text specific to this error wins over the general one for its code.
  auto own = keyed_error_text(lang, f.error);
  v.detail = own ? std::move(*own) : i18n::tr(lang, connection_detail_key(f.error.code));
  if (f.attempts) {
    const auto [attempt, max] = *f.attempts;
    // A rejected password shows its line at every attempt, a lost connection or protocol error
    // just at the last: (3, 3) shows it, (2, 3) leaves it empty.
    if (f.error.code == ErrorCode::auth_failed) v.attempt_line = i18n::tr(lang, "dialog.password.wrong");
    else if ((f.error.code == ErrorCode::connection_lost || f.error.code == ErrorCode::protocol_error) && attempt == max)
      v.attempt_line = i18n::tr(lang, "workspace.password_attempts_ended");
    i18n::replace_all(v.attempt_line, "{attempt}", std::to_string(attempt));
    i18n::replace_all(v.attempt_line, "{max}", std::to_string(max));
  }
  // Built last, from texts whose placeholders are already filled in.
  v.copy_text = v.title + "\n" + v.endpoint + "\n" + v.detail;
  if (!v.attempt_line.empty()) v.copy_text += "\n" + v.attempt_line;
  return v;
}

std::string_view status_bar_key(std::uint8_t status, bool hub_closed) {
  if (status == kNotConnected) return hub_closed ? "workspace.disconnected" : "workspace.not_connected";
  if (status == kLocalRunning) return "workspace.local";
  return status_key(status);
}

std::vector<std::string> header_buttons(const HeaderState& s) {
  std::vector<std::string> b;
  if (s.remote && s.live) b.insert(b.end(), {"session-files", "send-image"});
  if (s.live) b.push_back("find-in-terminal");
  if (!s.remote && !s.live) b.push_back("restart-local");
  // An ended remote session that can't reconnect gets neither this button nor the local restart.
  if (s.remote && !s.live && s.reconnect) b.push_back("reconnect-host");
  b.insert(b.end(), {"split-right", "split-down"});
  if (s.broadcast_offer) b.push_back("broadcast-on");
  // The recording flag alone keeps this button after the session has ended.
  if (s.live || s.recording) b.push_back("session-recording");
  b.push_back("close-terminal");
  return b;
}

}  // namespace korvane::desktop::workspace
