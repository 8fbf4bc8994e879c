/*
 * Turns the text printed by the discovery command into a record of the multiplexers on a host.
 * parse_answer() reads the output line by line into a DiscoveryAnswer, dropping lines that are
 * malformed, and discovery_record() combines that answer with the known program paths and the
 * sessions it is given. herdr_socket_ok() is a separate filter: sockets are stored as printed once
 * they pass is_safe_path(), and its stricter rules are not applied here.
 */
#include "mux/discovery.h"

#include <algorithm>

#include "common/text.h"
#include "mux/keys.h"
#include "mux/text.h"
#include "mux/tmux/listing.h"

namespace korvane::mux::discovery {
namespace {

// Accepts one leading plus sign and at most ten digits. Ten digits can't overflow the 64-bit sum,
// so the range is checked once at the end: 4294967295 passes and 4294967296 does not.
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
    // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F. C2 A0, the no-break space, is already
    // past that range and is accepted.
    if (c == 0xC2 && i + 1 < v.size()) {
      const auto d = static_cast<unsigned char>(v[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

// A value that fails its check leaves the slot open, so a later good line can still fill it.
void keep_first(std::optional<std::string>& slot, std::string_view v, bool ok) {
  if (!slot && ok) slot = std::string(v);
}

}  // namespace

std::optional<DiscoveryAnswer> parse_answer(std::string_view output) {
  // A cut in the middle of a line leaves a piece without a line feed, which is dropped below. The
  // end line is then not reached, and the answer stays partial.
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
      // This is the only place that clears partial, and whatever is printed after the end line is
      // ignored.
      answer->partial = false;
      break;
    }
    // The split is at the first equals sign, so a path may contain further ones.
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
  return answer;
}

std::optional<std::pair<std::string, std::optional<std::string>>> herdr_socket_ok(std::string_view path) {
  constexpr std::string_view tail = "/herdr.sock";
  if (path.size() < tail.size() || !path.ends_with(tail) || !path.starts_with('/')) return std::nullopt;
  for (const unsigned char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("+-./@_").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  for (std::size_t at = 1; at <= path.size();) {
    // For the last component find() returns npos, and min() turns that into the end of the path. A
    // doubled slash gives an empty part and is refused.
    const std::size_t end = std::min(path.find('/', at), path.size());
    const auto part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at = end + 1;
  }
  const auto dir = path.substr(0, path.size() - tail.size());
  constexpr std::string_view marker = "/herdr/sessions/";
  // This must come before the default check. "/x/herdr/sessions/herdr/herdr.sock" also ends in
  // "/herdr/herdr.sock", but it belongs to the session named "herdr" and would lose its name
  // there.
  if (const auto m = dir.rfind(marker); m != std::string_view::npos) {
    const auto name = dir.substr(m + marker.size());
    if (!herdr::session_name_ok(name)) return std::nullopt;
    return std::pair{std::string(path), std::optional<std::string>(name)};
  }
  if (!path.ends_with("/herdr/herdr.sock")) return std::nullopt;
  return std::pair{std::string(path), std::optional<std::string>()};
}

MuxDiscovery discovery_record(std::string host_id, std::int64_t at, const DiscoveryAnswer& answer, const KnownPaths& paths,
                              std::vector<RemoteSession> sessions) {
  MuxDiscovery d;
  d.host_id = std::move(host_id);
  d.at = at;
  d.partial = answer.partial;
  d.unsupported = false;
  if (auto tmux = paths.tmux ? paths.tmux : answer.tmux_bin) d.tmux = TmuxFound{*tmux, std::nullopt, std::nullopt, std::nullopt};
  // The sockets are recorded only together with a program path; when neither source has one, they
  // are left out of the record.
  if (auto herdr = paths.herdr ? paths.herdr : answer.herdr_bin) {
    HerdrTuiFound h;
    h.path = *herdr;
    h.sockets = answer.herdr_sockets;
    h.protocol = 0;
    if (answer.herdr_version) h.version = parse_version(*answer.herdr_version);
    d.herdr_tui = std::move(h);
  }
  if (answer.hc_bin) {
    HerdrCoreFound c;
    c.path = *answer.hc_bin;
    if (answer.hc_version) c.version = parse_version(*answer.hc_version);
    d.herdr_core = std::move(c);
  }
  d.sessions = std::move(sessions);
  return d;
}

}  // namespace korvane::mux::discovery
