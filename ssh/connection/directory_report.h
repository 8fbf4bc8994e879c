#pragma once
// The working directory a remote shell reports (OSC 7): a "file://host/path"
// URL or a bare path, turned into the path a later shell can start in.
#include <optional>
#include <string>
#include <string_view>

namespace korvane::ssh {

// The absolute path of a directory report, percent escapes decoded; none for
// a report that is not a plain absolute path of at most 4096 bytes without
// control bytes (a URL with a query or fragment, a host that is not a name or
// a bracketed IPv6 address, a broken escape).
std::optional<std::string> parse_file_url_path(std::string_view text);

}  // namespace korvane::ssh
