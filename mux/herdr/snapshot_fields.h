#pragma once
// The members of a snapshot's entries (workspaces, tabs, panes, agents) as
// both snapshot readers hand them over, and the one set of rules that makes
// entries of them. Internal to mux/herdr.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "mux/herdr/protocol.h"

namespace korvane::mux::herdr::protocol::fields {

inline constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();

// One member's value as far as the rules look at it.
struct Field {
  enum class Kind : std::uint8_t { absent, text, whole, negative, fraction, boolean, other };
  Kind kind = Kind::absent;
  std::string text;        // text
  std::uint64_t whole = 0;  // whole: a number without fraction or exponent, 0 and up
  bool flag = false;        // boolean
};

// The member names the rules read; any other member is not kept.
enum class Name : std::uint8_t {
  workspace_id, label, number, focused, active_tab_id, tab_id, pane_id, terminal_id, agent_status, agent,
  title, terminal_title_stripped, terminal_title, foreground_cwd, cwd, name, display_agent, zoomed, width, height,
  count_
};
std::optional<Name> name_of(std::string_view key) noexcept;

// An entry's members by name; a member given twice holds its last value.
struct Fields {
  std::array<Field, static_cast<std::size_t>(Name::count_)> by_name{};
  Field& operator[](Name n) { return by_name[static_cast<std::size_t>(n)]; }
  const Field& operator[](Name n) const { return by_name[static_cast<std::size_t>(n)]; }
};

// Most texts are short printable ASCII: those need no cleaning pass.
std::string cleaned(const std::string& s, std::size_t max_chars);

std::optional<SnapWorkspace> workspace_from(const Fields& f);
std::optional<SnapTab> tab_from(const Fields& f);
std::optional<SnapPane> pane_from(const Fields& f);
std::optional<SnapAgent> agent_from(const Fields& f);
// A non-negative whole number not above `max`.
std::optional<std::uint64_t> count(const Field& f, std::uint64_t max);
// An identifier member, or nothing when it breaks the rule.
std::optional<std::string> identifier(const Field& f);

}  // namespace korvane::mux::herdr::protocol::fields
