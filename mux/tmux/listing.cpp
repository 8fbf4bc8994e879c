#include "mux/tmux/listing.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "common/result.h"
#include "common/text.h"
#include "mux/text.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/parser.h"

namespace korvane::mux::tmux {
namespace {

bool sigil_digits(std::string_view s, char sigil) {
  if (s.size() < 2 || s[0] != sigil) return false;
  return s.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

std::optional<std::int64_t> signed64(std::string_view f) {
  if (f.starts_with('+')) f.remove_prefix(1);
  if (f.empty() || f.starts_with('+')) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || p != f.data() + f.size()) return std::nullopt;
  return v;
}

std::optional<SessionRow> session_row(std::string_view line) {
  for (const unsigned char c : text::to_valid_utf8(line)) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  {
    const std::string valid = text::to_valid_utf8(line);
    for (std::size_t pos = 0; pos < valid.size();) {
      const auto c = text::decode_utf8(valid, pos);
      if (c && *c >= 0x80 && *c <= 0x9F) return std::nullopt;
    }
  }
  std::string_view rest = line;
  std::string_view tok[7];
  for (auto& t : tok) {
    const auto sp = rest.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    t = rest.substr(0, sp);
    rest.remove_prefix(sp + 1);
  }
  SessionRow row;
  if (!sigil_digits(tok[0], '$')) return std::nullopt;
  auto id = parser::unsigned32(tok[0].substr(1));
  auto created = signed64(tok[1]);
  auto attached = parser::unsigned32(tok[2]);
  auto windows = parser::unsigned32(tok[3]);
  auto activity = signed64(tok[4]);
  auto pid = parser::unsigned32(tok[5]);
  if (!id || !created || !attached || !windows || !activity || !pid) return std::nullopt;
  if (*activity > std::numeric_limits<std::int64_t>::max() / 1000 ||
      *activity < std::numeric_limits<std::int64_t>::min() / 1000)
    return std::nullopt;
  row.id = *id;
  row.created = *created;
  row.attached = *attached;
  row.windows = *windows;
  row.activity_ms = *activity * 1000;
  row.pid = *pid;
  row.version = std::string(tok[6]);
  auto socket = next_escaped_word(rest);
  if (!socket || !socket->second) return std::nullopt;
  auto name = next_escaped_word(rest);
  if (!name || name->second) return std::nullopt;
  row.socket_path = std::move(socket->first);
  row.name = std::move(name->first);
  return row;
}

}  // namespace

std::optional<std::string> session_key(std::int64_t created, std::uint32_t id, std::string_view socket) {
  if (socket.empty()) return std::nullopt;
  return fmt::format("tmux:{}:${}@{}", created, id, socket);
}

std::optional<SessionKeyParts> parse_session_key(std::string_view key) {
  constexpr std::string_view prefix = "tmux:";
  if (!key.starts_with(prefix) || std::count(key.begin(), key.end(), '$') != 1) return std::nullopt;
  key.remove_prefix(prefix.size());
  const auto colon = key.find(":$");
  const auto at = key.find('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) return std::nullopt;
  SessionKeyParts parts;
  const auto created = key.substr(0, colon), id = key.substr(colon + 2, at - colon - 2);
  auto whole = [](std::string_view text, auto& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
  };
  if (!whole(created, parts.created) || id.starts_with('-') || !whole(id, parts.id)) return std::nullopt;
  parts.socket = std::string(key.substr(at + 1));
  if (parts.socket.empty()) return std::nullopt;
  return parts;
}

std::optional<std::string> session_key(const SessionRow& row) {
  return session_key(row.created, row.id, row.socket_path);
}

namespace listing {
std::optional<std::string> list_sessions_command(std::string_view tmux_path, std::optional<std::string_view> socket) {
  auto prefix = encode::tmux_invocation(tmux_path, socket);
  if (!prefix) return std::nullopt;
  return fmt::format("{} list-sessions -F '{}'", *prefix, kSessionFormat);
}
std::optional<std::string> new_session_command(std::string_view tmux_path, std::optional<std::string_view> socket) {
  auto prefix = encode::tmux_invocation(tmux_path, socket);
  if (!prefix) return std::nullopt;
  return fmt::format("{} new-session -d -P -F '{}'", *prefix, kSessionFormat);
}
}  // namespace listing

std::optional<SessionTarget> session_target(std::string_view tmux_path, std::optional<std::string_view> socket,
                                            const SessionFacts& f) {
  auto prefix = encode::tmux_invocation(tmux_path, socket);
  if (!prefix || f.socket_path.empty()) return std::nullopt;
  SessionTarget t;
  t.session_key = fmt::format("tmux:{}:${}@{}", f.created, f.id, f.socket_path);
  const std::string cond =
      fmt::format("#{{&&:#{{==:#{{session_created}},{}}},#{{==:#{{pid}},{}}}}}", f.created, f.server_pid);
  t.attach_prefix = fmt::format("{} if-shell -F -t '${}' '{}' 'attach-session -t ${}", *prefix, f.id, cond, f.id);
  t.attach_command = t.attach_prefix + "'";
  t.probe_command = fmt::format(
      "{} list-panes -s -t '${}' -F '#{{pid}} #{{session_created}} #{{session_id}} #{{window_id}} #{{pane_id}} "
      "#{{window_active}} #{{pane_active}}'",
      *prefix, f.id);
  t.expected_prefix = fmt::format("{} {} ${} ", f.server_pid, f.created, f.id);
  t.server_pid = f.server_pid;
  return t;
}

std::string SessionTarget::attach_command_for(
    std::uint32_t w, std::uint32_t p, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& live) const {
  for (const auto& [lw, lp] : live)
    if (lw == w && lp == p) return fmt::format("{}:@{}.%{}'", attach_prefix, w, p);
  for (const auto& pair : live)
    if (pair.first == w) return fmt::format("{}:@{}'", attach_prefix, w);
  return attach_command;
}

}  // namespace korvane::mux::tmux

namespace korvane::mux::tmux::parser {

std::optional<ProbeAnswer> query_answer(const SessionTarget& target, std::string_view answer) {
  if (answer.empty() || answer.back() != '\n' || !text::is_valid_utf8(answer)) return std::nullopt;
  answer.remove_suffix(1);
  ProbeAnswer out;
  for (std::size_t start = 0;;) {
    const auto nl = answer.find('\n', start);
    std::string_view line = answer.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.starts_with(target.expected_prefix)) return std::nullopt;
    line.remove_prefix(target.expected_prefix.size());
    auto f = split_n(line, 4);
    if (!f || (*f)[3].find(' ') != std::string_view::npos) return std::nullopt;
    if (!sigil_digits((*f)[0], '@') || !sigil_digits((*f)[1], '%')) return std::nullopt;
    auto w = unsigned32((*f)[0].substr(1));
    auto p = unsigned32((*f)[1].substr(1));
    const auto wa = (*f)[2], pa = (*f)[3];
    if (!w || !p || (wa != "0" && wa != "1") || (pa != "0" && pa != "1")) return std::nullopt;
    out.pairs.emplace_back(*w, *p);
    if (wa == "1" && pa == "1") {
      if (out.has_active) return std::nullopt;
      out.has_active = true;
      out.active_window = *w;
      out.active_pane = *p;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace korvane::mux::tmux::parser

namespace korvane::mux::listing {

MuxResult<bool> listing_has_output(bool exited, std::int32_t code, std::string_view out, std::string_view err) {
  if (!exited) return mux_fail(MuxError::Kind::listing_failed);
  if (code == 1 && out.empty()) {
    if (err.starts_with("no server running") || err.starts_with("error connecting")) return false;
    return mux_fail(MuxError::Kind::listing_failed);
  }
  if (code != 0) return mux_fail(MuxError::Kind::listing_failed);
  return true;
}

MuxResult<std::vector<tmux::SessionRow>> parse_lines(bool exited, std::int32_t code, std::string_view out,
                                                     std::string_view err) {
  if (!TRY(listing_has_output(exited, code, out, err))) return std::vector<tmux::SessionRow>{};
  if ((!out.empty() && out.back() != '\n') || !text::is_valid_utf8(out))
    return unexpected_output("invalid session listing");
  std::vector<tmux::SessionRow> rows;
  for (std::size_t start = 0; start < out.size();) {
    const auto nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto row = tmux::session_row(line);
    if (!row) return unexpected_output("invalid session listing");
    rows.push_back(std::move(*row));
    start = nl + 1;
  }
  return rows;
}

std::optional<PaneRow> parse_row(std::string_view line) {
  using namespace tmux::parser;
  auto f = split_fields(line, 20);
  if (!f) return std::nullopt;
  auto& v = *f;
  PaneRow r;
  if (!tmux::sigil_digits(v[0], '$') || !tmux::sigil_digits(v[1], '@') || !tmux::sigil_digits(v[2], '%'))
    return std::nullopt;
  r.session_id = v[0];
  r.window_id = v[1];
  r.pane_id = v[2];
  auto wi = unsigned32(v[3]), pi = unsigned32(v[4]);
  auto w = unsigned16(v[10]), h = unsigned16(v[11]);
  if (!wi || !pi || !w || !h) return std::nullopt;
  r.window_index = *wi;
  r.pane_index = *pi;
  r.width = *w;
  r.height = *h;
  r.window_active = v[5] == "1";
  r.pane_active = v[6] == "1";
  r.window_zoomed = v[7] == "1";
  r.pane_dead = v[8] == "1";
  r.dead_status = signed32(v[9]);
  r.command_status = signed32(v[14]);
  if (!v[13].empty()) r.command_running = v[13] == "1";
  auto opt = [](const std::string& s, std::size_t max) -> std::optional<std::string> {
    auto c = clean_text(lossy_text(s), max);
    if (c.empty()) return std::nullopt;
    return c;
  };
  r.program_state = opt(v[12], 32);
  r.program_name = opt(v[15], 64);
  r.current_command = opt(v[16], 256);
  r.window_name = clean_text(lossy_text(unescape(v[17])), 256);
  r.title = clean_text(lossy_text(v[18]), 256);
  r.current_path = opt(v[19], 4096);
  return r;
}

}  // namespace korvane::mux::listing

namespace korvane::mux::discovery {

std::optional<std::string> parse_version(std::string_view s) {
  auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  for (std::size_t start = 0; start < s.size(); ++start) {
    if (!digit(start) || (start > 0 && digit(start - 1))) continue;
    std::size_t i = start;
    bool ok = true;
    for (int part = 0; part < 3 && ok; ++part) {
      if (part > 0) {
        if (i < s.size() && s[i] == '.') ++i;
        else ok = false;
      }
      const std::size_t from = i;
      while (digit(i)) ++i;
      if (i == from) ok = false;
    }
    if (ok) return std::string(s.substr(start, i - start));
  }
  return std::nullopt;
}

}  // namespace korvane::mux::discovery

namespace korvane::mux::mux_hub {

RemoteSession live_session_record(std::string_view id, std::string_view key, std::string_view scope,
                                  const LayoutSnapshot& snapshot) {
  RemoteSession r;
  r.host_id = std::string(id);
  r.backend = MuxBackend::tmux;
  r.name = snapshot.session_name;
  r.windows = snapshot.windows;
  r.state = RemoteSessionState::running;
  r.last_seen = 0;
  r.last_seen_device = std::string(id);
  r.key = std::string(key);
  r.scope = std::string(scope);
  r.live = true;
  r.open_here = true;
  r.attached_clients = snapshot.attached_clients;
  if (snapshot.created <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000))
    r.created = static_cast<std::int64_t>(snapshot.created) * 1000;
  r.notify_on_done = false;
  return r;
}

}  // namespace korvane::mux::mux_hub
