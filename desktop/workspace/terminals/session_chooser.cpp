/*
 * Turns a host's offered sessions into the chooser's title and rows, keeping no state between
 * calls. Each row carries its complete answer, so labels never need parsing. Without data, only
 * the plain shell and cancel rows remain.
 */
#include "desktop/workspace/terminals/session_chooser.h"

#include <ctime>

#include <fmt/format.h>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::chooser {

std::string last_active_text(std::int64_t ms) {
  const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
  // This limit is 9999-12-31 23:59:59 UTC, the last second whose year fits four digits.
  if (seconds > 253402300799) return std::to_string(seconds);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string title(const std::optional<ChooserData>& data, i18n::Language lang) {
  return i18n::tr(lang, data ? "session.choose.title" : "session.choose.gone");
}

std::vector<Row> rows(const std::optional<ChooserData>& data, i18n::Language lang) {
  std::vector<Row> out;
  const bool tmux = data && data->tmux_available.value_or(false);
  if (data) {
    for (std::size_t i = 0; i < data->tmux.size(); ++i) {
      const auto& e = data->tmux[i];
      // Skipping still advances `i`: if only entry 1 of three lacks a key, the rows are
      // choose-tmux-0 and choose-tmux-2.
      if (!e.key || !e.key->starts_with("tmux:")) continue;
      const auto& key = e.key;
      Row r;
      r.object_name = fmt::format("choose-tmux-{}", i);
      // Names come from the server: shown with their controls escaped.
      r.label = display_safe(e.name);
      r.details = i18n::tr(lang, "session.choose.details");
      i18n::replace_all(r.details, "{windows}", std::to_string(e.windows));
      i18n::replace_all(r.details, "{clients}", std::to_string(e.clients));
      i18n::replace_all(r.details, "{time}", last_active_text(e.last_active_ms));
      // The key stays unescaped, because `open_choice` looks it up among the offer's keys by
      // equality.
      r.answer = {Answer::Kind::attach, *key};
      out.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < data->herdr.size(); ++i) {
      const auto& e = data->herdr[i];
      Row r;
      r.object_name = fmt::format("choose-herdr-{}", i);
      r.label = e.name ? i18n::tr_filled(lang, "session.herdr.name", "{name}", display_safe(*e.name))
                       : i18n::tr(lang, "session.herdr.default");
      // `open_choice` takes its herdr branch on this prefix, then compares the whole string with
      // the offered keys.
      r.answer = {Answer::Kind::attach, "herdr-tui:" + e.key_text};
      out.push_back(std::move(r));
    }
  }
  if (tmux) out.push_back({"new-tmux", i18n::tr(lang, "session.choose.new"), {}, {Answer::Kind::new_tmux, {}}});
  // The other wording needs herdr sessions on offer and no new-tmux row; missing data gives the
  // usual label.
  const bool open_shell = data && !tmux && !data->herdr.empty();
  out.push_back({"plain-shell", i18n::tr(lang, open_shell ? "session.choose.open_shell" : "session.choose.plain"), {},
                 {Answer::Kind::plain_shell, {}}});
  out.push_back({"cancel-session", i18n::tr(lang, "action.cancel"), {}, {Answer::Kind::cancel, {}}});
  return out;
}

}  // namespace korvane::desktop::workspace::chooser
