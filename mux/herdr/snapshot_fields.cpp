/*
 * Builds the typed entries of a snapshot from Fields, a table with one slot per known JSON key.
 * The caller finds each slot with name_of and fills it; workspace_from, tab_from, pane_from and
 * agent_from then read the slots by name, testing the kind before the value. An entry that lacks a
 * required field gives nothing as a whole, while optional fields are just left empty. Nothing is
 * kept between calls.
 */
#include "mux/herdr/snapshot_fields.h"

#include <initializer_list>

#include "mux/text.h"

namespace korvane::mux::herdr::protocol::fields {
namespace {

// The order must be that of the enum Name, as name_of casts the position found here to a Name.
// Swapping two entries would still compile but put values into the wrong slots.
constexpr std::array<std::string_view, static_cast<std::size_t>(Name::count_)> kNames{
    "workspace_id", "label", "number", "focused", "active_tab_id", "tab_id", "pane_id", "terminal_id",
    "agent_status", "agent", "title", "terminal_title_stripped", "terminal_title", "foreground_cwd", "cwd", "name",
    "display_agent", "zoomed", "width", "height"};

std::optional<std::string> optional_text(const Field& f, std::size_t max_chars) {
  if (f.kind != Field::Kind::text) return std::nullopt;
  auto text = cleaned(f.text, max_chars);
  if (text.empty()) return std::nullopt;
  return text;
}

// The first present of several optional texts.
std::optional<std::string> first_text(const Fields& f, std::initializer_list<Name> names, std::size_t max_chars) {
  for (auto n : names)
    if (auto t = optional_text(f[n], max_chars)) return t;
  return std::nullopt;
}

std::optional<bool> flag(const Field& f) {
  if (f.kind != Field::Kind::boolean) return std::nullopt;
  return f.flag;
}

std::optional<AgentState> status(const Field& f) {
  if (f.kind != Field::Kind::text) return std::nullopt;
  return agent_state_from_word(f.text);
}

}  // namespace

std::optional<Name> name_of(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == key) return static_cast<Name>(i);
  return std::nullopt;
}

// Shortcut for the common case: a text of no more than max_chars bytes cannot have more characters
// than that, and if all of it is printable ASCII it is returned unchanged. With a limit of 32, a
// 10-byte text holding a tab or an accented letter goes to clean_text, as does a plain one of 40
// bytes.
std::string cleaned(const std::string& s, std::size_t max_chars) {
  if (s.size() <= max_chars) {
    bool plain = true;
    for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7F;
    if (plain) return s;
  }
  return clean_text(s, max_chars);
}

// The kind test matters because a negative number is stored with whole at 0; without it -5 would
// be read as 0.
std::optional<std::uint64_t> count(const Field& f, std::uint64_t max) {
  if (f.kind == Field::Kind::whole && f.whole <= max) return f.whole;
  return std::nullopt;
}

// An identifier is refused rather than cleaned or cut, since an altered one would no longer match
// the entries that refer to it.
std::optional<std::string> identifier(const Field& f) {
  if (f.kind != Field::Kind::text || !identifier_ok(f.text)) return std::nullopt;
  return f.text;
}

// The label is tested by kind, not through optional_text, so an empty label is accepted while a
// missing one rejects the workspace. The same holds for tabs.
std::optional<SnapWorkspace> workspace_from(const Fields& f) {
  auto id = identifier(f[Name::workspace_id]);
  const Field& label = f[Name::label];
  auto number = count(f[Name::number], kU32);
  auto focused = flag(f[Name::focused]);
  auto active = identifier(f[Name::active_tab_id]);
  if (!id || label.kind != Field::Kind::text || !number || !focused || !active) return std::nullopt;
  SnapWorkspace w;
  w.workspace_id = std::move(*id);
  w.label = cleaned(label.text, 256);
  w.number = static_cast<std::uint32_t>(*number);
  w.focused = *focused;
  w.active_tab_id = std::move(*active);
  return w;
}

std::optional<SnapTab> tab_from(const Fields& f) {
  auto id = identifier(f[Name::tab_id]);
  auto ws = identifier(f[Name::workspace_id]);
  const Field& label = f[Name::label];
  auto number = count(f[Name::number], kU32);
  auto focused = flag(f[Name::focused]);
  if (!id || !ws || label.kind != Field::Kind::text || !number || !focused) return std::nullopt;
  SnapTab t;
  t.tab_id = std::move(*id);
  t.workspace_id = std::move(*ws);
  t.label = cleaned(label.text, 256);
  t.number = static_cast<std::uint32_t>(*number);
  t.focused = *focused;
  return t;
}

std::optional<SnapPane> pane_from(const Fields& f) {
  auto id = identifier(f[Name::pane_id]);
  auto term = identifier(f[Name::terminal_id]);
  auto ws = identifier(f[Name::workspace_id]);
  auto tab = identifier(f[Name::tab_id]);
  auto focused = flag(f[Name::focused]);
  auto state = status(f[Name::agent_status]);
  if (!id || !term || !ws || !tab || !focused || !state) return std::nullopt;
  SnapPane p;
  p.pane_id = std::move(*id);
  p.terminal_id = std::move(*term);
  p.workspace_id = std::move(*ws);
  p.tab_id = std::move(*tab);
  p.focused = *focused;
  p.state = *state;
  p.agent = optional_text(f[Name::agent], 32);
  // Tried in this order, so a pane's own title beats the terminal's, and its label is the last
  // resort.
  p.title = first_text(f, {Name::title, Name::terminal_title_stripped, Name::terminal_title, Name::label}, 256);
  p.cwd = first_text(f, {Name::foreground_cwd, Name::cwd}, 4096);
  return p;
}

// The agent text is required here, while pane_from accepts a pane without one.
std::optional<SnapAgent> agent_from(const Fields& f) {
  auto agent = optional_text(f[Name::agent], 32);
  auto pane = identifier(f[Name::pane_id]);
  auto ws = identifier(f[Name::workspace_id]);
  auto state = status(f[Name::agent_status]);
  if (!agent || !pane || !ws || !state) return std::nullopt;
  SnapAgent a;
  a.agent = std::move(*agent);
  a.pane_id = std::move(*pane);
  a.workspace_id = std::move(*ws);
  a.state = *state;
  auto name = first_text(f, {Name::name, Name::display_agent, Name::title}, 128);
  // The fallback reads a.agent because the local agent was moved from above, so that assignment
  // has to come first.
  a.name = name ? std::move(*name) : a.agent;
  a.title = optional_text(f[Name::title], 200);
  return a;
}

}  // namespace korvane::mux::herdr::protocol::fields
