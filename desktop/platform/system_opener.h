#pragma once
// The system's opener (xdg-open) handed a file or an address: it passes it on
// to the program the desktop picks and ends, and its exit code tells whether
// it found one. A failure is reported, not only logged.
#include <functional>
#include <optional>
#include <string>

namespace korvane::desktop::platform {

// `failed` runs on the UI thread with the opener's name and its exit code
// (none: it could not be started; -1: it crashed).
using OpenerFailed = std::function<void(const std::string& program, std::optional<int> code)>;
void run_system_opener(const std::string& target, OpenerFailed failed);

}  // namespace korvane::desktop::platform
