#pragma once
// Steps on the "Sync and devices" page shared by the journeys that go
// through it: the page and its target form, a folder or a WebDAV share set
// as the target, a first home that fills the target, a join by the words,
// and what a share holds.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "testsupport/webdav_server.h"

namespace korvane::acceptance {

// The files of a folder, by name (sub-folders included).
inline std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every file of a share with its bytes, to tell that nothing was written.
inline std::map<std::string, std::string> share_bytes(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& f : files_in(dir)) out[f] = ts::read_file(dir / f);
  return out;
}

// Whether one of the files has this name (in any folder of the share).
inline bool holds(const std::vector<std::string>& files, const std::string& name) {
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
    return f == name || f.ends_with("/" + name);
  });
}

// How many of the files lie under a folder of that name.
inline std::size_t under(const std::vector<std::string>& files, const std::string& folder) {
  return std::size_t(std::count_if(files.begin(), files.end(), [&](const std::string& f) {
    return f.find("/" + folder + "/") != std::string::npos || f.starts_with(folder + "/");
  }));
}

// The sync section from the confirmed security page, its load ended (the
// set-up, the target, or the join of the vault the target holds).
inline std::optional<Look> open_sync(Program& p) {
  auto s = p.wait([](const Look& l) { return l.shown("settings.nav.sync_and_devices") && !l.shown("wait-layer"); },
                  "the settings rows");
  if (!s) return std::nullopt;
  p.click(*s, "settings.nav.sync_and_devices");
  return p.wait([](const Look& l) {
    return l.shown("sync-settings") && (l.shown("sync-setup") || l.shown("sync-target") || l.shown("sync-join")) &&
           !l.shown("wait-layer");
  }, "the sync page loaded");
}

// The target form open on the chosen kind.
inline bool open_form(Program& p, const std::string& kind) {
  if (!click_on_page(p, "sync-set-up", "sync-settings")) return false;
  if (!p.wait([](const Look& l) { return l.shown("sync-target-form"); }, "the target form")) return false;
  if (!click_on_page(p, kind, "sync-settings")) return false;
  return p.wait([&](const Look& l) { return l.shown(kind + "-on"); }, kind + " chosen").has_value();
}

// The two lines of pairs the page shows for a hex SHA-256 fingerprint.
inline std::string pairs_of(const std::string& fp) {
  std::string pairs;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i) pairs += i == 16 ? "\n" : ":";
    for (char c : fp.substr(i * 2, 2)) pairs += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return pairs;
}

// The WebDAV form filled and sent: address, user, app password.
inline bool send_webdav(Program& p, const std::string& url, const std::string& user, const std::string& password) {
  if (!focus_on_page(p, "sync-address-input", "sync-settings")) return false;
  p.key("ctrl+a");
  p.type(url);
  if (!focus_on_page(p, "sync-user-input", "sync-settings")) return false;
  p.key("ctrl+a");
  p.type(user);
  if (!focus_on_page(p, "sync-app-password", "sync-settings")) return false;
  p.type(password);
  return click_on_page(p, "sync-connect", "sync-settings").has_value();
}

// From the host list: the settings, then the sync section.
inline std::optional<Look> open_settings_sync(Program& p) {
  auto hosts = p.wait([](const Look& l) { return l.shown("sidebar-settings") && !l.shown("lock-screen"); },
                      "the workspace", 60s);
  if (!hosts) return std::nullopt;
  p.click(*hosts, "sidebar-settings");
  return open_sync(p);
}

// The folder form filled with `dir` and sent.
inline bool send_folder(Program& p, const fs::path& dir) {
  if (!open_form(p, "sync.own_storage.folder")) return false;
  if (!focus_on_page(p, "sync-folder-path-input", "sync-settings")) return false;
  p.type(dir.string());
  return click_on_page(p, "sync-connect", "sync-settings").has_value();
}

// The first home's program: its recovery words confirmed (and kept in
// `phrase`), the shared folder set as its target and filled, then it quits.
// The recovery words shown and confirmed on the security page; the phrase
// they make, words joined by single spaces.
inline std::optional<std::string> confirmed_phrase(Program& p) {
  if (!open_security(p)) return std::nullopt;
  auto words = confirm_recovery_words(p);
  if (!words) return std::nullopt;
  std::string phrase;
  for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
  return phrase;
}

inline ::testing::AssertionResult first_home_syncs(const std::shared_ptr<Home>& home, const std::string& tag,
                                            const fs::path& share, std::string& phrase) {
  Program a(World::get(), tag, {.home = home});
  auto words = confirmed_phrase(a);
  if (!words) return ::testing::AssertionFailure() << a.report();
  phrase = *words;
  if (!open_sync(a) || !send_folder(a, share)) return ::testing::AssertionFailure() << a.report();
  if (!a.wait([&](const Look& l) {
        return l.text("sync-message") == "Sync is set up." && holds(files_in(share), "meta.json");
      }, "the first device's vault in the folder", 60s))
    return ::testing::AssertionFailure() << a.report();
  if (a.quit() != 0) return ::testing::AssertionFailure() << "the first home's program did not end well";
  return ::testing::AssertionSuccess();
}

// The join panel on a connected target that holds another vault: the
// recovery words typed, then "Join vault". This home's vault opens by the
// keyring, and so will its joined copy: no password of its own is asked for.
// The words typed into the join panel, not sent yet.
inline bool type_join_words(Program& p, const std::string& phrase) {
  // The vault takes no password of its own: the words are the one way, no choice offered.
  auto panel = p.wait([](const Look& l) { return l.shown("sync-join-secret-input") && !l.shown("wait-layer"); },
                      "the join panel", 60s);
  if (!panel || panel->shown("sync-join-method-option-1") || panel->shown("sync-join-local-password")) return false;
  if (!focus_on_page(p, "sync-join-secret-input", "sync-settings")) return false;
  p.type(phrase);
  return true;
}

inline bool join_by_words(Program& p, const std::string& phrase) {
  return type_join_words(p, phrase) && click_on_page(p, "sync-join-submit", "sync-settings").has_value();
}

// A later run of a home that joined: its copy opens by the keyring as its
// vault did before the join, without a question.
inline bool opens_joined(Program& p) {
  auto ready = p.wait([](const Look& l) {
    return (l.shown("sidebar-settings") && !l.shown("lock-screen")) || l.shown("unlock-vault-dialog");
  }, "the joined vault open", 60s);
  return ready && !ready->shown("unlock-vault-dialog");
}

// The WebDAV form sent with the share's address and account, and its
// self-signed certificate trusted: the target is set.
inline bool connect_webdav(Program& p, const ts::WebDavServer& server) {
  if (!open_form(p, "sync.own_storage.webdav")) return false;
  if (!send_webdav(p, server.url(), server.user(), server.password())) return false;
  if (!p.wait([](const Look& l) { return l.shown("sync-trust"); }, "the certificate question", 60s)) return false;
  return click_on_page(p, "sync-trust", "sync-settings").has_value();
}

// Today's UTC date as YYYY-MM-DD.
inline std::string utc_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// Where a home's program keeps its vaults.
inline fs::path data_dir_of(const Home& h) { return h.path() / ".local/share/korvane"; }

}  // namespace korvane::acceptance
