/*
 * Builds the tmux command lines for user actions, typed keys, pasted text and the start of a
 * control client. Ids pass through target_of and free text through quote, and when a check fails
 * the caller gets an error instead of a partial command. Long input becomes several lines, which
 * must be sent in the order returned. created_ids goes the other way and reads the ids that a
 * new-window or split-window command asked tmux to print. The functions keep no state between
 * calls.
 */
#include "mux/tmux/encode.h"

#include <fmt/format.h>

#include "common/result.h"
#include "common/text.h"
#include "mux/text.h"

namespace korvane::mux::tmux::encode {
namespace {

// Used by both quote_ascii and quoted_size, so a change here keeps the text and its computed
// length in step.
bool safe_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" _.,:/@+=-").find(static_cast<char>(c)) != std::string_view::npos;
}

// Writes three digits even for small values, so a digit that follows in the text cannot be taken
// as part of the escape. "#" is 0x23 and becomes \043.
void octal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

void quote_ascii(std::string& out, unsigned char c) {
  if (safe_char(c)) { out += static_cast<char>(c); return; }
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '$': out += "\\$"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0x1b: out += "\\e"; return;
    default: octal(out, c);
  }
}

// Tests code points, not bytes: bytes 0x80 to 0x9F also occur inside ordinary UTF-8 letters, and
// only as decoded characters are they controls. Invalid bytes are repaired first so that they do
// not stop the decoding.
bool has_control(std::string_view s) {
  const std::string valid = text::to_valid_utf8(s);
  for (std::size_t pos = 0; pos < valid.size();) {
    const auto c = text::decode_utf8(valid, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

// tmux expands "#" as a format in names and directories, and "##" stands for one plain "#". This
// must run before quote, which turns "#" into an octal escape that this loop would not find.
std::string double_hashes(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_at(std::string_view s, std::size_t i) {
  std::size_t pos = i;
  return text::decode_utf8(s, pos) ? pos - i : 0;
}

// At least one digit is needed after the sigil, so "%" alone fails. The digits are not limited in
// number or value.
bool sigil_digits(std::string_view s, char sigil) {
  if (s.size() < 2 || s[0] != sigil) return false;
  for (char c : s.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Must give the same length as quote_ascii writes for each ASCII character, because paste uses it
// to keep lines under their limit. A new short escape has to be added in both switches.
std::size_t quoted_size(unsigned char c) {
  if (safe_char(c)) return 1;
  switch (c) {
    case '\\': case '"': case '$': case '\n': case '\r': case '\t': case 0x1b: return 2;
    default: return 4;
  }
}

std::string quote(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      quote_ascii(out, c);
      ++i;
      continue;
    }
    // A valid sequence is copied whole. Otherwise just one byte is escaped and decoding starts
    // again at the next, so a stray 0xFF becomes \377 and the characters after it survive.
    if (const std::size_t n = utf8_at(bytes, i); n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      octal(out, c);
      ++i;
    }
  }
  out += '"';
  return out;
}

MuxResult<std::string> target_id(std::string_view id) {
  // The empty test must come first, as id[0] is read next. Only digits can follow the sigil, so
  // the id cannot close the single quotes, which keep "$3" from being expanded as a variable.
  if (id.empty() || (id[0] != '$' && id[0] != '%' && id[0] != '@') || !sigil_digits(id, id[0]))
    return invalid_input();
  return "'" + std::string(id) + "'";
}

MuxResult<std::string> target_of(char sigil, std::string_view id) {
  if (id.empty() || id[0] != sigil) return invalid_input();
  return target_id(id);
}

MuxResult<std::string> checked_name(std::string_view name) {
  if (!text::is_valid_utf8(name)) return invalid_input();
  // The limit counts code points before "#" is doubled and before quoting, so the finished word
  // can be much longer than 64 bytes.
  const std::size_t n = text::utf8_length(name);
  if (n < 1 || n > 64 || has_control(name)) return invalid_input();
  return quote(double_hashes(name));
}

namespace {

// The visitor for MuxCommand: std::visit needs an overload for every alternative, so a command
// added to the variant does not compile until it is handled here.
struct CommandLine {
  MuxResult<std::string> operator()(const NewWindow& c) const {
    // Asks tmux to print the window id and then the pane id; created_ids relies on that order.
    std::string out = "new-window -P -F '#{window_id} #{pane_id}'";
    // No directory means the path of the current pane, left as a live format for tmux to fill in.
    // A given directory has its "#" doubled, so it is taken as plain text. An empty one is refused
    // and does not count as absent.
    if (!c.directory) {
      out += " -c '#{pane_current_path}'";
    } else {
      if (c.directory->empty() || has_control(*c.directory)) return invalid_input();
      out += " -c " + quote(double_hashes(*c.directory));
    }
    if (c.name) {
      out += " -n " + TRY(checked_name(*c.name));
    }
    return out;
  }
  MuxResult<std::string> operator()(const Split& c) const {
    auto t = TRY(target_of('%', c.pane));
    // The doubled braces are for fmt, which writes "{{" as "{"; tmux receives #{pane_id}.
    return fmt::format("split-window {} -t {} -P -F '#{{pane_id}}' -c '#{{pane_current_path}}'",
                       c.vertical ? "-v" : "-h", t);
  }
  MuxResult<std::string> operator()(const KillPane& c) const { return with('%', c.pane, "kill-pane -t "); }
  MuxResult<std::string> operator()(const KillWindow& c) const { return with('@', c.window, "kill-window -t "); }
  MuxResult<std::string> operator()(const RenameWindow& c) const {
    return renamed('@', c.window, c.name, "rename-window -t ");
  }
  MuxResult<std::string> operator()(const RenameSession& c) const {
    return renamed('$', c.session, c.name, "rename-session -t ");
  }
  MuxResult<std::string> operator()(const SelectWindow& c) const { return with('@', c.window, "select-window -t "); }
  MuxResult<std::string> operator()(const SelectPane& c) const { return with('%', c.pane, "select-pane -t "); }
  MuxResult<std::string> operator()(const ZoomPane& c) const { return with('%', c.pane, "resize-pane -Z -t "); }
  MuxResult<std::string> operator()(const ResizePane& c) const {
    // Either size may be left out, but not both. A size that is left out adds no option.
    if (!c.width && !c.height) return invalid_input();
    auto out = TRY(with('%', c.pane, "resize-pane -t "));
    if (c.width) out += fmt::format(" -x {}", *c.width);
    if (c.height) out += fmt::format(" -y {}", *c.height);
    return out;
  }
  MuxResult<std::string> operator()(const ExitCopyMode& c) const {
    auto out = with('%', c.pane, "send-keys -X -t ");
    // "cancel" is the argument of -X and has to follow the target, so it is added only when the
    // target was accepted.
    if (out) *out += " cancel";
    return out;
  }
  MuxResult<std::string> operator()(const KillSession& c) const { return with('$', c.session, "kill-session -t "); }

  static MuxResult<std::string> with(char sigil, std::string_view id, std::string_view head) {
    return std::string(head) + TRY(target_of(sigil, id));
  }
  static MuxResult<std::string> renamed(char sigil, std::string_view id, std::string_view name,
                                        std::string_view head) {
    auto t = TRY(with(sigil, id, head));
    auto n = TRY(checked_name(name));
    // The "--" ends the options: quoting alone would not stop a name such as "-x" from being read
    // as a flag.
    return t + " -- " + n;
  }
};

// Splits at Unicode spaces. Runs of spaces and spaces at either end, such as a final line break,
// give no empty words.
std::vector<std::string> words(std::string_view answer) {
  const std::string valid = text::to_valid_utf8(answer);
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const auto c = text::decode_utf8(valid, pos);
    if (c && text::is_unicode_space(*c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(valid, start, pos - start);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

MuxResult<std::string> command(const MuxCommand& cmd) { return std::visit(CommandLine{}, cmd); }

// Each id is checked separately, so a malformed one stays empty without losing the other. For a
// new window "@4 %9" gives window "@4" and pane "%9"; a split reads its pane from the first word.
// Other commands create nothing and return empty ids.
CreatedIds created_ids(const MuxCommand& cmd, std::optional<std::string_view> answer) {
  CreatedIds out;
  if (!answer) return out;
  const auto w = words(*answer);
  if (std::holds_alternative<NewWindow>(cmd)) {
    if (w.size() > 0 && sigil_digits(w[0], '@')) out.window = w[0];
    if (w.size() > 1 && sigil_digits(w[1], '%')) out.pane = w[1];
  } else if (std::holds_alternative<Split>(cmd)) {
    if (w.size() > 0 && sigil_digits(w[0], '%')) out.pane = w[0];
  }
  return out;
}

MuxResult<std::vector<std::string>> send_keys(std::string_view pane, std::string_view bytes) {
  auto t = TRY(target_of('%', pane));
  if (bytes.size() > kMaxInputBytes) return mux_fail(MuxError::Kind::busy);
  std::vector<std::string> lines;
  // Each turn takes a run of bytes that are all ASCII or all not, up to 512. "lsé" gives a hex
  // line with 6c 73, then a literal line with "é". Empty input gives no lines.
  for (std::size_t i = 0; i < bytes.size();) {
    const bool ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    std::size_t n = 0;
    while (i + n < bytes.size() && n < 512 && (static_cast<unsigned char>(bytes[i + n]) < 0x80) == ascii) ++n;
    // Only a run that reached 512 bytes can have been cut inside a character. With three-byte
    // characters 512 is 170 of them and 2 bytes over, so n falls back to 510 and the next run
    // starts with the whole character.
    if (!ascii && n == 512) {
      // Cut at the last complete character when the cut split one; keep an
      // invalid run as it is.
      std::size_t pos = 0, good = 0;
      const std::string_view run = bytes.substr(i, n);
      bool invalid = false;
      while (pos < run.size()) {
        std::size_t p = pos;
        if (!text::decode_utf8(run, p)) {
          // Incomplete at the end, or invalid inside.
          std::size_t lead_len = 0;
          const auto b = static_cast<unsigned char>(run[pos]);
          if ((b & 0xE0) == 0xC0) lead_len = 2;
          else if ((b & 0xF0) == 0xE0) lead_len = 3;
          else if ((b & 0xF8) == 0xF0) lead_len = 4;
          // A lead byte that needs more bytes than the run has left was split by the cut. Anything
          // else that fails to decode is invalid input, and shortening the run would not mend it.
          if (lead_len == 0 || pos + lead_len <= run.size()) invalid = true;
          break;
        }
        pos = p;
        good = pos;
      }
      // Requiring good > 0 keeps n above zero, so the outer loop moves forward.
      if (!invalid && good > 0 && good < n) n = good;
    }
    const std::string_view run = bytes.substr(i, n);
    std::string line;
    if (ascii) {
      // Hex codes carry control bytes such as CR and ESC without any quoting.
      line = "send-keys -H -t " + t;
      for (const unsigned char c : run) line += fmt::format(" {:02x}", c);
    } else {
      line = "send-keys -l -t " + t + " -- " + quote(run);
    }
    lines.push_back(std::move(line));
    i += n;
  }
  return lines;
}

std::string paste_text(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      s += '\n';
      // Skips the LF of a CRLF pair, so that it yields one line break and not two.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      s += bytes[i];
    }
  }
  // Comes before the control filter: that filter would drop the ESC and leave "[201~" behind as
  // visible text.
  for (auto at = s.find("\x1b[201~"); at != std::string::npos; at = s.find("\x1b[201~", at)) s.erase(at, 6);
  const std::string valid = text::to_valid_utf8(s);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const auto c = text::decode_utf8(valid, pos);
    if (!c) break;
    if (*c == '\t' || *c == '\n' || (*c >= 0x20 && *c <= 0x7E) || *c >= 0xA0) out.append(valid, start, pos - start);
  }
  return out;
}

// Appends one set-buffer line and empties chunk for the next. The first line has no -a and so
// replaces old content under that name; later ones append. This depends on lines being empty when
// the paste begins.
void push_buffer_chunk(std::string_view buffer, std::string& chunk, std::vector<std::string>& lines) {
  std::string line = "set-buffer ";
  if (!lines.empty()) line += "-a ";
  line += "-b ";
  line += buffer;
  line += " -- ";
  line += quote(chunk);
  lines.push_back(std::move(line));
  chunk.clear();
}

MuxResult<std::vector<std::string>> paste(std::string_view pane, std::string_view buffer, std::string_view text) {
  auto t = TRY(target_of('%', pane));
  // The buffer name goes into the commands without quotes, so it may hold only characters that
  // mean nothing special to tmux.
  for (const unsigned char c : buffer) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return invalid_input();
  }
  const std::string cleaned = paste_text(text);
  // The size is taken after cleaning, so removed bytes do not count towards the limit.
  if (cleaned.size() > kMaxInputBytes) return invalid_input();
  std::vector<std::string> lines;
  // When cleaning leaves nothing, no command is sent at all, as paste-buffer would have no new
  // buffer to use.
  if (cleaned.empty()) return lines;
  // Length of the line around the text: the command and options, the name, 4 for " -- " and 2 for
  // the quotes. A two-letter name gives 17 + 2 + 6 = 25. The first line has no -a and is 3
  // shorter, so the bound still holds.
  const std::size_t overhead = std::string_view("set-buffer -a -b ").size() + buffer.size() + 4 + 2;
  std::string chunk;
  std::size_t quoted = 0;
  for (std::size_t pos = 0; pos < cleaned.size();) {
    const std::size_t start = pos;
    if (!text::decode_utf8(cleaned, pos)) break;  // cleaned text is valid
    const std::string_view ch(cleaned.data() + start, pos - start);
    const std::size_t q = ch.size() == 1 ? quoted_size(static_cast<unsigned char>(ch[0])) : ch.size();
    // A chunk ends before the character that would pass 1024 raw bytes or 4096 bytes of line. With
    // an overhead of 25, text made of "#" takes 4 bytes each, so the second limit cuts it at 1017
    // characters. Whole characters are added, so none is split between lines.
    if (!chunk.empty() && (chunk.size() + ch.size() > 1024 || overhead + quoted + q > 4096)) {
      push_buffer_chunk(buffer, chunk, lines);
      quoted = 0;
    }
    chunk.append(ch);
    quoted += q;
  }
  if (!chunk.empty()) push_buffer_chunk(buffer, chunk, lines);
  // Must come last, once the buffer is complete. -p adds paste brackets if the program in the pane
  // asked for them, and -d deletes the buffer afterwards.
  lines.push_back("paste-buffer -p -d -b " + std::string(buffer) + " -t " + t);
  return lines;
}

std::optional<std::string> tmux_invocation(std::string_view tmux_path, std::optional<std::string_view> socket) {
  // Both paths are put into the command without quotes, so each must pass this test first.
  if (!is_safe_path(tmux_path)) return std::nullopt;
  // -u: without it tmux turns every non-ASCII character into "_" when no
  // UTF-8 locale reaches an exec channel.
  if (!socket) return fmt::format("{} -u", tmux_path);
  if (!is_safe_path(*socket)) return std::nullopt;
  return fmt::format("{} -u -S {}", tmux_path, *socket);
}

MuxResult<std::string> control_command(std::string_view tmux_path, std::optional<std::string_view> socket,
                                       const AttachTarget& target) {
  auto prefix = tmux_invocation(tmux_path, socket);
  if (!prefix) return invalid_input();
  std::string out = *prefix + " -C ";
  if (const auto* e = std::get_if<ExistingSession>(&target)) {
    out += "attach-session -t " + TRY(target_of('$', e->id));
    // An observing client gets no pane output and does not affect the window size.
    if (e->observe) out += " -f no-output,ignore-size";
    return out;
  }
  const auto& name = std::get<NewSession>(target).name;
  // Counts bytes, which here equal characters because the loop below accepts only ASCII. That loop
  // also lets the name stand unquoted in the command.
  if (name.empty() || name.size() > 64) return invalid_input();
  for (const unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return invalid_input();
  }
  return out + "new-session -s " + name;
}

}  // namespace korvane::mux::tmux::encode
