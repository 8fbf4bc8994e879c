#pragma once
// What the terminal area draws for a tab: the session header's buttons, and the
// connection error panel's texts for a failed attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/terminals/tab_state.h"

namespace korvane::desktop::workspace {

struct ConnectionErrorView {
  bool key_review = false;  // an unknown or changed server key: the review panel instead
  std::string title;
  bool sign_in_accent = false;  // the active accent; else the danger accent
  std::string endpoint;
  std::string detail;
  std::string attempt_line;  // empty: no attempt element
  std::string copy_text;
};
ConnectionErrorView connection_error_view(i18n::Language lang, const std::string& host_name,
                                          const ConnectionFailure& f);

struct HeaderState {
  bool remote = false;
  bool live = false;
  bool recording = false;
  bool broadcast_offer = false;  // active tab in a split of two or more, broadcast off
  bool reconnect = false;        // an ended connection whose host is still saved
};
// The status bar's text key for a status level; phase 0 says "disconnected" when the hub closed.
std::string_view status_bar_key(std::uint8_t status, bool hub_closed);

// The header's button ids in their order.
std::vector<std::string> header_buttons(const HeaderState& s);

}  // namespace korvane::desktop::workspace
