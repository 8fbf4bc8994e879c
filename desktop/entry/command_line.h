#pragma once
// What the program takes from its arguments, before anything else runs.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::desktop::entry {

struct CommandLine {
  bool license_notices = false;
  bool local_requested = false;
  bool german = false;                    // "--de" was given
  std::optional<std::string> link;        // the one element after the first "--"
  std::vector<std::string> restart_args;  // every "--de" before "--", duplicates kept
  bool help = false;                      // "--help" or "-h"
  std::optional<std::string> unknown;     // the first option before "--" that is neither ours nor Qt's
};

// The options the program takes, as "--help" prints them.
std::string_view usage_text();

// `args` are the process arguments without the program name, compared as raw bytes.
CommandLine parse_command_line(std::span<const std::string> args);

// 1 to 2048 bytes, each in 0x21..0x7E (which also makes it valid UTF-8).
bool valid_link(std::string_view link);

}  // namespace korvane::desktop::entry
