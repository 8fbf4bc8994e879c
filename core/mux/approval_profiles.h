#pragma once
// The approval profiles: per agent program, how its waiting dialogs are
// recognised in the pane's text and which keys answer them. Built once from
// the text compiled into the program and shared read-only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mux/records.h"

namespace re2 {
class RE2;
}

namespace korvane::core::multiplexer::approval {

struct Key {
  enum class Kind : std::uint8_t { enter, esc, character };
  Kind kind = Kind::enter;
  char value = 0;  // for a character: '!' to '~'
  bool operator==(const Key&) const = default;
};
// "enter", "esc" or the character itself.
std::string key_name(const Key& k);

struct KeySequence {
  std::vector<Key> keys;  // never empty
  bool then_reply = false;
};

enum class Verified : std::uint8_t { doc, source, unverified };

using Pattern = std::shared_ptr<const re2::RE2>;

struct RequestRule {
  std::string id;
  mux::RequestKind kind = mux::RequestKind::unclassified;
  bool enabled = true;
  std::vector<Pattern> require, forbid;
  Pattern selected, summary;  // optional
  std::uint64_t block_from = 0, block_above = 0;
  std::optional<KeySequence> approve, deny;
  Verified verified = Verified::unverified;
};

struct Profile {
  std::string id;
  mux::AgentKind kind = mux::AgentKind::other;
  bool enabled = false;
  std::vector<std::string> osc7501_app, herdr_agent, process_names;
  std::uint64_t scan_rows = 1;
  std::vector<RequestRule> requests;
};

class ProfileSet {
public:
  // The compiled set, or the text of the first rule the text breaks.
  static std::expected<ProfileSet, std::string> build(std::string_view toml);

  const std::vector<Profile>& profiles() const { return profiles_; }
  // The one enabled profile whose list for `source` holds `agent` (herdr_agent
  // for herdr_api, osc7501_app otherwise); none when two do.
  const Profile* find(std::string_view agent, mux::StatusSource source) const;
  // The kind of the first profile, enabled or not, that lists the name; other when none does.
  mux::AgentKind kind_of(std::string_view agent, mux::StatusSource source) const;

private:
  std::vector<Profile> profiles_;
};

std::string_view embedded_profiles_text() noexcept;
// The built-in set, built on first use; empty (and the fault logged) when it does not build.
const ProfileSet& profile_set();

// A pattern as the profiles compile it: multi-line, Unicode, at most 1 MiB
// of program, with \s and \S meaning Unicode white space (RE2's are ASCII).
Pattern compile_pattern(std::string_view pattern);

}  // namespace korvane::core::multiplexer::approval
