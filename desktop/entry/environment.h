#pragma once
// Language, folders and the start configuration, read from the environment.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"

namespace korvane::desktop::entry {

// Looks up one environment variable; nothing when it is not set.
using Env = std::function<std::optional<std::string>(const char* name)>;
Env process_env();

// "--de" wins; otherwise the first set, non-empty, valid UTF-8 value of LC_ALL,
// LC_MESSAGES, LANG decides: German when its language part is "de" in any case.
i18n::Language choose_language(bool german_flag, const Env& env);

// $XDG_*_HOME or $HOME/<fallback>, each only when absolute; "korvane" appended.
std::optional<std::filesystem::path> data_dir(const Env& env);
std::optional<std::filesystem::path> cache_dir(const Env& env);
std::optional<std::filesystem::path> config_dir(const Env& env);

// Creates `dir` with mode 0700 when missing and accepts it only when it is a real
// directory (not a link) owned by `uid`. An existing folder that grants group or
// others anything is narrowed to 0700, or refused.
enum class WiderMode { narrow, refuse };
bool make_private_folder(const std::filesystem::path& dir, uid_t uid, WiderMode wider = WiderMode::narrow);

// $XDG_RUNTIME_DIR/korvane/tmp when the runtime folder is ours and private,
// else <tmp_root>/korvane-<uid>; nothing when neither can be made private.
std::optional<std::filesystem::path> runtime_dir(const Env& env, uid_t uid,
                                                 const std::filesystem::path& tmp_root);

// Where a running copy listens: with XDG_RUNTIME_DIR set, only
// $XDG_RUNTIME_DIR/korvane/instance.sock, and nothing when that folder is not
// ours and private; without it, <tmp_root>/korvane-<uid>/instance.sock when
// that folder is (checked as for runtime_dir). At most one path.
std::vector<std::filesystem::path> instance_socket_paths(const Env& env, uid_t uid,
                                                         const std::filesystem::path& tmp_root);

struct StartConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path runtime_dir;
  std::string config_dir;  // empty when there is none
  std::string language;    // "de" or "en"
  std::string version;
};

inline constexpr const char* kVersion = "1.0.0-beta.1";

std::optional<StartConfig> start_config(const Env& env, i18n::Language lang, uid_t uid,
                                        const std::filesystem::path& tmp_root);

// Bytes that are not valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace korvane::desktop::entry
