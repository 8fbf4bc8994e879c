#include "mux/discovery.h"

#include <algorithm>

#include "common/text.h"
#include "mux/text.h"

namespace korvane::mux::discovery {
namespace {

std::optional<std::uint32_t> parse_uid(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFF'FFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Not empty, and no C0 or C1 control character (the text is valid UTF-8 here).
bool is_clean(std::string_view v) {
  if (v.empty()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < v.size()) {
      const auto d = static_cast<unsigned char>(v[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

void keep_first(std::optional<std::string>& slot, std::string_view v, bool ok) {
  if (!slot && ok) slot = std::string(v);
}

}  // namespace

std::optional<DiscoveryAnswer> parse_answer(std::string_view output) {
  if (output.size() > kMaxAnswer) output = output.substr(0, kMaxAnswer);
  std::optional<DiscoveryAnswer> answer;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    if (nl == std::string_view::npos) break;  // a last piece without a line feed is not a line
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl + 1);
    if (line.size() > kMaxLine || !text::is_valid_utf8(line)) continue;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!answer) {
      if (line == "korvane-discovery 1") answer.emplace();
      continue;
    }
    if (line == "korvane-discovery end") {
      answer->partial = false;
      break;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = line.substr(0, eq);
    const auto value = line.substr(eq + 1);
    auto& a = *answer;
    if (key == "uid") {
      if (!a.uid) a.uid = parse_uid(value);
    } else if (key == "home") {
      keep_first(a.home, value, is_safe_path(value));
    } else if (key == "bin.tmux") {
      keep_first(a.tmux_bin, value, is_safe_path(value));
    } else if (key == "bin.herdr") {
      keep_first(a.herdr_bin, value, is_safe_path(value));
    } else if (key == "bin.hc") {
      keep_first(a.hc_bin, value, is_safe_path(value));
    } else if (key == "ver.tmux") {
      keep_first(a.tmux_version, value, is_clean(value));
    } else if (key == "ver.herdr") {
      keep_first(a.herdr_version, value, is_clean(value));
    } else if (key == "ver.hc") {
      keep_first(a.hc_version, value, is_clean(value));
    } else if (key == "sock.herdr" && is_safe_path(value)) {
      a.herdr_sockets.emplace_back(value);
    }
  }
  if (answer) {
    auto& s = answer->herdr_sockets;
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
  }
  return answer;
}

}  // namespace korvane::mux::discovery
