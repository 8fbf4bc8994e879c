#include "desktop/entry/command_line.h"

#include <algorithm>

namespace korvane::desktop::entry {

bool valid_link(std::string_view link) {
  if (link.empty() || link.size() > 2048) return false;
  return std::all_of(link.begin(), link.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
}

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine cl;
  auto dashdash = std::find(args.begin(), args.end(), std::string_view("--"));
  std::span<const std::string> before(args.begin(), dashdash);
  for (const auto& a : before) {
    if (a == "--license-notices") cl.license_notices = true;
    else if (a == "--local") cl.local_requested = true;
    else if (a == "--de") {
      cl.german = true;
      cl.restart_args.push_back(a);
    }
  }
  if (dashdash != args.end() && dashdash + 1 != args.end() && valid_link(*(dashdash + 1))) {
    cl.link = *(dashdash + 1);
  }
  return cl;
}

}  // namespace korvane::desktop::entry
