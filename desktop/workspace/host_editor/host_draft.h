#pragma once
// The host editor's draft: every field the user edits, comparable as a whole
// with the saved host, and the host record it makes (or the field to mark).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::host_editor {

enum class Forward : std::uint8_t { unset, off, on };

// Everything the user edits, comparable as a whole.
struct Draft {
  std::string name, address, user, port, key_file;
  AuthChoice auth;
  std::optional<vault::records::KeySelection> keys;
  Forward forward = Forward::unset;
  RouteChoice route;
  std::optional<RecordId> group;
  TagState tags;
  std::optional<vault::records::SessionAttach> start_mode;  // none: inherit
  bool operator==(const Draft&) const = default;
};
Draft draft_from(const std::optional<vault::records::Host>& saved);
// The editor holds edits that are not saved.
bool has_changes(const Draft& d, const std::optional<vault::records::Host>& saved);

enum class FieldError : std::uint8_t { none, address, user, port };
struct Built {
  vault::records::Host host;
  std::vector<std::string> tag_names;
};
// The host record of the draft; the error names the field to mark.
Expected<Built, FieldError> build_host(const Draft& d, const std::optional<vault::records::Host>& saved,
                                       const char* home = nullptr);

}  // namespace korvane::desktop::workspace::host_editor
