/*
 * Checks and builds remote paths as plain bytes; nothing here asks the server. A path from text
 * comes in through a strict check that refuses "." and ".." segments, or through a looser one
 * meant for a server's own answer. Parent, name and temporary sibling all rely on split_parent,
 * which returns views into the caller's text, so that text must outlive them.
 */
#include "sftp/browser/remote_path.h"

#include <algorithm>

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
// With the leading dot this makes 1 + 232 + 22 = 255 bytes, the longest entry name common file
// systems accept.
constexpr std::size_t kTempNameCut = 232;  // 254 minus the 22 bytes of the suffix
}  // namespace

bool FileName::is_invalid(std::string_view t) noexcept {
  return t.empty() || t == "." || t == ".." || t.find('/') != t.npos || t.find('\0') != t.npos;
}

BrowserResult<std::string> FileName::parse(std::string_view t) {
  if (is_invalid(t)) return fail(K::invalid_path);
  return std::string(t);
}

BrowserResult<RemotePath> RemotePath::parse(std::string_view t) {
  if (t.empty() || t[0] != '/' || t.size() > kMaxRemotePath || t.size() == 1) return fail(K::invalid_path);
  if (t.find('\0') != t.npos) return fail(K::invalid_path);
  std::size_t pos = 1;
  // "<=" lets a trailing slash show up as an empty last segment: in "/a/" the second round starts
  // at 3, finds nothing and refuses the path.
  while (pos <= t.size()) {
    std::size_t end = t.find('/', pos);
    if (end == t.npos) end = t.size();
    auto seg = t.substr(pos, end - pos);
    if (seg.empty() || seg == "." || seg == "..") return fail(K::invalid_path);
    pos = end + 1;
  }
  return RemotePath(std::string(t));
}

BrowserResult<RemotePath> RemotePath::from_server(std::string_view t) {
  if (t.empty() || t[0] != '/' || t.size() > kMaxRemotePath || t.find('\0') != t.npos)
    return fail(K::protocol);
  return RemotePath(std::string(t));
}

BrowserResult<RemotePath> RemotePath::join(const RemotePath& dir, std::string_view name) {
  if (FileName::is_invalid(name)) return fail(K::invalid_path);
  std::string out;
  out.reserve(dir.text_.size() + 1 + name.size());
  out = dir.text_;
  // The root already ends in "/", so "/" and "a" give "/a" and not "//a".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  if (out.size() > kMaxRemotePath) return fail(K::invalid_path);
  return RemotePath(std::move(out));
}

std::optional<PathSplit> split_parent(std::string_view path) {
  std::string_view p = path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == p.npos) return std::nullopt;
  // "/a/b/" gives "/a" and "b", "/a" gives "/" and "a"; "/" was trimmed to nothing above and gave
  // none.
  return PathSplit{slash == 0 ? std::string_view("/") : p.substr(0, slash), p.substr(slash + 1)};
}

std::optional<RemotePath> RemotePath::parent() const {
  auto s = split_parent(text_);
  if (!s) return std::nullopt;
  return RemotePath(std::string(s->parent));
}

std::string_view RemotePath::name() const {
  auto s = split_parent(text_);
  if (!s || s->name.empty()) return "/";
  return s->name;
}

BrowserResult<RemotePath> RemotePath::temp_sibling(const RemotePath& target, const std::array<std::uint8_t, 16>& id) {
  auto split = split_parent(target.text_);
  if (!split) return fail(K::invalid_path);
  // Taken from the untrimmed text, so a target ending in "/" has an empty name and is refused.
  std::string_view name = std::string_view(target.text_).substr(target.text_.rfind('/') + 1);
  if (name.empty()) return fail(K::invalid_path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t = ".";
  t.append(name.substr(0, std::min(name.size(), kTempNameCut)));
  t.push_back('.');
  for (int i = 12; i < 16; ++i) {
    t.push_back(kHex[id[std::size_t(i)] >> 4]);
    t.push_back(kHex[id[std::size_t(i)] & 15]);
  }
  t.append(kPartSuffix);
  return join(RemotePath(std::string(split->parent)), t);
}

}  // namespace korvane::sftp::browser
