/*
 * Builds the command for a local shell tab out of the process environment, the account's shell and
 * a file that lists shells. shell_command takes its shell only from available_shells, whose first
 * entry rests on resolve_login_shell, so a path outside that list is refused. The environment is
 * then edited in a fixed order: terminal variables, locale, bundle variables, the program's own
 * KORVANE_ names, and last the request's values, which therefore override the rest.
 */
#include "pty/shells.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/text.h"

extern char** environ;

namespace korvane::pty {
namespace {

constexpr const char* kBinSh = "/bin/sh";

std::optional<std::string> get(const Environment& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::string upper_without_dashes(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '-') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Whole path components: /tmp/b/usr/lib lies below /tmp/b, /tmp/b2/lib does not.
bool at_or_below(const std::string& path, const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (path == d) return true;
  return path.size() > d.size() && path.compare(0, d.size(), d) == 0 && (d == "/" || path[d.size()] == '/');
}

// LC_ALL outranks LC_CTYPE, which outranks LANG. With LC_ALL=C and LANG=en_US.UTF-8 the loop stops
// at LC_ALL, so both LC_ names go and LANG becomes C.UTF-8; "en_US.utf8" compares as "EN_US.UTF8"
// and leaves everything as it was.
void apply_locale(Environment& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto v = get(env, name);
    if (!v || v->empty() || !text::is_valid_utf8(*v)) continue;
    if (upper_without_dashes(*v).ends_with("UTF8")) return;
    break;  // only the first qualifying variable decides
  }
  env.erase("LC_ALL");
  env.erase("LC_CTYPE");
  env["LANG"] = "C.UTF-8";
}

void drop_bundle_variables(Environment& env) {
  if (!env.contains("APPIMAGE")) return;
  // Copied before the erase below, since the filter still needs the directory.
  const auto appdir = get(env, "APPDIR");
  for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) env.erase(name);
  if (!appdir) return;
  auto ld = get(env, "LD_LIBRARY_PATH");
  if (!ld) return;
  std::string kept;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const auto colon = ld->find(':', start);
    const std::string entry = ld->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // With APPDIR=/tmp/b, "/tmp/b/usr/lib:/opt/lib" becomes "/opt/lib". Empty entries stay,
    // because the dynamic linker reads them as the current directory.
    if (entry.empty() || !at_or_below(entry, *appdir)) {
      if (!first) kept.push_back(':');
      kept += entry;
      first = false;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // `first` rather than kept.empty() decides: a single empty entry that was kept also leaves
  // `kept` empty, yet the variable must stay.
  if (first)
    env.erase("LD_LIBRARY_PATH");
  else
    env["LD_LIBRARY_PATH"] = kept;
}

}  // namespace

bool is_executable_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

ShellSources process_sources() {
  ShellSources s;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first value when a name occurs twice.
    s.env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  // getpwuid's result lies in storage that a later call may overwrite, so the string is copied at
  // once.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell) s.account_shell = pw->pw_shell;
  return s;
}

std::string resolve_login_shell(const Environment& env, const std::string& account_shell) {
  if (auto shell = get(env, "SHELL"); shell && !shell->empty() && is_executable_file(*shell)) return *shell;
  if (!account_shell.empty() && is_executable_file(account_shell)) return account_shell;
  return kBinSh;
}

std::vector<ShellEntry> available_shells(const ShellSources& src) {
  std::string def = resolve_login_shell(src.env, src.account_shell);
  // SHELL may hold a relative path that happens to be executable from the current directory; the
  // list holds absolute paths, so /bin/sh takes its place.
  if (def.empty() || def.front() != '/' || !is_executable_file(def)) def = kBinSh;
  std::vector<ShellEntry> list{{def, true}};

  std::ifstream in(src.shells_file, std::ios::binary);
  if (!in) return list;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  if (!text::is_valid_utf8(all)) return list;
  std::size_t start = 0;
  // `<=` lets a file ending in a newline give one last empty line, where find returns npos and the
  // loop ends.
  while (start <= all.size()) {
    auto nl = all.find('\n', start);
    std::string_view line(all.data() + start, (nl == std::string::npos ? all.size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty() && line.front() == '/') {
      std::string path(line);
      bool seen = false;
      for (const auto& e : list) seen = seen || e.path == path;
      if (!seen && is_executable_file(path)) list.push_back({path, false});
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return list;
}

std::optional<ShellCommand> shell_command(ShellRequest request, const ShellSources& src) {
  const auto shells = available_shells(src);
  const ShellEntry* picked = nullptr;
  for (const auto& e : shells) {
    if (request.shell ? e.path == *request.shell : e.is_default) {
      picked = &e;
      break;
    }
  }
  if (!picked) return std::nullopt;

  ShellCommand cmd;
  cmd.env = src.env;
  cmd.login = request.login;
  if (request.login)
    cmd.env["SHELL"] = picked->path;
  else {
    cmd.args = {picked->path};
    cmd.args.insert(cmd.args.end(), request.args.begin(), request.args.end());
  }

  if (request.working_dir) {
    struct stat st{};
    if (::stat(request.working_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    cmd.working_dir = *request.working_dir;
  }

  cmd.env["TERM"] = "xterm-256color";
  cmd.env["COLORTERM"] = "truecolor";
  cmd.env["TERM_PROGRAM"] = "Korvane";
  cmd.env["TERM_PROGRAM_VERSION"] = "1.0.0-beta.1";
  apply_locale(cmd.env);
  drop_bundle_variables(cmd.env);
  // Walks src.env because erasing from the map being walked would invalidate the iterator. A
  // KORVANE_ name in the request is added afterwards and so survives.
  for (const auto& [name, value] : src.env)
    if (name.starts_with("KORVANE_")) cmd.env.erase(name);
  for (auto& [name, value] : request.env) cmd.env[name] = std::move(value);
  return cmd;
}

}  // namespace korvane::pty
