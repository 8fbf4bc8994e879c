#pragma once
// The sync page's pure rules: the target form's checks, the texts of the
// state line, warnings and device rows, fingerprints, times and dates.
// No Qt; the page model and the tests call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "core/sync/views.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/time_ago.h"

namespace korvane::desktop::workspace::sync {

namespace cs = ::korvane::core::sync;

// Fills every "{name}" of `text` in one pass: a value that itself holds a
// placeholder is never filled again.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// Trimmed of Unicode white space, the address begins with "http://" (ASCII
// case ignored).
bool http_rule(std::string_view address);

// 64 hex digits: two lines of 16 upper-case pairs joined by ":"; anything
// else shown as it is (made display-safe).
std::string fingerprint_lines(std::string_view fingerprint);

using workspace::time_ago;  // the frame's, shared with the sessions page
// The UTC calendar date of a Unix time in ms, as YYYY-MM-DD.
std::string utc_date(std::int64_t ms);

enum class TargetKind : std::uint8_t { folder = 0, web_dav = 1 };

struct FormInput {
  TargetKind kind = TargetKind::folder;
  std::string folder_path;  // as typed
  std::string folder_bytes;  // the chooser's bytes for this path, when it chose one
  std::string address;
  std::string user;
  bool allow_http = false;
  std::optional<std::string> presented_fingerprint;
};

struct FolderRequest {
  std::string path;  // the bytes of the folder
  bool operator==(const FolderRequest&) const = default;
};
struct WebDavRequest {
  std::string url, user;
  std::optional<std::string> pinned_fingerprint;
  bool allow_http = false;
  bool operator==(const WebDavRequest&) const = default;
};
using ConnectRequest = std::variant<FolderRequest, WebDavRequest>;

// The connect button's checks, in order; an error's text key when one fails.
// A folder path the chooser gave keeps the chooser's bytes; a typed path
// holding U+FFFD (bytes that were not UTF-8) is refused.
std::variant<ConnectRequest, std::string> check_form(const FormInput& in);

// A local vault password long enough: at least 10 Unicode scalar values.
inline constexpr std::size_t kMinPasswordLength = 10;
bool password_long_enough(std::string_view password);

// The error line of a failed join: the password-length text only when the
// core refused the local password field itself ("field": "local_password");
// any other refusal keeps its own text.
std::string join_error_text(i18n::Language lang, const CodedError& e);

// A device's name as the page shows it: display-safe, or the first 8
// characters of its id when the vault has no such device.
std::string device_name(const std::vector<cs::DeviceSummary>& devices, std::string_view id);

// The target panel's title and location ("" for none).
std::string target_title(i18n::Language lang, const cs::SyncTargetView& t);
std::string target_location(const cs::SyncTargetView& t);

// This device was removed from the vault (by the state, or the reason sync stopped).
bool device_removed(const cs::SyncStatusView& s);
// The target holds another vault, which this device has not joined (a join
// not made, or cut short).
bool joins_another_vault(const cs::SyncStatusView& s);
// The state line below the target; empty when there is none.
std::string state_line(i18n::Language lang, const cs::SyncStatusView& s, std::int64_t now_ms);
// The top bar's sync sign for a status: 0 off, 1 never synced, 2 synced
// (changes pending is the status's own flag), 3 syncing, 4 backing off,
// 5 stopped, 6 this device removed, 7 an action the state line names, 8 a
// question the page asks itself.
std::uint8_t indicator_code(const cs::SyncStatusView& s);
std::string warning_text(i18n::Language lang, const cs::SyncWarningView& w,
                         const std::vector<cs::DeviceSummary>& devices);

// The six digits of a link's answer as both devices show them: the number
// modulo 1,000,000 with leading zeros, a space after the third ("012 345").
std::string verification_code(std::uint32_t v);

// A device row's meta line: added on (UTC date), pending, joined by " · ".
std::string device_meta(i18n::Language lang, const cs::DeviceSummary& d);
// Its time line: this device up to date or synced with its pending changes;
// another device synced, or last seen from 7 days on; empty when none.
std::string device_time(i18n::Language lang, const cs::DeviceSummary& d, const cs::SyncStatusView* status,
                        std::int64_t now_ms);
inline constexpr std::int64_t kSeenWithinMs = 7LL * 24 * 3600 * 1000;

// The replacement of a departed device's keys: the plan, then per key what
// happened. Host texts are labels (the host's name, else its reference).
struct ReplacementKey {
  std::string key_id, name, fingerprint;
  std::vector<std::string> hosts, unconfirmed_hosts;
  std::uint32_t certificate_count = 0;
};
struct HostReplacement {
  enum class Outcome : std::uint8_t { replaced, not_verified, failed };
  Outcome outcome = Outcome::replaced;
  std::optional<CodedError> error;
  std::string host;
  bool unconfirmed = false;
  bool signed_in = false;
};
struct ReplacedKey {
  std::optional<CodedError> error;
  std::string key_id, name, new_fingerprint;
  std::vector<HostReplacement> hosts;
  bool done = false;
};

// What the removal was asked to do besides taking the device out.
struct RemoveChoice {
  std::string device_id;
  bool remove_keys = false;   // its own keys off the hosts
  bool replace_keys = false;  // plan the replacement of the vault keys it could read
};
// One host of the device-key removal, by label.
enum class HostKeyOutcome : std::uint8_t { added, already_present, removed, not_present };
struct HostKeyResult {
  std::string host;
  Result<HostKeyOutcome> outcome = HostKeyOutcome::removed;
};
// A device's key that hosts lack, as the page lists it; hosts as (id, label).
struct DeviceKey {
  std::string key_id, device_id, device_name, fingerprint;
  std::vector<std::pair<std::string, std::string>> hosts;
};
// "The key of {device} is missing on {count} hosts." in its counted form.
std::string missing_key_text(i18n::Language lang, const DeviceKey& key);
// One host's line of the device-key removal after its label: "Removed",
// "Not present", or "Failed: {reason}".
std::string key_outcome_text(i18n::Language lang, const Result<HostKeyOutcome>& outcome);
// A replaced key's state line: failed with its reason, replaced, or waiting.
std::string replaced_key_state(i18n::Language lang, const ReplacedKey& key);
// One host's outcome of a replacement, with "Not confirmed yet" when the
// old key had never been confirmed there.
std::string host_replacement_text(i18n::Language lang, const HostReplacement& host);
// Every key done without an error, on every host replaced or never
// confirmed; a key not verified or failed on a confirmed host keeps it open.
bool replacement_complete(const std::vector<ReplacedKey>& results);

// How the vault is protected: its unlock and whether the recovery words were confirmed.
struct Protection {
  enum class Mode : std::uint8_t { platform, password, combined };
  Mode mode = Mode::platform;
  bool recovery_confirmed = false;
  // No recovery secret kept on this device: nothing to show or replace here.
  bool recovery_unavailable = false;
  std::optional<std::int64_t> confirmed_ms;  // the last confirmation
  bool operator==(const Protection&) const = default;
};

// The recovery key's state line: not written down yet, unavailable here,
// or confirmed (with the UTC date of the last confirmation when it has one
// within the years -9999 to 9999).
std::string recovery_state_text(i18n::Language lang, const Protection& p);

// The page's error text for a failed sync call; empty when the error has no
// text of its own here (the caller shows the general one).
std::string error_text(i18n::Language lang, const CodedError& e);

}  // namespace korvane::desktop::workspace::sync
