/*
 * Turns a coded connection error into the texts of the panel for a refused host key.
 * refusal_details() decides whether the error is such a refusal and pulls out its fields;
 * key_review_view() then combines them with the localized description of the same error. Both are
 * plain functions without shared state, and the view is built only from a refusal already
 * extracted.
 */
#include "desktop/workspace/terminals/key_review.h"

#include "common/display_safe.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "desktop/workspace/terminals/terminal_area.h"

namespace korvane::desktop::workspace {

std::optional<HostKeyRefusal> refusal_details(const CodedError& e) {
  const bool strict = e.key == "ssh.strict_host_key_unknown" || e.key == "ssh.strict_host_key_changed";
  // A changed key counts here only when the error carries a fingerprint; without one the function
  // returns nothing, unless the key is one of the strict ones above.
  const bool looked_at = e.code == ErrorCode::host_key_changed && !e.detail("fingerprint").empty();
  if (!strict && !looked_at) return std::nullopt;
  HostKeyRefusal r;
  r.host = std::string(e.detail("host"));
  r.algorithm = std::string(e.detail("algorithm"));
  r.fingerprint = std::string(e.detail("fingerprint"));
  r.changed = e.code == ErrorCode::host_key_changed;
  r.station = RecordId::parse(e.detail("station"));
  // One key a line, blank lines skipped: "a x\n\nb y" gives "a x" and "b y". A last line without a
  // newline is taken whole, and the empty rest then ends the loop.
  std::string_view rest = e.detail("previous");
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (nl != 0) r.previous.emplace_back(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  return r;
}

KeyReviewView key_review_view(i18n::Language lang, const ConnectionFailure& f, const HostKeyRefusal& r,
                              std::string_view station_name) {
  const auto core_lang = lang == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish;
  const auto d = localized::describe(core_lang, f.error);
  KeyReviewView v;
  v.changed = r.changed;
  v.title = display_safe(d.title);
  v.endpoint = display_safe(f.endpoint);
  v.detail = display_safe(d.message);
  v.key_caption = i18n::tr(lang, "security.known_hosts.presented_key") + " \u00b7 " + display_safe(r.algorithm);
  v.key_text = display_safe(r.fingerprint);
  for (const auto& line : r.previous) {
    // Split at the first space only, so "ssh-rsa SHA256:ab" shows as "ssh-rsa · SHA256:ab"; a line
    // without a space is shown as it is.
    const auto sp = line.find(' ');
    const std::string shown = sp == std::string::npos
                                  ? display_safe(line)
                                  : display_safe(line.substr(0, sp)) + " \u00b7 " + display_safe(line.substr(sp + 1));
    v.previous_text += (v.previous_text.empty() ? "" : "\n") + shown;
  }
  if (!v.previous_text.empty()) v.previous_caption = i18n::tr(lang, "dialog.host_key_changed.previous_key");
  v.review_label = d.next_action_label ? *d.next_action_label : i18n::tr(lang, "security.known_hosts.review");
  // Stays empty when no station is known or it is the tab's own host; the copied text then leaves
  // the line out.
  if (r.station && *r.station != f.host) {
    v.station_line = i18n::tr(lang, "security.known_hosts.refused_at");
    i18n::replace_all(v.station_line, "{host}", display_safe(station_name.empty() ? r.host : station_name));
  }
  v.copy_text = d.title + "\n" + f.endpoint + "\n" + (v.station_line.empty() ? "" : v.station_line + "\n") + d.message;
  return v;
}

}  // namespace korvane::desktop::workspace
