#pragma once
// The program to run in place of this one once the window closes (set by the
// update flow; the last path stored wins).
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace korvane::desktop::shell {

void store_restart(std::filesystem::path program);
std::optional<std::filesystem::path> take_restart();

// Replaces the process with `program` and `args`; returns only on failure, with
// the message "<path>: <kind>" to print.
std::string exec_restart(const std::filesystem::path& program, std::span<const std::string> args);

// A short description of an errno value's kind ("entity not found", ...).
std::string error_kind(int err);

}  // namespace korvane::desktop::shell
