/*
 * Derives the language, the folders and the instance socket path from variables looked up through
 * an Env, so the process environment is touched only by the function process_env returns. Data,
 * cache and config folders are merely computed, while the runtime folder is created and checked on
 * disk. start_config joins these parts and yields nothing when the data, cache or runtime folder
 * cannot be had.
 */
#include "desktop/entry/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvane::desktop::entry {
namespace fs = std::filesystem;

Env process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(v);
  };
}

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // Bounds of the second byte, which four lead bytes narrow: E0 and F0 to shut out overlong forms,
  // ED surrogates, F4 values above U+10FFFF. For ED A0 80, hi is 0x9F, so A0 is refused.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, or a sequence cut off at the end would be read past the
  // view.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

std::optional<std::string> usable(const Env& env, const char* name) {
  auto v = env(name);
  // An empty or relative value counts as unset, so callers go on to their fallback.
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return v;
}

std::optional<fs::path> xdg_dir(const Env& env, const char* var, const char* home_rel) {
  // XDG_DATA_HOME=/d gives /d/korvane; without it, HOME=/home/u gives
  // /home/u/.local/share/korvane.
  if (auto v = usable(env, var)) return fs::path(*v) / "korvane";
  if (auto home = usable(env, "HOME")) return fs::path(*home) / home_rel / "korvane";
  return std::nullopt;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time, so a valid character right after a bad byte is kept; the cut-off pair
      // E2 82 becomes two replacement characters.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

i18n::Language choose_language(bool german_flag, const Env& env) {
  if (german_flag) return i18n::Language::German;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v || v->empty() || !valid_utf8(*v)) continue;
    std::string_view lang(*v);
    // "de_AT.UTF-8" is cut to "de"; a name with none of these separators stays whole.
    lang = lang.substr(0, lang.find_first_of("-.@_"));
    bool de = lang.size() == 2 && (lang[0] | 0x20) == 'd' && (lang[1] | 0x20) == 'e';
    // The first usable value settles it even when it is not German: LC_ALL=C with LANG=de_DE gives
    // English.
    return de ? i18n::Language::German : i18n::Language::English;
  }
  return i18n::Language::English;
}

std::optional<fs::path> data_dir(const Env& env) { return xdg_dir(env, "XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_dir(const Env& env) { return xdg_dir(env, "XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> config_dir(const Env& env) { return xdg_dir(env, "XDG_CONFIG_HOME", ".config"); }

bool make_private_folder(const fs::path& dir, uid_t uid, WiderMode wider) {
  // mkdir makes one level only, so the parent must exist. EEXIST is let through because the checks
  // below judge whatever is there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Open without following a link, then check and narrow through the descriptor,
  // so a link or a swapped entry can never be what we accept.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
  // Any group or other bit counts: 0755 & 077 is 055, so that folder is narrowed or refused.
  if (ok && (st.st_mode & 077) != 0) ok = wider == WiderMode::narrow && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

namespace {

// XDG_RUNTIME_DIR when it is an existing folder that is ours and private.
std::optional<fs::path> private_xdg_runtime(const Env& env, uid_t uid) {
  auto xdg = usable(env, "XDG_RUNTIME_DIR");
  if (!xdg) return std::nullopt;
  struct stat st {};
  if (::stat(xdg->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return std::nullopt;
  return fs::path(*xdg);
}

// <tmp_root>/korvane-<uid>. Anyone can create names in the shared temporary
// folder: take only a folder that is already exactly ours and private.
std::optional<fs::path> tmp_fallback(uid_t uid, const fs::path& tmp_root) {
  fs::path fallback = tmp_root / ("korvane-" + std::to_string(uid));
  // The folder is created when missing, so merely asking for the socket paths can make it.
  if (make_private_folder(fallback, uid, WiderMode::refuse)) return fallback;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> runtime_dir(const Env& env, uid_t uid, const fs::path& tmp_root) {
  if (auto xdg = private_xdg_runtime(env, uid)) {
    fs::path base = *xdg / "korvane";
    fs::path tmp = base / "tmp";
    // The base comes first because tmp is made inside it; if either fails, the shared fallback is
    // tried.
    if (make_private_folder(base, uid) && make_private_folder(tmp, uid)) return tmp;
  }
  return tmp_fallback(uid, tmp_root);
}

std::vector<fs::path> instance_socket_paths(const Env& env, uid_t uid, const fs::path& tmp_root) {
  // A runtime folder is this session's: a copy of another session (its own
  // display and bus) may serve at the shared fallback and is never asked.
  if (usable(env, "XDG_RUNTIME_DIR")) {
    if (auto xdg = private_xdg_runtime(env, uid)) return {*xdg / "korvane" / "instance.sock"};
    return {};
  }
  // An empty or relative XDG_RUNTIME_DIR also leads here, since usable treats it as unset.
  if (auto fallback = tmp_fallback(uid, tmp_root)) return {*fallback / "instance.sock"};
  return {};
}

std::optional<StartConfig> start_config(const Env& env, i18n::Language lang, uid_t uid, const fs::path& tmp_root) {
  auto data = data_dir(env);
  auto cache = cache_dir(env);
  // Runs before the check below, so the runtime folder may be created even when nothing is
  // returned.
  auto runtime = runtime_dir(env, uid, tmp_root);
  if (!data || !cache || !runtime) return std::nullopt;
  StartConfig cfg;
  cfg.data_dir = *data;
  cfg.cache_dir = *cache;
  cfg.runtime_dir = *runtime;
  // The only optional folder: with XDG_DATA_HOME and XDG_CACHE_HOME set but neither
  // XDG_CONFIG_HOME nor HOME, it stays empty and the start goes on.
  if (auto conf = config_dir(env)) cfg.config_dir = to_utf8_lossy(conf->native());
  cfg.language = std::string(i18n::language_code(lang));
  cfg.version = kVersion;
  return cfg;
}

}  // namespace korvane::desktop::entry
