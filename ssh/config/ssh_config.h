#pragma once
// OpenSSH client configuration read into blocks of raw entries: Host, Match
// all and Include are understood, every other keyword is kept as written for
// the caller. Reading is bounded: 1 MiB per text or file, 16384 bytes per
// line, 16 MiB in all, 10000 literal host names, Include depth 16.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace korvane::ssh::config {

inline constexpr std::size_t kMaxText = 1048576;
inline constexpr std::size_t kMaxLine = 16384;
inline constexpr std::size_t kMaxTotal = 16 * kMaxText;
inline constexpr std::size_t kMaxHosts = 10000;
inline constexpr unsigned kMaxDepth = 16;

struct ConfigEntry {
  std::string name;               // ASCII lower case
  std::string value;              // raw, without surrounding blanks
  std::vector<std::string> args;  // words; ProxyCommand: the raw value alone
  std::uint64_t line = 0;         // within its own file
  std::optional<std::string> file;  // an included file; none: the top text
};

struct HostBlock {
  std::vector<std::string> patterns;  // as written, "!" kept
  std::vector<ConfigEntry> entries;
  std::uint64_t line = 0;  // 0: the implicit first block
  bool wildcard = false;   // the Host line had a "*" or "?"
  std::optional<std::string> file;  // where the opening line is; none: the top text
};

enum class NoticeKind : std::uint8_t { match_skipped = 0, ignored = 1, unreadable = 2, too_deep = 3 };

// Why a line cannot be read (what OpenSSH would refuse it for).
enum class LineProblem : std::uint8_t {
  none = 0,
  empty_keyword,      // the line starts with "="
  control_character,  // a control character in the line
  open_quote,         // a quote not closed by the end of the line
  no_value,           // a keyword without any value word
  too_long,           // over 16384 bytes
  too_many_hosts,     // the Host line that brought the 10001st name
  total_too_large,    // the Include that took the whole text over 16 MiB
};

// A part of the input that was not taken into the model.
struct ConfigNotice {
  std::optional<std::string> file;  // none: the top text
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  NoticeKind kind = NoticeKind::ignored;
  LineProblem problem = LineProblem::none;  // for `unreadable`
  bool operator==(const ConfigNotice&) const = default;
};

struct ConfigError {
  enum class Kind : std::uint8_t { too_large = 0, invalid_line = 1 };
  Kind kind = Kind::invalid_line;
  std::uint64_t number = 0;  // a line (of the file it happened in), 0 for a text over 1 MiB
  std::optional<std::string> file;  // the included file it happened in; none: the top text
  LineProblem problem = LineProblem::none;
  bool operator==(const ConfigError&) const = default;
};

// Needed for Include: relative paths start at the SSH folder, "~" is home.
struct ConfigBase {
  std::string ssh_dir;
  std::string home_dir;
};

struct SshConfig {
  std::vector<HostBlock> blocks;
  std::vector<std::uint64_t> wildcard_blocks;  // ascending
  std::vector<std::string> hosts;              // literal names, first appearance
  std::vector<ConfigNotice> notices;
  std::map<std::string, std::vector<std::uint64_t>> exact;  // literal pattern -> blocks

  std::size_t push_block(HostBlock block);
};

// `skip_unreadable`: a line that cannot be read (an invalid line, never one
// too large) is left out with an `unreadable` notice and reading goes on, so
// that an import can offer the rest of the file.
Expected<SshConfig, ConfigError> parse_text(std::string_view text, const std::optional<ConfigBase>& base,
                                            bool skip_unreadable = false);

// The entries that apply to `alias`, first one of each keyword wins except for
// the ones OpenSSH collects (IdentityFile, CertificateFile and the forwards).
std::vector<const ConfigEntry*> resolve_host(const SshConfig& config, std::string_view alias);

// Whether a block's Host patterns take `alias` (a negated pattern that matches refuses it).
bool block_applies(const HostBlock& block, std::string_view alias);

// The line of the first block that names `alias` literally.
std::optional<std::uint64_t> host_line(const SshConfig& config, std::string_view alias);

bool is_all(std::string_view word);

// A configuration file read without blocking (a FIFO, a device or a folder is
// refused) and at most 1 MiB; none for anything that is not such a file.
enum class FileRefusal : std::uint8_t { unreadable, not_regular, too_large, not_utf8 };
Expected<std::string, FileRefusal> read_config_file(const std::filesystem::path& path);

}  // namespace korvane::ssh::config
