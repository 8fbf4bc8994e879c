/*
 * Turns the text of a tmux control stream, one line per call, into events, with ControlParser
 * carrying the state from line to line. While a block is open, lines are gathered as answer text
 * until the closing line with the same header arrives. Outside a block a line must open one or be
 * a notification, whose fields are checked by the helpers before an event is returned. Broken
 * framing is an error for the caller, but a notification with bad fields is just counted and
 * dropped. Lines must be passed in stream order with the same state.
 */
#include "mux/tmux/control_line.h"

#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::parser {
namespace {

using K = ControlEvent::Kind;
using Out = MuxResult<std::optional<ControlEvent>>;

// Digits are left out on purpose: a line such as "%1" outside a block is then refused as stray
// text instead of passing as a notification.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::optional<BlockHeader> header_of(std::string_view rest) {
  auto n = block_numbers(rest);
  if (!n) return std::nullopt;
  return BlockHeader{(*n)[0], (*n)[1], (*n)[2]};
}

bool id_ok(std::string_view s, char sigil) { return sigil_id(s, sigil).has_value(); }

// A field that is "-" (no object) or an id of the sigil.
std::optional<std::optional<std::string>> maybe_id(std::string_view s, char sigil) {
  // Two levels of optional: the outer one is empty when the field is malformed, the inner one when
  // the field is a valid "-". Callers must test the outer one before they read the inner.
  if (s == "-") return std::optional<std::string>{};
  if (!id_ok(s, sigil)) return std::nullopt;
  return std::optional<std::string>{std::string(s)};
}

// The notification of `word` from the text after it; nullopt when its fields do not parse.
std::optional<ControlEvent> notification(std::string_view word, std::string_view args, ControlParser& st) {
  ControlEvent e;
  // Reads an id and a second field from args. s2 is used only when second_is_id is true, so
  // callers whose second field is a free name pass 0.
  auto two = [&](char s1, bool second_is_id, char s2) -> std::optional<std::pair<std::string, std::string>> {
    auto p = split_n(args, 2);
    if (!p || !id_ok((*p)[0], s1)) return std::nullopt;
    if (second_is_id && !id_ok((*p)[1], s2)) return std::nullopt;
    return std::pair{std::string((*p)[0]), lossy_text((*p)[1])};
  };
  if (word == "output") {
    auto p = split_n(args, 2);
    if (!p || !id_ok((*p)[0], '%')) return std::nullopt;
    e.kind = K::output;
    e.pane = (*p)[0];
    e.data = unescape_octal((*p)[1]).first;
    // Counts the bytes after unescaping, so the total matches the data handed on, not the length
    // of the line.
    st.output_bytes += e.data.size();
    return e;
  }
  if (word == "extended-output") {
    auto p = split_n(args, 2);
    if (!p || !id_ok((*p)[0], '%')) return std::nullopt;
    // The first " : " ends the fields, and a later one stays in the data. With "%1 25 : a : b",
    // head is "25", age is 25 and data is "a : b". Further fields in head after the age are
    // skipped.
    const auto sep = (*p)[1].find(" : ");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view head = (*p)[1].substr(0, sep);
    auto age = number(head.substr(0, head.find(' ')));
    if (!age) return std::nullopt;
    e.kind = K::extended_output;
    e.pane = (*p)[0];
    e.age = *age;
    e.data = unescape_octal((*p)[1].substr(sep + 3)).first;
    st.output_bytes += e.data.size();
    return e;
  }
  if (word == "pause" || word == "continue" || word == "pane-mode-changed") {
    if (!id_ok(args, '%')) return std::nullopt;
    e.kind = word == "pause" ? K::pause : word == "continue" ? K::continue_ : K::pane_mode_changed;
    e.pane = args;
    return e;
  }
  if (word == "window-add" || word == "window-close" || word == "unlinked-window-close") {
    if (!id_ok(args, '@')) return std::nullopt;
    e.kind = word == "window-add" ? K::window_add : word == "window-close" ? K::window_close
                                                                          : K::unlinked_window_close;
    e.window = args;
    return e;
  }
  if (word == "layout-change") {
    auto p = split_n(args, 2);
    if (!p || !id_ok((*p)[0], '@')) return std::nullopt;
    e.kind = K::layout_change;
    e.window = (*p)[0];
    // The longest form is tried first: layout, visible layout and flags, then the two layouts,
    // then the layout alone. Fields that the line lacks stay empty, so a short line is still an
    // event.
    auto rest = split_n((*p)[1], 3);
    if (rest) {
      e.layout = (*rest)[0];
      e.visible_layout = (*rest)[1];
      e.flags = (*rest)[2];
    } else if (auto r2 = split_n((*p)[1], 2)) {
      e.layout = (*r2)[0];
      e.visible_layout = (*r2)[1];
    } else {
      e.layout = (*p)[1];
    }
    return e;
  }
  if (word == "window-renamed") {
    auto f = two('@', false, 0);
    if (!f) return std::nullopt;
    e.kind = K::window_renamed;
    e.window = f->first;
    e.name = f->second;
    return e;
  }
  if (word == "window-pane-changed") {
    auto f = two('@', true, '%');
    if (!f) return std::nullopt;
    e.kind = K::window_pane_changed;
    e.window = f->first;
    e.pane = f->second;
    return e;
  }
  if (word == "session-window-changed") {
    auto f = two('$', true, '@');
    if (!f) return std::nullopt;
    e.kind = K::session_window_changed;
    e.session = f->first;
    e.window = f->second;
    return e;
  }
  if (word == "session-changed") {
    auto f = two('$', false, 0);
    if (!f) return std::nullopt;
    e.kind = K::session_changed;
    e.session = f->first;
    e.name = f->second;
    return e;
  }
  if (word == "session-renamed") {
    // The id is optional here. Without a valid one the whole text is the new name and session_opt
    // stays empty, so this notification does not fail to parse.
    e.kind = K::session_renamed;
    auto p = split_n(args, 2);
    if (p && id_ok((*p)[0], '$')) {
      e.session_opt = std::string((*p)[0]);
      e.name = lossy_text((*p)[1]);
    } else {
      e.name = lossy_text(args);
    }
    return e;
  }
  if (word == "sessions-changed") {
    e.kind = K::sessions_changed;
    return e;
  }
  if (word == "client-detached") {
    if (args.empty()) return std::nullopt;
    e.kind = K::client_detached;
    e.client = lossy_text(args);
    return e;
  }
  if (word == "client-session-changed") {
    auto p = split_n(args, 3);
    if (!p || !id_ok((*p)[1], '$')) return std::nullopt;
    e.kind = K::client_session_changed;
    e.client = lossy_text((*p)[0]);
    e.session = (*p)[1];
    e.name = lossy_text((*p)[2]);
    return e;
  }
  if (word == "subscription-changed") {
    const auto sep = args.find(" : ");
    if (sep == std::string_view::npos) return std::nullopt;
    auto f = split_n(args.substr(0, sep), 5);
    if (!f) return std::nullopt;
    auto s = maybe_id((*f)[1], '$');
    auto w = maybe_id((*f)[2], '@');
    // The fifth piece may hold more fields before the separator; only its first is the pane. In
    // "cpu $1 @2 0 %3 : 7" the pane is "%3" and the data is "7".
    auto last = split_n((*f)[4], 2);
    const std::string_view pane_field = last ? (*last)[0] : (*f)[4];
    auto p = maybe_id(pane_field, '%');
    // A "-" gives index 0, the same as a real window 0; window_opt tells the two apart when the
    // window field is "-" too.
    std::optional<std::uint64_t> idx = (*f)[3] == "-" ? std::optional<std::uint64_t>(0) : number((*f)[3]);
    if (!s || !w || !p || !idx) return std::nullopt;
    e.kind = K::subscription_changed;
    e.name = lossy_text((*f)[0]);
    e.session_opt = *s;
    e.window_opt = *w;
    e.pane_opt = *p;
    e.window_index = *idx;
    e.data = std::string(args.substr(sep + 3));
    return e;
  }
  if (word == "message" || word == "config-error") {
    e.kind = word == "message" ? K::message : K::config_error;
    e.data = lossy_text(args);
    return e;
  }
  if (word == "exit") {
    e.kind = K::exit;
    // Keeps an exit without a reason distinct from one with text, since data is a plain string.
    e.has_reason = !args.empty();
    e.data = lossy_text(args);
    return e;
  }
  // Known words that need no action. Naming them here keeps them out of the unknown count, and
  // control_line drops the event.
  if (word == "paste-buffer-changed" || word == "paste-buffer-deleted" || word == "unlinked-window-add" ||
      word == "unlinked-window-renamed") {
    e.kind = K::ignored;
    return e;
  }
  // An unfamiliar word is not an error: it is counted and passed on with its text, so a tmux that
  // sends more notifications does not end the stream.
  ++st.unknown;
  e.kind = K::other;
  e.name = word;
  e.data = lossy_text(args);
  return e;
}

}  // namespace

MuxResult<std::optional<ControlEvent>> control_line(ControlParser& st, std::string_view line) {
  const bool is_end = line.starts_with("%end ");
  const bool is_error = line.starts_with("%error ");
  // This test comes before all others because an answer may hold any text, even lines that look
  // like "%begin" or "%output".
  if (st.open) {
    if (is_end || is_error) {
      auto h = header_of(line.substr(is_end ? 5 : 7));
      // A closing line whose numbers differ from the open header is part of the answer and falls
      // through to be stored.
      if (h && *h == st.header) {
        ControlEvent e;
        e.kind = K::block_end;
        e.header = st.header;
        e.lines = std::move(st.lines);
        e.ok = is_end;
        st.open = false;
        // The lines were moved into the event; clearing gives the vector a known empty state for
        // the next block.
        st.lines.clear();
        st.total = 0;
        return Out(std::move(e));
      }
    }
    // The added 1 stands for the line break, so a flood of empty lines also reaches the limit. The
    // check comes before the line is stored.
    st.total += line.size() + 1;
    if (st.total > kMaxBlockBytes) return unexpected_output("block too large");
    st.lines.emplace_back(line);
    return Out(std::nullopt);
  }
  if (line.starts_with("%begin ")) {
    auto h = header_of(line.substr(7));
    if (!h) return unexpected_output("malformed block start");
    st.open = true;
    st.header = *h;
    st.lines.clear();
    st.total = 0;
    ControlEvent e;
    e.kind = K::block_begin;
    e.header = *h;
    return Out(std::move(e));
  }
  if (is_end || is_error) return unexpected_output("block end outside a block");
  if (line.empty() || line[0] != '%') return unexpected_output("text outside a block");
  std::size_t n = 1;
  while (n < line.size() && line[n] != ' ') ++n;
  // For "%window-add @3", n stops at 11, so word is the 10 characters after "%" and args starts at
  // 12 with "@3".
  const std::string_view word = line.substr(1, n - 1);
  if (word.empty()) return unexpected_output("text outside a block");
  for (char c : word)
    if (!name_char(c)) return unexpected_output("text outside a block");
  // The framing prefixes above need a trailing space, so a bare "%end" gets this far and must not
  // be counted as an unknown notification.
  if (word == "end" || word == "error" || word == "begin") return unexpected_output("text outside a block");
  const std::string_view args = n < line.size() ? line.substr(n + 1) : std::string_view{};
  auto e = notification(word, args, st);
  // One notification with bad fields costs only itself; the stream stays usable because block
  // framing is not affected.
  if (!e) {
    ++st.malformed;
    return Out(std::nullopt);
  }
  if (e->kind == K::ignored) return Out(std::nullopt);
  return Out(std::move(e));
}

}  // namespace korvane::mux::tmux::parser
