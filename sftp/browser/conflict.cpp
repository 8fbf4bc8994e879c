/*
 * Judges what already stands at a transfer's target and builds an alternative name when both files
 * are to stay. The probe separates an absent target from a failed lookup, the classification works
 * purely on sizes and times handed in, and the naming works on bytes without checking whether the
 * new name is free.
 */
#include "sftp/browser/conflict.h"

#include "common/text.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
constexpr std::size_t kNameMax = 255;

// ASCII case is ignored, so ".TAR." matches too. The length test keeps the unsigned start index
// from wrapping.
std::size_t rightmost_tar(std::string_view name) {
  if (name.size() < 5) return std::string_view::npos;
  for (std::size_t i = name.size() - 5 + 1; i-- > 0;) {
    bool hit = true;
    static constexpr std::string_view kTar = ".tar.";
    for (std::size_t k = 0; k < 5 && hit; ++k) {
      char c = name[i + k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      hit = c == kTar[k];
    }
    if (hit) return i;
  }
  return std::string_view::npos;
}

// The start of a UTF-8 character at or below k.
std::size_t char_boundary(std::string_view s, std::size_t k) {
  while (k > 0 && k < s.size() && (std::uint8_t(s[k]) & 0xC0) == 0x80) --k;
  return k;
}
}  // namespace

ConflictKind classify_conflict(bool target_is_file, std::optional<std::uint64_t> target_size,
                               std::optional<std::int64_t> target_mtime, std::uint64_t source_size,
                               std::optional<std::int64_t> source_mtime) {
  if (!target_is_file) return ConflictKind::not_a_file;
  const bool both_times = target_mtime && source_mtime;
  std::int64_t d = 0;
  // On overflow the difference is pinned to the extreme with the right sign, so a far newer target
  // still counts as newer.
  if (both_times && __builtin_sub_overflow(*target_mtime, *source_mtime, &d))
    d = *target_mtime > *source_mtime ? INT64_MAX : INT64_MIN;
  // Two seconds either way count as equal time, but only with equal sizes; at 3 or more the target
  // is newer whatever its size, and an older one differs.
  if (target_size && *target_size == source_size && both_times && d >= -2 && d <= 2) return ConflictKind::same;
  if (both_times && d >= 3) return ConflictKind::newer;
  return ConflictKind::differs;
}

asio::awaitable<BrowserResult<std::optional<Attrs>>> conflict::probe_target(const Browser& b, const RemotePath& path) {
  auto session = b.session;
  auto a = co_await session->lstat(path.text());
  if (a) co_return std::optional<Attrs>(std::move(*a));
  if (a.error().is_status(proto::kNoSuchFile)) co_return std::optional<Attrs>();
  co_return std::unexpected(from_client(a.error()));
}

BrowserResult<std::string> conflict::keep_both_name(std::string_view name, std::uint16_t n) {
  std::size_t s = name.size();
  const std::size_t tar = rightmost_tar(name);
  if (tar != std::string_view::npos) {
    // A match at the very start is no extension: ".tar.gz" becomes ".tar.gz-2", while "a.tar.gz"
    // becomes "a-2.tar.gz". The dot rule below treats ".bashrc" likewise.
    s = tar > 0 ? tar : name.size();
  } else {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) s = dot > 0 ? dot : name.size();
  }
  const std::string suffix = "-" + std::to_string(n);
  const std::string_view stem = name.substr(0, s), tail = name.substr(s);
  const std::size_t fixed = suffix.size() + tail.size();
  // This must precede the subtraction below, which would wrap otherwise.
  if (fixed > kNameMax) return fail(K::invalid_path);
  // Only the stem is shortened: 296 bytes plus ".pdf" with "-2" keeps 249 of them, 255 in all.
  std::size_t k = std::min(stem.size(), kNameMax - fixed);
  if (k < stem.size() && text::is_valid_utf8(stem)) k = char_boundary(stem, k);
  if (k == 0) return fail(K::invalid_path);
  std::string out(stem.substr(0, k));
  out += suffix;
  out += tail;
  return out;
}

}  // namespace korvane::sftp::browser
