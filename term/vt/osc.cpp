// Operating system commands, device control strings and application program
// commands: titles, colours, links, shell marks, clipboard, status reports.
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "term/vt/state.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

constexpr size_t kTitleLimit = 1024;
constexpr size_t kPathLimit = 4096;
constexpr size_t kCommandLimit = 4096;
constexpr size_t kLinkLimit = 65535;

// The whole text must be a number in the range of int: an empty string, "12x" and an overflow all
// give nullopt.
std::optional<int> to_int(std::string_view s) {
  int v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits off the text before the first ';'.
std::string_view take_field(std::string_view& rest) {
  // Without a ';' the whole text is the field and rest becomes empty, which is what ends the loops
  // of the callers.
  const size_t semi = rest.find(';');
  std::string_view head = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  return head;
}

}  // namespace

void State::osc_dispatch(std::string_view data) {
  std::string_view rest = data;
  const std::string_view num = take_field(rest);
  // Tells "8" from "8;": both leave rest empty, but the first has no fields at all.
  const bool has_rest = data.size() > num.size();
  const auto code = to_int(num);
  if (!code) return;
  switch (*code) {
    case 0:
    case 2:
      // The title is kept here even when no sink is attached.
      title_ = sanitize_utf8(rest, kTitleLimit);
      if (sink_) sink_->title(title_);
      break;
    case 1: break;  // icon name
    case 4: case 10: case 11: case 12: case 104: case 110: case 111: case 112:
      osc_color(*code, rest);
      break;
    case 7:
      cwd_ = sanitize_utf8(rest, kPathLimit);
      if (sink_) sink_->working_directory(cwd_);
      break;
    case 8:
      if (has_rest) osc_hyperlink(rest);
      break;
    case 9:
      if (sink_) sink_->notification(9, sanitize_utf8(rest, 4096));
      break;
    case 52: osc_clipboard(rest); break;
    case 133: osc_prompt(rest); break;
    case 777:
      if (sink_) sink_->notification(777, sanitize_utf8(rest, 4096));
      break;
    case 7501:
      // The report as written goes on too: the multiplexer manager reads it by its own rules.
      if (sink_ && rest != "?") sink_->notification(7501, rest.substr(0, 4096));
      // Also answers the "?" query, which is not passed to the sink.
      osc_program_status(rest);
      break;
    default: break;
  }
}

void State::osc_color(int code, std::string_view rest) {
  auto report = [&](std::string_view what, uint32_t rgb) {
    reply(fmt::format("\x1b]{};{}\x1b\\", what, color_spec(rgb)));
  };
  if (code == 4) {
    // The text is a list of index and colour pairs. Both fields are taken before the index is
    // checked, so a bad index skips its own pair and the next one stays aligned.
    while (!rest.empty()) {
      const auto idx = to_int(take_field(rest));
      const std::string_view spec = take_field(rest);
      if (!idx || *idx < 0 || *idx > 255) continue;
      if (spec == "?") report(fmt::format("4;{}", *idx), colors_.palette(*idx));
      else if (auto c = parse_color_spec(spec)) colors_.set_palette(*idx, *c);
    }
    mark_all_dirty();
    return;
  }
  if (code >= 10 && code <= 12) {
    // Each further value addresses the next of foreground, background, cursor.
    int which = code;
    // "10;?;?" reports the foreground as 10 and then the background as 11. Values after the cursor
    // colour are ignored.
    while (which <= 12) {
      const std::string_view spec = take_field(rest);
      if (spec == "?") {
        // A cursor without a colour of its own is reported in the foreground colour.
        const uint32_t v = which == 10 ? colors_.fg() : which == 11 ? colors_.bg() : colors_.cursor().value_or(colors_.fg());
        report(fmt::format("{}", which), v);
      } else if (auto c = parse_color_spec(spec)) {
        if (which == 10) colors_.set_fg(*c);
        else if (which == 11) colors_.set_bg(*c);
        else colors_.set_cursor(*c);
      }
      if (rest.empty()) break;
      ++which;
    }
    mark_all_dirty();
    return;
  }
  if (code == 104) {
    // Without indices the whole palette is restored, otherwise the entries listed.
    if (rest.empty()) {
      colors_.restore_palette();
    } else {
      while (!rest.empty()) {
        const auto idx = to_int(take_field(rest));
        if (idx && *idx >= 0 && *idx <= 255) colors_.restore_palette(*idx);
      }
    }
  } else if (code == 110) {
    colors_.restore_fg();
  } else if (code == 111) {
    colors_.restore_bg();
  } else if (code == 112) {
    colors_.restore_cursor();
  }
  // Cells can refer to a palette entry or a default colour, so rows whose cells did not change may
  // still look different now.
  mark_all_dirty();
}

// Sets the link of the pen from "params;uri". The split is at the first ';', so the URI itself may
// contain more of them.
void State::osc_hyperlink(std::string_view rest) {
  const size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  const std::string_view params = rest.substr(0, semi);
  const std::string_view uri = rest.substr(semi + 1);
  // An empty URI is how a program ends a link; one over the limit ends it too, so the text does
  // not keep the previous link.
  if (uri.empty() || uri.size() > kLinkLimit) {
    pen_.link = 0;
    return;
  }
  std::string_view id;
  std::string_view ps = params;
  while (!ps.empty()) {
    const size_t colon = ps.find(':');
    const std::string_view kv = ps.substr(0, colon);
    ps = colon == std::string_view::npos ? std::string_view() : ps.substr(colon + 1);
    // Parameters are separated by ':'. Other keys are skipped, and the last id wins.
    if (kv.starts_with("id=")) id = kv.substr(3);
  }
  // The visitor has to reach all holders of link ids, because a compaction renumbers them through
  // it; a holder left out would then point at another link. Code that stores link ids in a new
  // place must add it here. Visiting pen_.link is harmless, as the result overwrites it.
  pen_.link = links_.intern(id, uri, [this](const std::function<void(uint16_t&)>& visit) {
    for (Grid* g : {&screen_.primary(), &screen_.alt()}) g->visit_links(visit);
    visit(pen_.link);
    visit(saved_primary_.pen.link);
    visit(saved_alt_.pen.link);
  });
}

// Handles the shell marks A to D. The semantic_ value set here stays in force until the next mark.
void State::osc_prompt(std::string_view rest) {
  const std::string_view kind = take_field(rest);
  if (kind.size() != 1) return;
  Row& r = screen_.active().row(cy_);
  switch (kind[0]) {
    case 'A':
      semantic_ = semantic_bits(Semantic::prompt);
      r.flags |= kRowPrompt | kRowDirty;
      if (sink_) sink_->prompt(PromptMark::prompt_start, {}, std::nullopt);
      break;
    case 'B':
      semantic_ = semantic_bits(Semantic::input);
      if (sink_) sink_->prompt(PromptMark::input_start, {}, std::nullopt);
      break;
    case 'C': {
      semantic_ = semantic_bits(Semantic::output);
      std::string command;
      while (!rest.empty()) {
        const std::string_view opt = take_field(rest);
        // 12 and 8 are the lengths of the two prefixes. The first form is percent-encoded, the
        // second is taken as it stands.
        if (opt.starts_with("cmdline_url=")) command = percent_decode(opt.substr(12));
        else if (opt.starts_with("cmdline=")) command = std::string(opt.substr(8));
      }
      // Cleaned after decoding, since "%1B" turns into a control character only then.
      if (sink_) sink_->prompt(PromptMark::output_start, sanitize_utf8(command, kCommandLimit), std::nullopt);
      break;
    }
    case 'D': {
      semantic_ = semantic_bits(Semantic::output);
      std::optional<int32_t> code;
      if (!rest.empty()) {
        // "D;1" reports exit code 1. A missing or unreadable code stays nullopt, so the sink can
        // tell it from 0.
        if (auto v = to_int(take_field(rest))) code = *v;
      }
      if (sink_) sink_->prompt(PromptMark::command_end, {}, code);
      break;
    }
    default: break;
  }
}

// "c;aGk=" writes "hi" to target "c". Data that is not valid base64 leaves the clipboard as it is.
void State::osc_clipboard(std::string_view rest) {
  const size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view targets = rest.substr(0, semi);
  const std::string_view data = rest.substr(semi + 1);
  if (data == "?") return;  // reading the clipboard is never allowed
  if (targets.empty()) targets = "s0";
  auto decoded = base64_decode(data);
  if (!decoded) return;
  if (sink_) sink_->clipboard_write(targets, *decoded);
}

// OSC 7501 ; key=value ; ... with keys state, kind, progress, id, app, title,
// message; "OSC 7501 ; ?" asks for the last status.
void State::osc_program_status(std::string_view rest) {
  if (rest == "?") {
    reply(fmt::format("\x1b]7501;state={};kind={};progress={}\x1b\\", program_state_, program_kind_,
                      int(program_progress_)));
    return;
  }
  static constexpr std::string_view kStates[] = {"idle", "working", "done", "blocked", "error", "clear"};
  static constexpr std::string_view kKinds[] = {"none", "permission", "question", "auth"};
  ProgramStatus st;
  std::string id, app, title, message;
  bool ok = true;
  while (!rest.empty()) {
    const std::string_view kv = take_field(rest);
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
    // Accepts a name or its index, so "done" and "2" both give state 2. Anything else refuses the
    // whole report.
    auto pick = [&](std::span<const std::string_view> names, uint8_t& out) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == v) { out = uint8_t(i); return; }
      if (auto n = to_int(v); n && *n >= 0 && size_t(*n) < names.size()) out = uint8_t(*n);
      else ok = false;
    };
    if (k == "state") pick(kStates, st.state);
    else if (k == "kind") pick(kKinds, st.kind);
    else if (k == "progress") {
      // A bad progress value is ignored and does not refuse the report.
      if (auto n = to_int(v); n && *n >= -1 && *n <= 100) st.progress = int8_t(*n);
    } else if (k == "id") id = sanitize_utf8(percent_decode(v), 256);
    else if (k == "app") app = sanitize_utf8(percent_decode(v), 256);
    else if (k == "title") title = sanitize_utf8(percent_decode(v), kTitleLimit);
    else if (k == "message") message = sanitize_utf8(percent_decode(v), 4096);
  }
  if (!ok) return;
  program_state_ = st.state;
  program_kind_ = st.kind;
  program_progress_ = st.progress;
  st.id = id;
  st.app = app;
  st.title = title;
  st.message = message;
  if (sink_) sink_->program_status(st);
}

void State::dcs_dispatch(const Sequence& h, std::string_view data) {
  if (h.marker == 0 && h.inter[0] == '+' && h.final == 'q') {
    // XTGETTCAP: answer the few capabilities programs ask for.
    std::string_view rest = data;
    while (!rest.empty()) {
      // Names arrive in hex: "544E" is "TN". The answer repeats the name as it was sent, and each
      // name gets an answer of its own.
      const std::string_view hexname = take_field(rest);
      const auto name = hex_decode(hexname);
      std::optional<std::string> value;
      if (name) {
        if (*name == "TN" || *name == "name") value = "xterm-256color";
        else if (*name == "Co" || *name == "colors") value = "256";
        else if (*name == "RGB") value = "8";
      }
      if (value) reply(fmt::format("\x1bP1+r{}={}\x1b\\", hexname, hex_encode(*value)));
      else reply(fmt::format("\x1bP0+r{}\x1b\\", hexname));
    }
    return;
  }
  if (h.marker == 0 && h.inter[0] == '$' && h.final == 'q') {
    // DECRQSS
    if (data == "m") {
      // Builds the SGR parameters that would restore the pen. The leading 0 resets all, so default
      // colours and unset attributes need no entry: bold with palette colour 1 as foreground gives
      // "0;1;38;5;1".
      std::string sgr = "0";
      const Pen& p = pen_;
      if (p.attrs & kBold) sgr += ";1";
      if (p.attrs & kFaint) sgr += ";2";
      if (p.attrs & kItalic) sgr += ";3";
      // A single underline is the plain 4; the other styles need the form with a subparameter,
      // "4:n".
      if (underline_of(p.attrs) == Underline::single) sgr += ";4";
      else if (underline_of(p.attrs) != Underline::none) sgr += fmt::format(";4:{}", int(underline_of(p.attrs)));
      if (p.attrs & kBlink) sgr += ";5";
      if (p.attrs & kInverse) sgr += ";7";
      if (p.attrs & kInvisible) sgr += ";8";
      if (p.attrs & kStrike) sgr += ";9";
      if (p.attrs & kOverline) sgr += ";53";
      auto col = [&](Color c, int base) {
        if (is_palette(c)) sgr += fmt::format(";{};5;{}", base, palette_index(c));
        else if (is_rgb(c)) sgr += fmt::format(";{};2;{};{};{}", base, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      };
      col(p.fg, 38);
      col(p.bg, 48);
      col(p.ul, 58);
      reply(fmt::format("\x1bP1$r{}m\x1b\\", sgr));
    } else if (data == "r") {
      // Margins are zero-based here and one-based in the answer: rows 0 to 23 are reported as
      // "1;24r".
      reply(fmt::format("\x1bP1$r{};{}r\x1b\\", top_ + 1, bottom_ + 1));
    } else if (data == " q") {
      // Odd numbers blink and the next even one is steady, so a steady underline is 3 + 1 = 4.
      int v = cursor_style_ == CursorStyle::block ? 1 : cursor_style_ == CursorStyle::underline ? 3 : 5;
      if (!cursor_blink_) ++v;
      reply(fmt::format("\x1bP1$r{} q\x1b\\", v));
    } else {
      reply("\x1bP0$r\x1b\\");
    }
  }
}

// Runs a graphics command at the cursor, then moves the cursor, which Graphics does not do itself.
void State::apc_dispatch(std::string_view data) {
  std::string answer;
  if (const auto covered = graphics_.apc(data, cx_, cy_, answer)) {
    // The cursor ends after the image, on its last row.
    for (int i = 1; i < covered->rows; ++i) index();
    move_to(cx_ + covered->cols, cy_);
  }
  if (!answer.empty()) reply(answer);
}

}  // namespace korvane::term::vt
