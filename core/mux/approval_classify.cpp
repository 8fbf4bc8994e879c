/*
 * Matches the last rows of a pane against a profile's rules and describes the one dialog that
 * fits. classify() first checks the facts beside the text; window_of() then repairs and cuts the
 * text, and later steps use byte offsets into that one string. rule_applies() tests each enabled
 * rule, last_match_row() finds the anchor row, and the block around it is hashed into the
 * fingerprint. Any doubt, such as two fitting rules or a required text missing below the anchor,
 * ends without a result.
 */
#include "core/mux/approval_classify.h"

#include <algorithm>

#include <re2/re2.h>

#include "common/bytes.h"
#include "common/crypto/hash.h"
#include "common/text.h"
#include "mux/text.h"

namespace korvane::core::multiplexer::approval {
namespace {

using mux::RequestAction;
using mux::RequestKind;

// Covers the no-break and the wide spaces too, but not the zero-width space U+200B.
bool unicode_space(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// Lets trim() strip the frame a dialog is drawn with: "│ Run ls? │" becomes "Run ls?".
bool box_or_bar(char32_t c) { return c == '|' || (c >= 0x2500 && c <= 0x257F); }

// The start offsets of the code points of `s` (valid UTF-8), and the points.
struct Decoded {
  std::vector<std::size_t> at;
  std::vector<char32_t> cp;
};
// If decoding stops early, `at` has one offset more than `cp` has points, so loops must run over
// `cp`.
Decoded decode(std::string_view s) {
  Decoded d;
  for (std::size_t pos = 0; pos < s.size();) {
    d.at.push_back(pos);
    auto c = text::decode_utf8(s, pos);
    if (!c) break;
    d.cp.push_back(*c);
  }
  return d;
}

// From the end, one code point at a time (the text is valid UTF-8).
std::string_view trim_end(std::string_view s, bool (*drop)(char32_t)) {
  while (!s.empty()) {
    // Steps back over continuation bytes to the lead byte. For "│" (E2 94 82) it moves back two
    // bytes, and all three are removed together.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto c = text::decode_utf8(s, pos);
    if (!c || !drop(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}
std::string_view trim(std::string_view s, bool (*drop)(char32_t)) {
  s = trim_end(s, drop);
  auto d = decode(s);
  // Stays at the end when every point is dropped, which gives an empty view.
  std::size_t begin = s.size();
  for (std::size_t i = 0; i < d.cp.size(); ++i)
    if (!drop(d.cp[i])) {
      begin = d.at[i];
      break;
    }
  return s.substr(begin);
}
bool space_box_or_bar(char32_t c) { return unicode_space(c) || box_or_bar(c); }

// The last rows of the pane, trailing blanks removed, and where each starts.
struct Window {
  std::string text;
  std::vector<std::size_t> starts;
  // The views point into `text`, so they must not outlive the Window or a change to it.
  std::vector<std::string_view> rows() const {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // Rows are joined by one newline, which the minus one leaves out; the last row ends with the
      // text.
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
      out.push_back(std::string_view(text).substr(starts[i], end - starts[i]));
    }
    return out;
  }
  // With starts {0, 4, 9}, offset 5 gives upper_bound index 2, less one is row 1. This relies on
  // starts beginning with 0.
  std::size_t row_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
};

// Valid text is taken as it is; only the rest is repaired. ASCII runs need no decoding.
std::string valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!text::decode_utf8(s, pos)) return text::to_valid_utf8(s);
  }
  return std::string(s);
}

Window window_of(std::string_view pane, std::uint64_t scan_rows) {
  const std::string valid = valid_utf8(pane);
  // Blank rows at the bottom go first, so scan_rows counts up from the last row with content.
  std::string_view all = trim_end(valid, unicode_space);
  std::vector<std::string_view> rows;
  for (std::size_t pos = 0;;) {
    const auto nl = all.find('\n', pos);
    rows.push_back(all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // With 60 rows and scan_rows 40 the window begins at row 20; a shorter pane is taken whole.
  const std::size_t first = rows.size() > scan_rows ? rows.size() - scan_rows : 0;
  Window w;
  for (std::size_t i = first; i < rows.size(); ++i) {
    if (i > first) w.text += '\n';
    w.starts.push_back(w.text.size());
    // Trimming each row keeps padding to the pane's width out of the patterns and the fingerprint.
    w.text += trim_end(rows[i], unicode_space);
  }
  return w;
}

// The first match starting at or after `from`; its offset.
std::optional<std::size_t> first_match(const RE2& re, const std::string& text, std::size_t from,
                                       re2::StringPiece* groups = nullptr, int ngroups = 0) {
  re2::StringPiece whole[1];
  re2::StringPiece* out = groups ? groups : whole;
  const int n = groups ? ngroups : 1;
  if (from > text.size() || !re.Match(text, from, text.size(), RE2::UNANCHORED, out, n)) return std::nullopt;
  // Counted from the start of `text`, not from `from`, so it can go straight to row_of().
  return static_cast<std::size_t>(out[0].data() - text.data());
}

bool matches_anywhere(const RE2& re, const std::string& text) {
  return re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// The bottom-most row on which a match starts: a dialog printed above the
// agent's own (by a program in the pane) does not anchor it.
std::optional<std::size_t> last_match_row(const RE2& re, const Window& w, std::size_t first) {
  std::optional<std::size_t> last;
  for (std::optional<std::size_t> at = first; at;) {
    last = w.row_of(*at);
    if (*last + 1 >= w.starts.size()) break;
    at = first_match(re, w.text, w.starts[*last + 1]);
  }
  return last;
}

// Where each required pattern first matches; none when the rule does not apply.
std::optional<std::vector<std::size_t>> rule_applies(const RequestRule& r, const std::string& text) {
  // Runs parallel to r.require, which lets classify() use one index for both.
  std::vector<std::size_t> first;
  for (const auto& p : r.require) {
    auto at = first_match(*p, text, 0);
    if (!at) return std::nullopt;
    first.push_back(*at);
  }
  // Forbidden patterns count anywhere in the window, not just near the dialog.
  for (const auto& p : r.forbid)
    if (matches_anywhere(*p, text)) return std::nullopt;
  return first;
}

// High half first, so 0x4f becomes "4f" and 32 bytes give 64 digits.
std::string hex(const std::array<std::uint8_t, 32>& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::optional<Classification> classify(const ProfileSet& set, const ClassifyInput& in) {
  if (!in.waiting) return std::nullopt;
  const Profile* profile = set.find(in.agent, in.source);
  if (!profile) return std::nullopt;
  // Only herdr knows which agent runs in a pane; anywhere else the pane's
  // foreground process must be the agent's.
  if (in.source != mux::StatusSource::herdr_api) {
    // An unknown process is treated like a wrong one.
    if (!in.process) return std::nullopt;
    if (std::find(profile->process_names.begin(), profile->process_names.end(), *in.process) ==
        profile->process_names.end())
      return std::nullopt;
  }
  const Window w = window_of(in.text, profile->scan_rows);

  const RequestRule* rule = nullptr;
  std::vector<std::size_t> firsts;
  // The loop does not stop at the first fitting rule, since a second one makes the screen
  // ambiguous.
  for (const auto& r : profile->requests) {
    if (!r.enabled) continue;
    auto applies = rule_applies(r, w.text);
    if (!applies) continue;
    if (rule) return std::nullopt;  // two rules fit this screen
    rule = &r;
    firsts = std::move(*applies);
  }
  if (!rule) return std::nullopt;
  // Checked after the choice, so the expected kind can reject the rule but never settle between
  // two.
  if (in.expected_kind && *in.expected_kind != rule->kind) return std::nullopt;

  // block_from indexes require, and with it firsts; its pattern marks the row the block is
  // measured from.
  auto anchor = last_match_row(*rule->require[rule->block_from], w, firsts[rule->block_from]);
  if (!anchor) return std::nullopt;
  // Every required text must stand in the block, at or below the anchor.
  std::size_t end = *anchor;
  for (std::size_t i = 0; i < rule->require.size(); ++i) {
    // A first match at or below the anchor is reused, otherwise the search starts again there.
    // With the anchor on row 8, a text first seen on row 3 must occur again, and if that is on row
    // 10 the block reaches down to 10.
    auto at = firsts[i] >= w.starts[*anchor] ? std::optional<std::size_t>(firsts[i])
                                             : first_match(*rule->require[i], w.text, w.starts[*anchor]);
    if (!at) return std::nullopt;
    end = std::max(end, w.row_of(*at));
  }
  // Stops at the top instead of wrapping below zero: anchor 8 with block_above 2 starts at row 6,
  // anchor 1 with block_above 2 at row 0.
  const std::size_t start = rule->block_above >= *anchor ? 0 : *anchor - rule->block_above;
  const auto rows = w.rows();
  // Only these rows are hashed, so output changing elsewhere in the pane leaves the fingerprint
  // alone.
  std::string block;
  for (std::size_t r = start; r <= end; ++r) {
    if (r > start) block += '\n';
    block += rows[r];
  }

  Classification c;
  c.profile_id = profile->id;
  c.request_id = rule->id;
  c.kind = rule->kind;
  c.fingerprint = hex(crypto::sha256(as_bytes(block)));
  // Copied whatever the checks below decide, so a key sequence here does not mean its action is
  // offered.
  c.approve = rule->approve;
  c.deny = rule->deny;

  std::string summary;
  if (rule->summary) {
    // One more than the capturing groups, because group 0 is the whole match.
    const int n = rule->summary->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
    if (first_match(*rule->summary, w.text, w.starts[start], groups.data(), n)) {
      // at() throws if the pattern has no group named "summary", so a summary pattern must have
      // one.
      const int g = rule->summary->NamedCapturingGroups().at("summary");
      summary = std::string(groups[static_cast<std::size_t>(g)].data(), groups[static_cast<std::size_t>(g)].size());
    }
  } else {
    // Unlike `start`, a block_above of 0 puts no limit on the search upwards: it may go to the top
    // of the window.
    const std::size_t lowest =
        rule->block_above != 0 && rule->block_above <= *anchor ? *anchor - rule->block_above : 0;
    // Compares before it decrements, so the first row tried is the one above the anchor and row 0
    // is still reached without wrapping.
    for (std::size_t r = *anchor; r-- > lowest;) {
      auto t = trim(rows[r], space_box_or_bar);
      if (!t.empty()) {
        summary = std::string(t);
        break;
      }
    }
    // Nothing readable above the anchor, so the row right below it serves, if there is one.
    if (summary.empty() && *anchor + 1 < rows.size()) summary = std::string(trim(rows[*anchor + 1], unicode_space));
  }
  c.summary = mux::clean_text(summary, 500);

  // A plain shell's report is the shell's own claim: never keys for it.
  const bool claimed = in.source == mux::StatusSource::osc7501;
  switch (rule->kind) {
    case RequestKind::permission: {
      // A rule without a `selected` pattern counts as marked. With one, it must match at or below
      // the block's start, or only open is offered.
      const bool marked = !rule->selected || first_match(*rule->selected, w.text, w.starts[start]).has_value();
      if (marked && !claimed) {
        if (rule->approve) c.actions.push_back(RequestAction::approve);
        if (rule->deny) c.actions.push_back(RequestAction::deny);
        // Replying is tied to denying here: it needs a deny sequence that has then_reply set.
        if (rule->deny && rule->deny->then_reply) c.actions.push_back(RequestAction::reply);
      }
      c.actions.push_back(RequestAction::open);
      break;
    }
    case RequestKind::question:
      c.actions = {RequestAction::reply, RequestAction::open};
      break;
    // Kinds without a case of their own can only be opened.
    default:
      c.actions = {RequestAction::open};
  }
  return c;
}

}  // namespace korvane::core::multiplexer::approval
