#pragma once
// Remote paths and entry names: plain byte rules, nothing normalised. A
// refused text is the browser's invalid-path error.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sftp/browser/browser_error.h"

namespace korvane::sftp::browser {

inline constexpr std::size_t kMaxRemotePath = 4096;
// The suffix of partial downloads and of upload temporaries.
inline constexpr std::string_view kPartSuffix = ".korvane-part";

class RemotePath {
public:
  RemotePath() : text_("/") {}
  // Absolute, 1 to 4096 bytes, no NUL, every segment non-empty and neither "." nor "..".
  static BrowserResult<RemotePath> parse(std::string_view text);
  // A server's canonical answer (REALPATH): absolute, at most 4096 bytes, no NUL;
  // "/" and "." or ".." segments are taken as they come.
  static BrowserResult<RemotePath> from_server(std::string_view text);
  // The folder (used unchanged) joined with one entry name.
  static BrowserResult<RemotePath> join(const RemotePath& dir, std::string_view name);
  // The hidden temporary beside `target` an upload is written to: "." + at most
  // 232 bytes of the name + "." + hex of the id's last four bytes + ".korvane-part".
  static BrowserResult<RemotePath> temp_sibling(const RemotePath& target, const std::array<std::uint8_t, 16>& id);

  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }
  // The folder part (one trailing "/" ignored): "/" for an entry of the root;
  // none for the root itself.
  std::optional<RemotePath> parent() const;
  // The last non-empty segment; "/" for the root.
  std::string_view name() const;
  bool operator==(const RemotePath&) const = default;

private:
  explicit RemotePath(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

struct FileName {
  static BrowserResult<std::string> parse(std::string_view text);
  // True exactly where parse() fails.
  static bool is_invalid(std::string_view text) noexcept;
};

// Splits at the last "/" (one trailing "/" ignored): the parent ("/" when the
// "/" is the first byte) and the name after it. None when there is no "/".
struct PathSplit {
  std::string_view parent;
  std::string_view name;
};
std::optional<PathSplit> split_parent(std::string_view path);

}  // namespace korvane::sftp::browser
