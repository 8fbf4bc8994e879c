#pragma once
// What is at a transfer's target: the conflict probe (links not followed),
// the remote stat of a file (links followed), and the numbered "keep both"
// names (report.pdf, report-2.pdf, ...).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "sftp/browser/browser.h"

namespace korvane::sftp::browser {

// What stands at a transfer's target when something does.
enum class ConflictKind : std::uint8_t { not_a_file = 0, same = 1, newer = 2, differs = 3 };

// The rule both directions use. `target_mtime - source_mtime` (saturating,
// 0 when the target's time is missing); sizes and times as far as known.
ConflictKind classify_conflict(bool target_is_file, std::optional<std::uint64_t> target_size,
                               std::optional<std::int64_t> target_mtime, std::uint64_t source_size,
                               std::optional<std::int64_t> source_mtime);

namespace conflict {
// LSTAT: the attributes of whatever is there, or none for "no such file".
// Any other failure stays an error: a target that cannot be examined is never free.
asio::awaitable<BrowserResult<std::optional<Attrs>>> probe_target(const Browser& b, const RemotePath& path);
// The name with "-n" before its extension; ".tar.<ext>" stays whole; at most 255 bytes.
BrowserResult<std::string> keep_both_name(std::string_view name, std::uint16_t n);
}  // namespace conflict

}  // namespace korvane::sftp::browser
