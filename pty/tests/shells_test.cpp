/*
 * Checks which shells are offered and what command results from choosing one, using real files in
 * a temporary directory. The fixture writes small executable and non-executable files, then packs
 * a shells file, an environment and an account shell into one ShellSources. Tests hand that value
 * to available_shells for the list, default first, and to shell_command for the arguments, working
 * directory and environment. Both take everything from the passed value, so a case sets SHELL or a
 * locale there instead of changing the test process.
 */
#include "pty/shells.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/testsupport.h"

namespace korvane::pty {
namespace {

class Shells : public ::testing::Test {
protected:
  std::string exe(const std::string& name) {
    auto p = (dir_.path() / name).string();
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string plain(const std::string& name) {
    auto p = (dir_.path() / name).string();
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), 0644);
    return p;
  }
  // Each call rewrites the same "shells" file, so a ShellSources made earlier in a test points at
  // the newest text. Binary mode keeps the \r\n and \xff bytes of the cases exactly as given.
  ShellSources sources(const std::string& shells_text, Environment env = {}, std::string account = "") {
    ShellSources s;
    s.shells_file = dir_.path() / "shells";
    std::ofstream(s.shells_file, std::ios::binary) << shells_text;
    s.env = std::move(env);
    s.account_shell = std::move(account);
    return s;
  }
  testsupport::TempDir dir_{"korvane-shells"};
};

TEST_F(Shells, DefaultFirstThenUsableUniqueEntries) {
  const auto bash = exe("bash");
  const auto fish = exe("fish");
  const auto data = plain("notexec");
  // Nine lines leave two shells. The repeats of bash and fish must collapse, while the comment,
  // the 0644 file, the relative path, the blank line and the path that does not exist must each
  // drop out, or the size check fails.
  const std::string text = "# comment\n" + bash + "\n" + bash + "\r\n  " + fish + "  \n" + data + "\n" + fish +
                           " # trailing\nrelative/sh\n\n/nonexistent/sh\n";
  auto list = available_shells(sources(text, {{"SHELL", bash}}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ShellEntry{bash, true}));
  EXPECT_EQ(list[1], (ShellEntry{fish, false}));
}

TEST_F(Shells, DefaultShellFallsBackToBinSh) {
  const auto bash = exe("bash");
  const auto data = plain("data");
  // The order under test is SHELL, then the account shell, then /bin/sh, and a candidate that is
  // empty, relative or not executable gives way to the next. With SHELL set to the 0644 file and
  // bash as the account shell, bash wins.
  struct Case {
    Environment env;
    std::string account;
    std::string want;
  } cases[] = {
      {{}, bash, bash},                    // account shell when SHELL is unset
      {{{"SHELL", "zsh"}}, "", "/bin/sh"}, // relative SHELL
      {{}, data, "/bin/sh"},               // account shell not executable
      {{{"SHELL", data}}, bash, bash},     // SHELL not executable: the account's
      {{{"SHELL", ""}}, "", "/bin/sh"},
  };
  for (const auto& c : cases) {
    auto list = available_shells(sources("", c.env, c.account));
    // An assertion rather than an expectation, because list[0] on an empty vector would be
    // undefined.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].path, c.want);
    EXPECT_TRUE(list[0].is_default);
  }
  // Unreadable or non-UTF-8 /etc/shells: only the default.
  EXPECT_EQ(available_shells(sources(std::string("\xff") + bash + "\n", {{"SHELL", bash}})).size(), 1u);
  // sources() creates its file in any case, so the path is pointed at a name nothing has written.
  auto missing = sources("", {{"SHELL", bash}});
  missing.shells_file = dir_.path() / "absent";
  EXPECT_EQ(available_shells(missing).size(), 1u);
}

TEST_F(Shells, CommandPicksOnlyListedShellsAndCheckedDirectories) {
  const auto bash = exe("bash");
  const auto dash = exe("dash");
  // The list this gives is bash from SHELL and dash from the file; every request below is judged
  // against these two.
  auto src = sources(dash + "\n", {{"SHELL", bash}, {"LANG", "en_US.UTF-8"}});

  auto login = shell_command({}, src);
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->login);
  EXPECT_TRUE(login->args.empty());
  EXPECT_EQ(login->env.at("SHELL"), bash);

  auto plain_dash = shell_command({.shell = dash, .login = false}, src);
  ASSERT_TRUE(plain_dash);
  EXPECT_EQ(plain_dash->args, std::vector<std::string>{dash});
  // Further arguments follow the path; a login shell takes none.
  auto with_args = shell_command({.shell = dash, .login = false, .args = {"-n", "x y"}}, src);
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->args, (std::vector<std::string>{dash, "-n", "x y"}));
  // The extra argument is dropped, not refused: the command still comes back, with empty args.
  auto login_args = shell_command({.login = true, .args = {"-n"}}, src);
  ASSERT_TRUE(login_args);
  EXPECT_TRUE(login_args->args.empty());

  // zsh is created executable just here, so being runnable is not enough: it would also have to be
  // in the file or be the default.
  EXPECT_FALSE(shell_command({.shell = exe("zsh")}, src)) << "a shell not in the list is refused";

  const auto file = plain("file");
  std::filesystem::create_directory(dir_.path() / "d");
  std::filesystem::create_directory_symlink(dir_.path() / "d", dir_.path() / "link");
  // The path exists but is a regular file, which is refused just like an absent one.
  EXPECT_FALSE(shell_command({.working_dir = file}, src));
  EXPECT_FALSE(shell_command({.working_dir = (dir_.path() / "absent").string()}, src));
  auto linked = shell_command({.working_dir = (dir_.path() / "link").string()}, src);
  ASSERT_TRUE(linked);
  // A link to a directory is accepted and stays as the caller spelled it; a resolved path would
  // end in "d" and fail here.
  EXPECT_EQ(linked->working_dir, (dir_.path() / "link").string());
}

TEST_F(Shells, EnvironmentRules) {
  const auto bash = exe("bash");
  // The bundle row shows the path rule: with APPDIR /tmp/b, the entries /tmp/b/usr/lib and /tmp/b
  // go, while /tmp/b2/lib stays because the match respects path components. The empty entry
  // between the two colons survives as the final colon of "/opt/lib:/tmp/b2/lib:". A list with
  // nothing left is removed, not set to an empty string.
  struct Case {
    const char* what;
    Environment env;
    std::map<std::string, std::string> request_env;
    // Compared as a subset, so variables a row does not name may be there too; those that must be
    // gone belong in absent.
    Environment want;            // must be present with these values
    std::vector<std::string> absent;
  } cases[] = {
      {"terminal variables", {}, {}, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"},
                                      {"TERM_PROGRAM", "Korvane"}, {"TERM_PROGRAM_VERSION", "1.0.0-beta.1"}}, {}},
      {"request env wins", {}, {{"TERM", "dumb"}}, {{"TERM", "dumb"}}, {}},
      {"empty LC_ALL skipped, UTF-8 LANG kept", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, {},
       {{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}}, {}},
      {"utf8 without dash", {{"LANG", "de_DE.utf8"}}, {}, {{"LANG", "de_DE.utf8"}}, {}},
      {"C.UTF-8 passes", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, {}, {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, {}},
      {"LC_ALL=C decides", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {},
       {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {"LC_ALL", "LC_CTYPE"}},
      {"no locale at all", {}, {}, {{"LANG", "C.UTF-8"}}, {"LC_ALL", "LC_CTYPE"}},
      {"latin-1", {{"LANG", "en_US.ISO-8859-1"}}, {}, {{"LANG", "C.UTF-8"}}, {}},
      {"bundle", {{"APPIMAGE", "/x.AppImage"}, {"APPDIR", "/tmp/b"}, {"ARGV0", "k"}, {"OWD", "/"},
                  {"LD_LIBRARY_PATH", "/tmp/b/usr/lib:/opt/lib:/tmp/b2/lib::/tmp/b"}}, {},
       {{"LD_LIBRARY_PATH", "/opt/lib:/tmp/b2/lib:"}}, {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}},
      {"bundle lib path emptied", {{"APPIMAGE", "1"}, {"APPDIR", "/tmp/b"}, {"LD_LIBRARY_PATH", "/tmp/b/usr/lib"}}, {},
       {}, {"LD_LIBRARY_PATH"}},
      {"APPDIR without APPIMAGE", {{"APPDIR", "/tmp/b"}, {"LD_LIBRARY_PATH", "/tmp/b/lib"}}, {},
       {{"APPDIR", "/tmp/b"}, {"LD_LIBRARY_PATH", "/tmp/b/lib"}}, {}},
      {"own variables dropped", {{"KORVANE_FRAME_TIMINGS", "1"}, {"KORVANEX", "kept"}}, {},
       {{"KORVANEX", "kept"}}, {"KORVANE_FRAME_TIMINGS"}},
      {"own variable set again by the request", {{"KORVANE_FRAME_TIMINGS", "1"}}, {{"KORVANE_FRAME_TIMINGS", "2"}},
       {{"KORVANE_FRAME_TIMINGS", "2"}}, {}},
  };
  for (const auto& c : cases) {
    Environment env = c.env;
    // Gives every row the same usable default shell, so that only the row's own variables decide
    // the outcome.
    env["SHELL"] = bash;
    auto cmd = shell_command({.env = c.request_env}, sources("", env));
    ASSERT_TRUE(cmd) << c.what;
    for (const auto& [k, v] : c.want) {
      // Checked first because at() throws on a missing key, which would hide the name of the row.
      ASSERT_TRUE(cmd->env.contains(k)) << c.what << ": " << k;
      EXPECT_EQ(cmd->env.at(k), v) << c.what << ": " << k;
    }
    for (const auto& k : c.absent) EXPECT_FALSE(cmd->env.contains(k)) << c.what << ": " << k;
  }
}

}  // namespace
}  // namespace korvane::pty
