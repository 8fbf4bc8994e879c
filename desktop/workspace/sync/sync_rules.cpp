/*
 * Turns sync status, form input, device rows and errors into translated lines, small codes and
 * checked connect requests. The functions keep no state of their own, and the current time comes
 * in as now_ms. Catalog texts with placeholders go through fill, and names, paths and server
 * answers pass display_safe before they are set in. Failure reasons meet in error_text, which
 * reads the storage detail first, then the key, then falls back to the frame's texts. state_line
 * and indicator_code read the same status and both ask device_removed, so a change to one usually
 * needs the other.
 */
#include "desktop/workspace/sync/sync_rules.h"

#include <chrono>

#include <fmt/format.h>

#include "common/display_safe.h"
#include "common/text.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace::sync {

// Names are given with their braces, as in "{reason}". At each "{" the pairs are tried in list
// order and the first match wins; a placeholder without a pair is copied as it stands. The values
// are views, so temporaries passed by a caller need only live until the call returns its own
// string.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool done = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : values) {
        // The closing brace is part of the comparison, so "{device}" does not match at the start
        // of "{devices}" and the order of such pairs does not matter.
        if (text.substr(i, name.size()) == name) {
          out += value;
          i += name.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

bool http_rule(std::string_view address) {
  const auto t = text::trim(address);
  if (t.size() < 7) return false;
  constexpr std::string_view scheme = "http://";
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::string fingerprint_lines(std::string_view fingerprint) {
  const auto t = text::trim(fingerprint);
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The length is checked on the trimmed text, so digits already parted by colons fail here and
  // come back without regrouping.
  bool all = t.size() == 64;
  for (char c : t) all = all && hex(c);
  // The fallback takes the untrimmed argument, so white space around an unexpected value is not
  // cut off here.
  if (!all) return display_safe(fingerprint);
  std::string out;
  for (std::size_t p = 0; p < 32; ++p) {
    // The separator goes before a pair: none at p = 0, a line break at p = 16, a colon elsewhere.
    // The first line therefore ends without a trailing colon.
    if (p == 16) out += '\n';
    else if (p > 0) out += ':';
    for (std::size_t k = 0; k < 2; ++k) {
      char c = t[p * 2 + k];
      if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
      out += c;
    }
  }
  return out;
}

std::string utc_date(std::int64_t ms) {
  using namespace std::chrono;
  // Floor division, so times before 1970 fall on the day they belong to.
  std::int64_t days = ms / 86'400'000;
  // C++ division rounds toward zero. For -1 ms the quotient is 0 and the remainder -1, so the day
  // becomes -1, which is 1969-12-31; for -86,400,000 the remainder is 0 and the day stays -1.
  if (ms % 86'400'000 < 0) --days;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  // Zero padding gives the fixed YYYY-MM-DD shape only for years of up to four digits; the callers
  // here check the range of ms first.
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

// The string alternative is a text key for the caller to translate, not a finished message. The
// first failing check decides, so a form never reports two errors.
std::variant<ConnectRequest, std::string> check_form(const FormInput& in) {
  if (in.kind == TargetKind::folder) {
    const std::string path(text::trim(in.folder_path));
    if (path.empty()) return std::string("sync.error.folder_missing");
    // The chooser's own bytes stand for the path it put in the field; a
    // replacement character typed or left by a conversion names another folder.
    if (!in.folder_bytes.empty() && text::to_valid_utf8(in.folder_bytes) == path)
      return ConnectRequest(FolderRequest{in.folder_bytes});
    // This must come after the chooser's test: a chosen folder whose bytes are not UTF-8 shows
    // U+FFFD in the field too, and would be refused here although its real bytes are known.
    if (path.find("\xEF\xBF\xBD") != std::string::npos) return std::string("sync.error.folder_missing");
    return ConnectRequest(FolderRequest{path});
  }
  const std::string url(text::trim(in.address));
  const std::string user(text::trim(in.user));
  if (url.empty()) return std::string("host_edit.invalid");
  // Plain http goes through only when the form allows it. error_text gives the same text for
  // "sync.insecure_http", so both refusals read alike.
  if (http_rule(url) && !in.allow_http) return std::string("sync.webdav.http_warning");
  // The fingerprint presented to the user becomes the pinned one of the request; it stays unset
  // when none was presented. An empty user name is not refused.
  return ConnectRequest(WebDavRequest{url, user, in.presented_fingerprint, in.allow_http});
}

// Counts characters, not bytes: ten "ä" take 20 bytes and pass, five take 10 bytes and fail. The
// password is not trimmed, so spaces count.
bool password_long_enough(std::string_view password) {
  // Bytes that are not UTF-8 are refused whatever their length, before they are counted.
  if (!text::is_valid_utf8(password)) return false;
  return text::utf8_length(password) >= kMinPasswordLength;
}

std::string join_error_text(i18n::Language lang, const CodedError& e) {
  const auto field = e.details.find("field");
  // The iterator is compared with end() before it is read, since an invalid_input error may come
  // without a "field" detail.
  if (e.code == ErrorCode::invalid_input && field != e.details.end() && field->second == "local_password")
    return i18n::tr(lang, "workspace.vault_password_length");
  // Two keys can report a wrong password; both get the join page's own text, ahead of what
  // error_text would choose.
  if (e.key == "sync.wrong_password" || e.key == "vault.wrong_password") return i18n::tr(lang, "devices.join.wrong_password");
  return error_text(lang, e);
}

// Example: 4,294,967,295 leaves 967295 and gives "967 295"; 12345 is padded to "012345" and gives
// "012 345".
std::string verification_code(std::uint32_t v) {
  std::string d = std::to_string(v % 1000000u);
  // The remainder has at most six digits, so the subtraction cannot wrap below zero.
  d.insert(0, 6 - d.size(), '0');
  return d.substr(0, 3) + " " + d.substr(3);
}

std::string device_name(const std::vector<cs::DeviceSummary>& devices, std::string_view id) {
  for (const auto& d : devices)
    if (d.id == id) return display_safe(d.name);
  // Eight characters, not bytes: a cut inside one would show a broken glyph.
  std::size_t pos = 0;
  for (int n = 0; n < 8 && pos < id.size(); ++n) {
    // A separate cursor keeps pos at the end of the last whole character, so an id with a broken
    // byte is cut just before it.
    std::size_t next = pos;
    if (!text::decode_utf8(id, next)) break;
    pos = next;
  }
  return display_safe(id.substr(0, pos));
}

std::string target_title(i18n::Language lang, const cs::SyncTargetView& t) {
  using K = cs::SyncTargetView::Kind;
  std::string label;
  switch (t.kind) {
    // No target returns at once, because its text is a whole title and not a label for the "via"
    // sentence.
    case K::none: return i18n::tr(lang, "sync.none");
    case K::folder: label = i18n::tr(lang, "sync.target.folder"); break;
    case K::web_dav: label = i18n::tr(lang, "sync.target.own_webdav"); break;
    case K::i_cloud: label = "iCloud Drive"; break;
  }
  return fill(i18n::tr(lang, "sync.via_target"), {{"{target}", label}});
}

std::string target_location(const cs::SyncTargetView& t) {
  using K = cs::SyncTargetView::Kind;
  if (t.kind == K::folder) return display_safe(t.path);
  if (t.kind == K::web_dav) return display_safe(t.url);
  return {};
}

// A removal can arrive as its own state or as the reason of a stopped one. state_line and
// indicator_code both rely on this test, so the line and the sign agree.
bool device_removed(const cs::SyncStatusView& s) {
  using K = cs::SyncStateView::Kind;
  return s.state.kind == K::removed || (s.state.kind == K::stopped && s.state.reason == "sync.device_removed");
}

bool joins_another_vault(const cs::SyncStatusView& s) {
  return s.state.kind == cs::SyncStateView::Kind::stopped && s.state.reason == "sync.vault_mismatch";
}

namespace {

// A failed run told as such, with when the last good one was.
std::string failed_line(i18n::Language lang, const cs::SyncStatusView& s, std::int64_t now_ms) {
  // Needs s.last_failure to be set; both calls in state_line check it first. The reason is filled
  // in before the second sentence is joined on, so a "{time_ago}" inside it stays untouched.
  auto line = fill(i18n::tr(lang, "sync.state.failed"), {{"{reason}", error_text(lang, CodedError::from_sync(*s.last_failure))}});
  const auto good = s.last_synced_ms
                        ? fill(i18n::tr(lang, "sync.state.last_good"), {{"{time_ago}", time_ago(lang, now_ms, *s.last_synced_ms)}})
                        : i18n::tr(lang, "sync.state.never");
  return line + " " + good;
}

// A storage that answered with a status or ran out of time is no unreachable one.
bool answered(const ::korvane::sync::SyncError& e) {
  return e.kind == ::korvane::sync::SyncError::Kind::storage && !e.storage_error.message.empty();
}

}  // namespace

std::string state_line(i18n::Language lang, const cs::SyncStatusView& s, std::int64_t now_ms) {
  using K = cs::SyncStateView::Kind;
  using A = cs::SyncActionView::Kind;
  switch (s.state.kind) {
    case K::no_status: return {};
    case K::idle: {
      // A failure outranks the last good time, which failed_line still adds. The order below
      // matters as well: last_synced_ms must be known to be set before it is read.
      if (s.last_failure) return failed_line(lang, s, now_ms);
      if (!s.last_synced_ms) return i18n::tr(lang, "sync.state.never");
      auto line = fill(i18n::tr(lang, "sync.last_synced"), {{"{time_ago}", time_ago(lang, now_ms, *s.last_synced_ms)}});
      if (s.pending) line += " " + i18n::tr(lang, "sync.state.pending");
      return line;
    }
    case K::syncing: return i18n::tr(lang, "sync.state.syncing");
    case K::backoff:
      // While backing off, the failure is spelled out only if the storage gave a message;
      // otherwise the general waiting text stands.
      if (s.last_failure && answered(*s.last_failure)) return failed_line(lang, s, now_ms);
      return i18n::tr(lang, "sync.state.backoff");
    case K::removed: return i18n::tr(lang, "sync.state.removed");
    case K::stopped:
      // Within this case device_removed can only be true through the stop reason, which tells a
      // removal and a foreign vault apart from sync that is simply off.
      return i18n::tr(lang, device_removed(s)        ? "sync.state.removed"
                            : joins_another_vault(s) ? "sync.state.not_joined"
                                                     : "sync.state.disabled");
    case K::needs_action:
      switch (s.state.action.kind) {
        case A::reauthenticate: return i18n::tr(lang, "sync.action.reauthenticate");
        case A::quota_exceeded: return i18n::tr(lang, "sync.action.quota_exceeded");
        case A::remote_empty: return i18n::tr(lang, "sync.action.remote_empty");
        case A::confirm_recovery: return i18n::tr(lang, "sync.action.confirm_recovery");
        case A::update_app: return i18n::tr(lang, "sync.action.update_app");
        case A::new_password:
        case A::certificate_untrusted:
        // These three have no line because the page asks about them itself. indicator_code gives
        // them 8 and the five above 7, so a new action needs a place in both switches.
        case A::certificate_changed: return {};
      }
  }
  return {};
}

std::uint8_t indicator_code(const cs::SyncStatusView& s) {
  using K = cs::SyncStateView::Kind;
  using A = cs::SyncActionView::Kind;
  // Asked before the switch, because a stopped state with the removal reason would otherwise give
  // 5 instead of 6.
  if (device_removed(s)) return 6;
  switch (s.state.kind) {
    case K::no_status: return 0;
    // Only the time of a good sync counts here. An idle status with a last failure still gives 2
    // if it ever synced, while state_line tells the failure.
    case K::idle: return s.last_synced_ms ? 2 : 1;
    case K::syncing: return 3;
    case K::backoff: return 4;
    case K::stopped: return 5;
    case K::removed: return 6;
    case K::needs_action:
      switch (s.state.action.kind) {
        case A::reauthenticate:
        case A::quota_exceeded:
        case A::remote_empty:
        case A::confirm_recovery:
        case A::update_app: return 7;
        case A::new_password:
        case A::certificate_untrusted:
        case A::certificate_changed: return 8;
      }
  }
  return 8;
}

std::string warning_text(i18n::Language lang, const cs::SyncWarningView& w,
                         const std::vector<cs::DeviceSummary>& devices) {
  using K = cs::SyncWarningView::Kind;
  switch (w.kind) {
    case K::remote_regressed: return i18n::tr(lang, "sync.warning.remote_regressed");
    case K::meta_rolled_back: return i18n::tr(lang, "sync.warning.meta_rolled_back");
    case K::corrupt_file: return fill(i18n::tr(lang, "sync.warning.corrupt_file"), {{"{path}", display_safe(w.path)}});
    case K::gap: return i18n::tr(lang, "sync.warning.gap");
    case K::unknown_device: return i18n::tr(lang, "sync.warning.unknown_device");
    case K::ignored_files: return i18n::plural(lang, "sync.warning.ignored_files", w.count);
    case K::devices_removed: {
      std::string names;
      for (const auto& id : w.device_ids) {
        if (!names.empty()) names += ", ";
        // Ids the vault no longer lists still appear, as the first characters of the id, so the
        // list keeps one entry per removed device.
        names += device_name(devices, id);
      }
      return fill(i18n::tr(lang, "sync.warning.devices_removed"),
                  {{"{devices}", names}, {"{device}", device_name(devices, w.by)}});
    }
  }
  return {};
}

namespace {

// The label and where a device key lives, by the platform code of a device row.
struct PlatformTexts {
  const char* label;
  const char* key_location;
};
// The position is the platform code: 0 is Linux, 2 macOS, 6 Fire OS. Reordering rows would
// mislabel devices; new codes belong at the end.
constexpr PlatformTexts kPlatforms[] = {
    {"common.platform.linux", "common.key_in_tpm"},          {"common.platform.windows", "common.key_in_tpm"},
    {"common.platform.macos", "common.key_in_secure_enclave"}, {"common.platform.ios", "common.key_in_secure_enclave"},
    {"common.platform.ipados", "common.key_in_secure_enclave"}, {"common.platform.android", "common.key_in_keystore"},
    {"common.platform.fire_os", "common.key_in_keystore"},
};

}  // namespace

std::string device_meta(i18n::Language lang, const cs::DeviceSummary& d) {
  std::vector<std::string> parts;
  // An unknown code, such as 7 with the present seven rows, gives a null pointer; the row then has
  // neither a platform label nor a key location.
  const PlatformTexts* platform = d.platform < std::size(kPlatforms) ? &kPlatforms[d.platform] : nullptr;
  if (platform) parts.push_back(i18n::tr(lang, platform->label));
  // This computer's own name first; one named like its platform is not named twice.
  if (d.this_device) {
    const auto name = display_safe(d.name);
    // parts.front() is read only when a platform was found, which guarantees that the label is
    // already in the list.
    if (!name.empty() && (!platform || parts.front() != name)) parts.insert(parts.begin(), name);
  }
  // Dates outside four-digit years are left out.
  constexpr std::int64_t kFirst = -377'705'203'200'000, kLast = 253'402'300'799'999;
  if (d.added_ms >= kFirst && d.added_ms <= kLast)
    parts.push_back(fill(i18n::tr(lang, "devices.row.added_on"), {{"{date}", utc_date(d.added_ms)}}));
  if (platform && d.has_device_key) parts.push_back(i18n::tr(lang, platform->key_location));
  if (d.pending) parts.push_back(i18n::tr(lang, "devices.row.pending"));
  if (d.removed) parts.push_back(i18n::tr(lang, "devices.row.removed"));
  std::string out;
  // The separator is put before a part only once something has been written, so a single part
  // stands alone and an empty list gives an empty line.
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00B7 ") + p;
  return out;
}

// The status matters only for this computer's row and may be null. With pending changes the row
// tells the time of the last sync instead of claiming to be up to date.
std::string device_time(i18n::Language lang, const cs::DeviceSummary& d, const cs::SyncStatusView* status,
                        std::int64_t now_ms) {
  if (d.this_device) {
    if (!status || !status->last_synced_ms) return {};
    if (!status->pending) return i18n::tr(lang, "devices.row.up_to_date");
    return fill(i18n::tr(lang, "devices.row.synced_ago"), {{"{time_ago}", time_ago(lang, now_ms, *status->last_synced_ms)}});
  }
  if (!d.last_seen_ms) return {};
  std::int64_t age = 0;
  // When the difference does not fit 64 bits, the age is pinned to the end it ran past: a time far
  // ahead counts as recent, one far back as old.
  if (__builtin_sub_overflow(now_ms, *d.last_seen_ms, &age)) age = *d.last_seen_ms > now_ms ? INT64_MIN : INT64_MAX;
  // Exactly seven days is already "last seen". A time ahead of this clock gives a negative age and
  // counts as synced.
  const auto key = age < kSeenWithinMs ? "devices.row.synced_ago" : "devices.row.last_seen_ago";
  return fill(i18n::tr(lang, key), {{"{time_ago}", time_ago(lang, now_ms, *d.last_seen_ms)}});
}

namespace {

// A storage failure by its own kind: the shared key groups several kinds.
std::optional<std::string> storage_text(i18n::Language lang, const CodedError& e) {
  auto detail = [&](const char* name) {
    auto it = e.details.find(name);
    return it == e.details.end() ? std::string() : it->second;
  };
  // Missing details read as empty strings, which match no branch, so an error without storage
  // details ends at the nullopt below.
  const std::string kind = detail("storage"), reason = detail("reason");
  if (kind == "full") return i18n::tr(lang, "sync.action.quota_exceeded");
  if (kind == "too_large")
    return i18n::tr(lang, reason == "answer" ? "sync.error.answer_too_large" : "sync.error.object_too_large");
  if (kind == "denied") return i18n::tr(lang, "sync.error.denied");
  if (kind == "conflict" || kind == "already_exists") return i18n::tr(lang, "sync.error.conflict");
  if (kind == "invalid_path") return i18n::tr(lang, "sync.error.invalid_path");
  if (kind == "verifier_unavailable") return i18n::tr(lang, "sync.error.tls_unavailable");
  if (kind == "cancelled") return i18n::tr(lang, "sync.error.cancelled");
  // A server that answered with a status, or not within the back end's time
  // limits: either way not one that cannot be reached.
  if (kind == "unavailable" && reason.starts_with("HTTP "))
    return fill(i18n::tr(lang, "sync.error.http_status"), {{"{status}", display_safe(reason)}});
  if (kind == "unavailable" && reason == "timed out") return i18n::tr(lang, "sync.error.timed_out");
  // Other kinds, and an unavailable storage with any other reason, are left to error_text, which
  // goes on by the key.
  if (kind != "other") return std::nullopt;
  constexpr std::string_view redirect = "redirect", to = "redirect to ";
  // Tested before the bare "redirect" so that the target can be shown; the matched prefix also
  // keeps substr within the string.
  if (reason.starts_with(to))
    return fill(i18n::tr(lang, "sync.error.redirect"), {{"{address}", display_safe(reason.substr(to.size()))}});
  if (reason == redirect) return i18n::tr(lang, "sync.error.redirect_elsewhere");
  if (reason.starts_with("HTTP "))
    return fill(i18n::tr(lang, "sync.error.http_status"), {{"{status}", display_safe(reason)}});
  if (reason == "listing") return i18n::tr(lang, "sync.error.listing");
  if (reason == "no version after write" || reason == "no modification time") return i18n::tr(lang, "sync.error.no_version");
  // Reached only for the kind "other", so a storage failure with an unknown reason still gets a
  // text and does not fall back to its key.
  return i18n::tr(lang, "sync.error.storage_failed");
}

}  // namespace

// Goes from the most exact source to the most general: storage detail, keys mapped to a shared
// text, the key's own catalog text, the core's text for local files, then the frame's. Moving the
// catalog lookup up could let a key's own text replace the mapped one.
std::string error_text(i18n::Language lang, const CodedError& e) {
  if (e.key.starts_with("sync."))
    if (auto t = storage_text(lang, e)) return *t;
  if (e.key == "sync.not_found") return i18n::tr(lang, "sync.error.folder_missing");
  if (e.key == "sync.unavailable") return i18n::tr(lang, "sync.error.unavailable");
  if (e.key == "sync.unauthorized") return i18n::tr(lang, "sync.error.unauthorized");
  if (e.key == "sync.insecure_http") return i18n::tr(lang, "sync.webdav.http_warning");
  if (e.key == "vault.recovery_unconfirmed" || e.key == "sync.recovery_unconfirmed") return i18n::tr(lang, "sync.recovery_first");
  if (e.key == "sync.enrollment_expired") return i18n::tr(lang, "devices.link.expired");
  // An empty translation means that the catalog has no text for this key, and the search goes on.
  if (auto t = i18n::tr(lang, e.key); !t.empty()) return t;
  // This device's own files (its sync state beside the vault) could not be written.
  if (e.code == ErrorCode::local_io) {
    // The core texts are chosen between two languages here; any language but German gets English.
    const auto core_lang = lang == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish;
    if (auto plain = localized::error_text(e, core_lang, "message_plain")) return std::string(*plain);
  }
  // The namespace must stay: unqualified, the call would find this same function and recurse
  // without end.
  return workspace::error_text(lang, e);
}

std::string key_outcome_text(i18n::Language lang, const Result<HostKeyOutcome>& outcome) {
  // The error case comes first, since the outcome may be read only when the result holds one.
  if (!outcome) return fill(i18n::tr(lang, "devices.keys.outcome.failed"), {{"{reason}", error_text(lang, outcome.error())}});
  switch (*outcome) {
    case HostKeyOutcome::added: return i18n::tr(lang, "devices.keys.outcome.added");
    case HostKeyOutcome::already_present: return i18n::tr(lang, "devices.keys.outcome.already_present");
    case HostKeyOutcome::removed: return i18n::tr(lang, "devices.keys.outcome.removed");
    case HostKeyOutcome::not_present: {
      // The table's text carries a reason that a key found absent has none of.
      auto t = fill(i18n::tr(lang, "devices.keys.outcome.not_present"), {{"{reason}", ""}});
      while (!t.empty() && (t.back() == ' ' || t.back() == ':')) t.pop_back();
      return t;
    }
  }
  return {};
}

std::string missing_key_text(i18n::Language lang, const DeviceKey& key) {
  // The count first: a device name holding "{count}" stays as it is.
  return fill(i18n::plural(lang, "devices.keys.missing", key.hosts.size()), {{"{device}", display_safe(key.device_name)}});
}

std::string replaced_key_state(i18n::Language lang, const ReplacedKey& key) {
  const auto name = display_safe(key.name);
  // An error outranks done, just as replacement_complete does not count a key that carries one.
  if (key.error)
    return fill(i18n::tr(lang, "devices.replace.key_failed"), {{"{name}", name}, {"{reason}", error_text(lang, *key.error)}});
  return fill(i18n::tr(lang, key.done ? "devices.replace.key_done" : "devices.replace.key_pending"), {{"{name}", name}});
}

std::string host_replacement_text(i18n::Language lang, const HostReplacement& host) {
  using O = HostReplacement::Outcome;
  std::string t;
  switch (host.outcome) {
    case O::replaced:
      t = i18n::tr(lang, host.signed_in ? "devices.replace.outcome_sign_in" : "devices.replace.outcome_replaced");
      break;
    case O::not_verified: t = i18n::tr(lang, "devices.replace.outcome_not_verified"); break;
    case O::failed:
      // A failure without a stored error still gets its line, with the reason left empty.
      t = fill(i18n::tr(lang, "devices.keys.outcome.failed"),
               {{"{reason}", host.error ? error_text(lang, *host.error) : std::string()}});
      break;
  }
  // Added after whatever the outcome says, so a replaced host can carry the note as well.
  if (host.unconfirmed) t += " " + i18n::tr(lang, "devices.replace.unconfirmed");
  return t;
}

std::string recovery_state_text(i18n::Language lang, const Protection& p) {
  // Unavailability is told first, whatever the confirmation fields hold.
  if (p.recovery_unavailable) return i18n::tr(lang, "security.recovery.unavailable");
  if (!p.recovery_confirmed) return i18n::tr(lang, "security.recovery.not_confirmed");
  // -9999-01-01 and 9999-12-31 in ms: beyond them a date has no four digits.
  constexpr std::int64_t kFirst = -377'705'203'200'000, kLast = 253'402'300'799'999;
  // The confirmation time is read only after it is known to be set. Without a time, or with one
  // out of range, the line says confirmed and leaves out the date.
  if (!p.confirmed_ms || *p.confirmed_ms < kFirst || *p.confirmed_ms > kLast)
    return i18n::tr(lang, "security.recovery.confirmed");
  return fill(i18n::tr(lang, "devices.recovery_key.last_confirmed"), {{"{date}", utc_date(*p.confirmed_ms)}});
}

bool replacement_complete(const std::vector<ReplacedKey>& results) {
  // No results means nothing was replaced yet; without this line the loop would be skipped and the
  // answer would be true.
  if (results.empty()) return false;
  for (const auto& k : results) {
    // A key counts only when done and free of errors, then each of its hosts is checked. A
    // not_verified host with unconfirmed set does not block; the same host without it makes the
    // whole answer false. A done key with no hosts passes.
    if (!k.done || k.error) return false;
    for (const auto& h : k.hosts)
      if (h.outcome != HostReplacement::Outcome::replaced && !h.unconfirmed) return false;
  }
  return true;
}

}  // namespace korvane::desktop::workspace::sync
