#pragma once
// The compare of a local and a remote file for the compare view: sizes, times,
// whether the contents are equal, and for small text files the difference.
// Both sides are looked at again after reading, so a file that changes while
// it is read gives Changed, never a wrong answer.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "sftp/browser/browser.h"

namespace korvane::sftp::browser {

enum class CompareOutcome : std::uint8_t { Different, Equal, NotCompared };

inline constexpr std::uint64_t kSmallCompare = 1024 * 1024;
inline constexpr std::uint64_t kCompareLimit = 64 * 1024 * 1024;

struct CompareResult {
  std::uint64_t local_size = 0;
  std::optional<std::int64_t> local_modified;
  std::optional<std::uint64_t> remote_size;
  std::optional<std::uint32_t> remote_modified;
  std::optional<std::string> diff;  // small, different, valid UTF-8 contents only
  CompareOutcome outcome = CompareOutcome::NotCompared;
};

namespace compare {
// `local_is_target`: the local file is the side a transfer would replace (a
// download); the old side of the difference is always that side. Cancelled
// when the token fires first.
asio::awaitable<BrowserResult<CompareResult>> compare_files(std::shared_ptr<Browser> b, std::string local_path,
                                                           RemotePath remote, bool local_is_target, Cancel cancel);
// The line difference of two texts (unified hunks), none when either is not
// valid UTF-8. Blocking.
std::optional<std::string> text_diff(std::string_view old_text, std::string_view new_text);
}  // namespace compare

}  // namespace korvane::sftp::browser
