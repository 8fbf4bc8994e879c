/*
 * Sorts the process arguments into a CommandLine in one pass and never fails: an unknown option is
 * recorded and left to the caller. The first "--" divides the list, with options read only before
 * it and the link only from the element right after it. The window toolkit's own options are
 * recognised so that they are not reported as unknown and their values are not mistaken for
 * options.
 */
#include "desktop/entry/command_line.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane::desktop::entry {

bool valid_link(std::string_view link) {
  if (link.empty() || link.size() > 2048) return false;
  return std::all_of(link.begin(), link.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
}

namespace {

// The toolkit's own options (the window system's), left for it to read; those
// of the first list take the next argument as their value.
constexpr std::string_view kToolkitWithValue[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qmljsdebugger", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle", "-display", "-geometry", "-session", "-style", "-stylesheet", "-name", "-title"};
constexpr std::string_view kToolkitFlags[] = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};

bool toolkit_option(std::string_view a, bool& takes_value) {
  // Either spelling, "-platform" or "--platform", and the "=value" form.
  if (a.starts_with("--")) a.remove_prefix(1);
  // "-style=x" gives the name "-style" and carries its value, so takes_value is false; a bare
  // "-style" has no "=", and the next argument is its value.
  const auto eq = a.find('=');
  const auto name = a.substr(0, eq);
  for (auto o : kToolkitWithValue)
    if (name == o) {
      takes_value = eq == std::string_view::npos;
      return true;
    }
  takes_value = false;
  return eq == std::string_view::npos && std::find(std::begin(kToolkitFlags), std::end(kToolkitFlags), a) != std::end(kToolkitFlags);
}

}  // namespace

std::string_view usage_text() {
  return "Usage: korvane-desktop [OPTION...] [-- LINK]\n"
         "Korvane, an SSH client for the desktop.\n"
         "\n"
         "  --local             open a local terminal (in the window already running, if any)\n"
         "  --de                show the window in German\n"
         "  --license-notices   print the open-source notices and exit\n"
         "  -h, --help          print these options and exit\n"
         "  -- LINK             open a korvane:// link (in the window already running, if any)\n";
}

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine cl;
  auto dashdash = std::find(args.begin(), args.end(), std::string_view("--"));
  std::span<const std::string> before(args.begin(), dashdash);
  bool value_next = false;
  for (const auto& a : before) {
    // Without this skip, the "--local" in "-title --local" would request a terminal.
    if (std::exchange(value_next, false)) continue;  // a toolkit option's value
    if (a == "--license-notices") cl.license_notices = true;
    else if (a == "--local") cl.local_requested = true;
    else if (a == "--de") {
      cl.german = true;
      cl.restart_args.push_back(a);
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a.size() > 1 && a.starts_with('-') && !toolkit_option(a, value_next) && !cl.unknown) {
      // toolkit_option is asked before cl.unknown is tested, so values are still skipped once an
      // unknown option was found; only the first one is kept.
      cl.unknown = a;
    }
  }
  // A trailing "--" or a link that fails valid_link leaves the link unset without an error.
  if (dashdash != args.end() && dashdash + 1 != args.end() && valid_link(*(dashdash + 1))) {
    cl.link = *(dashdash + 1);
  }
  return cl;
}

}  // namespace korvane::desktop::entry
