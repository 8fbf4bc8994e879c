#pragma once
// What runs in a local shell tab: which shell, in which form, where, and with
// which environment. Reads /etc/shells and the file system; runs on the
// blocking pool.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::pty {

struct ShellEntry {
  std::string path;  // absolute
  bool is_default = false;
  bool operator==(const ShellEntry&) const = default;
};

struct ShellRequest {
  std::optional<std::string> shell;  // none: the default shell
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;  // set for this shell only, wins over everything
  bool login = true;
  // Passed on after the path when not a login shell (a test's --norc).
  std::vector<std::string> args;
};

using Environment = std::map<std::string, std::string>;

struct ShellCommand {
  // Login form: no arguments; the shell named by SHELL starts with argv0 "-<name>".
  // Plain form: the first argument is the shell's path, also argv0; any others
  // are passed on to it.
  bool login = true;
  std::vector<std::string> args;
  Environment env;
  std::optional<std::string> working_dir;
};

// Where the facts come from, so tests can stand in for the machine.
struct ShellSources {
  Environment env;                  // the program's own environment
  std::filesystem::path shells_file = "/etc/shells";
  std::string account_shell;        // the passwd entry's shell
};
ShellSources process_sources();

// The default shell first, then the usable entries of /etc/shells, unique.
std::vector<ShellEntry> available_shells(const ShellSources& src);

// None: refused (a shell not in the list, or a working directory that is not a directory).
std::optional<ShellCommand> shell_command(ShellRequest request, const ShellSources& src);

// The shell a login-form command starts: SHELL when executable, else the
// account's shell when executable, else /bin/sh.
std::string resolve_login_shell(const Environment& env, const std::string& account_shell);

// A regular file (links followed) with an execute bit.
bool is_executable_file(const std::string& path);

}  // namespace korvane::pty
