/*
 * Keeps one program path for a later restart and can replace the running process by a program. A
 * new store overwrites the last path and taking empties the slot, so a stored path is handed out
 * at most once. exec_restart gets its path from the caller, not from the slot.
 */
#include "desktop/shell/restart_slot.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane::desktop::shell {
namespace {
std::mutex slot_mutex;
std::optional<std::filesystem::path> slot;
}  // namespace

void store_restart(std::filesystem::path program) {
  std::lock_guard lock(slot_mutex);
  slot = std::move(program);
}

std::optional<std::filesystem::path> take_restart() {
  std::lock_guard lock(slot_mutex);
  return std::exchange(slot, std::nullopt);
}

std::string error_kind(int err) {
  switch (err) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOEXEC: return "executable file format error";
    case ENOTDIR: return "not a directory";
    case ENOMEM: return "out of memory";
    case E2BIG: return "argument list too long";
    case ETXTBSY: return "executable file busy";
    case ELOOP: return "too many levels of symbolic links";
    default: return std::strerror(err);
  }
}

std::string exec_restart(const std::filesystem::path& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  std::string arg0 = program.string();
  argv.push_back(arg0.data());
  std::vector<std::string> copies(args.begin(), args.end());
  // execv wants writable pointers. The copies are all made before the first pointer is taken,
  // since a growing vector could move the strings.
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv fails, as it does not return on success.
  return program.string() + ": " + error_kind(errno);
}

}  // namespace korvane::desktop::shell
