/*
 * Checks how the desktop program turns its arguments and environment into start settings: options
 * and link, language, folders, the instance socket and the session bus address. The code under
 * test reads variables through an Env function, which env_of builds from a map, so the variables
 * of the process running the tests play no part. Pure decisions are checked with tables, while
 * rules about owners, modes and links use real folders inside a temporary directory. The start
 * configuration test then joins language and folders into one result.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "desktop/entry/command_line.h"
#include "desktop/entry/environment.h"
#include "desktop/entry/session_bus.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::entry {
namespace {
namespace fs = std::filesystem;
using i18n::Language;

// Builds a variable lookup from a map. The map is moved into the closure, so the result stays
// usable after the call. A missing name gives nullopt while an empty value gives an empty string;
// several rows below depend on that difference.
Env env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Options count only before "--", and the link is only the first argument after it. A bare link
// without "--" is ignored, as is anything after the link. In the row with repeated --de, the two
// before the separator are kept for a restart, --local is noted but not passed on, and the --de
// behind the separator becomes the link.
TEST(CommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    bool notices, local, german;
    std::optional<std::string> link;
    std::vector<std::string> restart;
  };
  // These two sit on either side of the length limit: 2048 bytes are accepted as a link and 2049
  // are dropped. A space, a non-ASCII byte or an empty string drops the link too.
  const std::string long_link(2049, 'a');
  const std::string max_link(2048, 'a');
  const std::vector<Case> cases = {
      {{}, false, false, false, {}, {}},
      {{"--license-notices", "--de"}, true, false, true, {}, {"--de"}},
      {{"--", "--license-notices"}, false, false, false, "--license-notices", {}},
      {{"--", "korvane://open/abc", "more"}, false, false, false, "korvane://open/abc", {}},
      {{"korvane://open/abc"}, false, false, false, {}, {}},
      {{"--", long_link}, false, false, false, {}, {}},
      {{"--", max_link}, false, false, false, max_link, {}},
      {{"--", "a b"}, false, false, false, {}, {}},
      {{"--", "caf\xc3\xa9"}, false, false, false, {}, {}},
      {{"--", ""}, false, false, false, {}, {}},
      {{"--de", "--local", "-x", "--de", "--", "--de", "--local"}, false, true, true, "--de", {"--de", "--de"}},
      {{"--", "--", "x"}, false, false, false, "--", {}},
      {{"--DE", "--de=1"}, false, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto cl = parse_command_line(c.args);
    // An empty argument list has no front(), so the first row gets a fixed label.
    std::string what = c.args.empty() ? "(none)" : c.args.front().substr(0, 20);
    EXPECT_EQ(cl.license_notices, c.notices) << what;
    EXPECT_EQ(cl.local_requested, c.local) << what;
    EXPECT_EQ(cl.german, c.german) << what;
    EXPECT_EQ(cl.link, c.link) << what;
    EXPECT_EQ(cl.restart_args, c.restart) << what;
  }
}

// Only the first unknown option is reported: "-x" and "-y" give "-x". Help and an unknown option
// can be reported together, so the caller decides which one wins. Nothing after "--" is judged,
// and neither a bare link nor a lone "-" counts as an unknown option.
TEST(CommandLine, HelpAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    std::optional<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {{"--help"}, true, {}},
      {{"-h", "--bogus"}, true, "--bogus"},
      {{"-x", "-y"}, false, "-x"},
      // The toolkit's own options, with their value apart or after "=".
      {{"-platform", "xcb", "--style=Fusion", "-reverse", "--local"}, false, {}},
      {{"-platform", "-x"}, false, {}},  // "-x" is the platform's name here
      {{"--", "--help", "-x"}, false, {}},
      {{"korvane://open/abc", "-"}, false, {}},
  };
  for (const auto& c : cases) {
    auto cl = parse_command_line(c.args);
    // Each row needs at least one argument here, since front() serves as its label.
    EXPECT_EQ(cl.help, c.help) << c.args.front();
    EXPECT_EQ(cl.unknown, c.unknown) << c.args.front();
  }
}

// The flag beats the environment. Otherwise LC_ALL, LC_MESSAGES and LANG are tried in that order,
// and the first one that is neither empty nor invalid UTF-8 decides, even if it is only "C". Its
// language part must be exactly "de" in any case, so "De-ch" is German and "deu_DE" is not. An
// LC_ALL of "\xff" is skipped, which lets LANG "de" win.
TEST(Environment, LanguageTable) {
  struct Case { std::map<std::string, std::string> env; bool flag; Language want; };
  const std::vector<Case> cases = {
      {{}, false, Language::English},
      {{}, true, Language::German},
      {{{"LANG", "en_US.UTF-8"}}, true, Language::German},
      {{{"LANG", "de_AT.UTF-8@euro"}}, false, Language::German},
      {{{"LANG", "DE"}}, false, Language::German},
      {{{"LANG", "De-ch"}}, false, Language::German},
      {{{"LANG", "deu_DE"}}, false, Language::English},
      {{{"LANG", ""}}, false, Language::English},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_GB"}}, false, Language::German},
      {{{"LC_ALL", "en_US"}, {"LC_MESSAGES", "de_DE"}}, false, Language::English},
      {{{"LC_ALL", "de\xff"}, {"LANG", "en"}}, false, Language::English},
      {{{"LC_ALL", "\xff"}, {"LANG", "de"}}, false, Language::German},
      {{{"LC_MESSAGES", "C"}, {"LANG", "de_DE"}}, false, Language::English},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_language(c.flag, env_of(c.env)), c.want)
        << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

// An XDG folder is used only if its value is absolute. Unset, empty or relative values such as
// "rel" fall back to the usual place under HOME. HOME must be absolute as well, or that folder has
// no value at all. Each folder is worked out alone, so data can exist while cache and config do
// not.
TEST(Environment, FolderTable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> data, cache, config;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/a"}}, "/home/a/.local/share/korvane", "/home/a/.cache/korvane", "/home/a/.config/korvane"},
      {{{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "rel"}, {"XDG_CONFIG_HOME", ""}},
       "/d/korvane", "/home/a/.cache/korvane", "/home/a/.config/korvane"},
      {{{"XDG_DATA_HOME", "/d"}}, "/d/korvane", {}, {}},
      {{{"HOME", "home/a"}}, {}, {}, {}},
      {{}, {}, {}, {}},
  };
  auto str = [](const std::optional<fs::path>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return p->string();
  };
  for (const auto& c : cases) {
    auto env = env_of(c.env);
    EXPECT_EQ(str(data_dir(env)), c.data);
    EXPECT_EQ(str(cache_dir(env)), c.cache);
    EXPECT_EQ(str(config_dir(env)), c.config);
  }
}

// With a private XDG folder, temporary files go to korvane/tmp inside it, created with mode 0700,
// and the socket sits one level higher in korvane.
TEST(Environment, RuntimeFolderUsesPrivateXdgFolder) {
  testsupport::TempDir dir;
  fs::path xdg = dir / "run";
  fs::create_directory(xdg);
  ::chmod(xdg.c_str(), 0700);
  auto rt = runtime_dir(env_of({{"XDG_RUNTIME_DIR", xdg.string()}}), ::getuid(), dir.path());
  ASSERT_TRUE(rt);
  EXPECT_EQ(*rt, xdg / "korvane" / "tmp");
  struct stat st {};
  ASSERT_EQ(::stat(rt->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The place that would be used without an XDG folder. It is worked out here only to show that
  // none of the calls create it, and that its later existence changes nothing.
  const fs::path fallback = dir / ("korvane-" + std::to_string(::getuid()));
  const auto env = env_of({{"XDG_RUNTIME_DIR", xdg.string()}});
  EXPECT_EQ(instance_socket_paths(env, ::getuid(), dir.path()),
            std::vector<fs::path>{xdg / "korvane" / "instance.sock"});
  EXPECT_FALSE(fs::exists(fallback));  // not made for nothing
  // A copy that ran without a runtime folder (another session) made the
  // fallback: it is still not this session's socket.
  fs::create_directory(fallback);
  ::chmod(fallback.c_str(), 0700);
  EXPECT_EQ(instance_socket_paths(env, ::getuid(), dir.path()),
            std::vector<fs::path>{xdg / "korvane" / "instance.sock"});
}

TEST(Environment, RuntimeFolderFallsBackWhenXdgIsNotPrivate) {
  testsupport::TempDir dir;
  fs::path xdg = dir / "run";
  fs::create_directory(xdg);
  ::chmod(xdg.c_str(), 0755);
  fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  const uid_t uid = ::getuid();
  const fs::path fallback = tmp / ("korvane-" + std::to_string(uid));
  // Not private, unset, relative, missing: the runtime folder moves to the one
  // private fallback. The instance socket goes there only without a runtime
  // folder named (unset or relative); one named but unusable gives none.
  struct Case {
    Env env;
    bool fallback_socket;
  };
  const Case cases[] = {{env_of({{"XDG_RUNTIME_DIR", xdg.string()}}), false},
                        {env_of({}), true},
                        {env_of({{"XDG_RUNTIME_DIR", "rel"}}), true},
                        {env_of({{"XDG_RUNTIME_DIR", (dir / "missing").string()}}), false}};
  for (const auto& c : cases) {
    // All rows share one fallback folder. The first row has it created, and the later ones must
    // accept the folder they find there, as a second start of the program would.
    auto rt = runtime_dir(c.env, uid, tmp);
    ASSERT_TRUE(rt);
    EXPECT_EQ(*rt, fallback);
    EXPECT_EQ(instance_socket_paths(c.env, uid, tmp),
              c.fallback_socket ? std::vector<fs::path>{fallback / "instance.sock"} : std::vector<fs::path>{});
  }
  // A folder refused for its mode must also be left untouched, so nothing may have been created
  // inside it.
  EXPECT_FALSE(fs::exists(xdg / "korvane"));
}

// The shared temporary folder is open to other users, so whatever already has our name there is
// checked rather than repaired. On refusal there is no further place to try: the runtime folder
// has no value and the socket list is empty.
TEST(Environment, TmpFallbackRefusesLinksForeignOwnersAndWideModes) {
  testsupport::TempDir dir;
  const uid_t uid = ::getuid();
  const std::string name = "korvane-" + std::to_string(uid);
  {  // a link planted under our name
    fs::path tmp = dir / "t1";
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / name);
    EXPECT_FALSE(runtime_dir(env_of({}), uid, tmp));
    EXPECT_TRUE(instance_socket_paths(env_of({}), uid, tmp).empty());
  }
  {  // our own folder with a wider mode
    fs::path tmp = dir / "t2";
    fs::create_directories(tmp / name);
    ::chmod((tmp / name).c_str(), 0755);
    EXPECT_FALSE(runtime_dir(env_of({}), uid, tmp));
    EXPECT_TRUE(instance_socket_paths(env_of({}), uid, tmp).empty());
  }
  {  // a folder of someone else
    fs::path tmp = dir / "t3";
    fs::create_directories(tmp / name);
    EXPECT_FALSE(runtime_dir(env_of({}), uid + 1, tmp));
    EXPECT_TRUE(instance_socket_paths(env_of({}), uid + 1, tmp).empty());
  }
  {  // a plain file
    fs::path tmp = dir / "t4";
    fs::create_directories(tmp);
    testsupport::write_file(tmp / name, "x");
    EXPECT_FALSE(runtime_dir(env_of({}), uid, tmp));
    EXPECT_TRUE(instance_socket_paths(env_of({}), uid, tmp).empty());
  }
}

// Unlike the fallback in the shared temporary folder, which is refused when its mode is too wide,
// a folder handed to make_private_folder is narrowed if it is ours: 0775 becomes 0700.
TEST(Environment, PrivateFolderNarrowsOurOwnXdgFolder) {
  testsupport::TempDir dir;
  fs::path f = dir / "k";
  fs::create_directory(f);
  ::chmod(f.c_str(), 0775);
  EXPECT_TRUE(make_private_folder(f, ::getuid()));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The target is by now our own folder with mode 0700, so the link itself is the only thing left
  // to refuse.
  fs::create_directory_symlink(f, dir / "link");
  EXPECT_FALSE(make_private_folder(dir / "link", ::getuid()));
}

TEST(Environment, StartConfig) {
  testsupport::TempDir dir;
  auto home = dir.path().string();
  // No XDG_RUNTIME_DIR is given, so the last argument supplies the parent for the runtime folder
  // and keeps it inside the test's directory.
  auto cfg = start_config(env_of({{"HOME", home}}), Language::German, ::getuid(), dir.path());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->data_dir, dir / ".local/share/korvane");
  EXPECT_EQ(cfg->cache_dir, dir / ".cache/korvane");
  EXPECT_EQ(cfg->config_dir, home + "/.config/korvane");
  EXPECT_EQ(cfg->language, "de");
  // This literal has to change together with the version that start_config reports.
  EXPECT_EQ(cfg->version, "1.0.0-beta.1");
  // Without HOME and XDG folders there is no start configuration.
  EXPECT_FALSE(start_config(env_of({}), Language::English, ::getuid(), dir.path()));
  // The configuration folder is optional and kept as text.
  auto partial = start_config(env_of({{"XDG_DATA_HOME", home + "/d"}, {"XDG_CACHE_HOME", home + "/c\xff"}}),
                              Language::English, ::getuid(), dir.path());
  ASSERT_TRUE(partial);
  // Neither HOME nor XDG_CONFIG_HOME is set, so the text is empty, yet the configuration still
  // exists. The invalid byte in the cache path does not stop it either.
  EXPECT_EQ(partial->config_dir, "");
  EXPECT_EQ(partial->language, "en");
  // The stray byte becomes U+FFFD, three bytes in UTF-8, and the valid é passes unchanged. The
  // literals are split because a hex escape takes in every hex digit that follows, and "b" is one.
  EXPECT_EQ(to_utf8_lossy("a\xff" "b\xc3\xa9"), "a\xef\xbf\xbd" "b\xc3\xa9");
}

// A bus address is named only where nothing could answer otherwise: none set,
// no socket at the usual place, no dbus-launch on PATH to start one.
TEST(Environment, IdleSessionBusOnlyWhereNoBusCanAnswer) {
  testsupport::TempDir dir;
  // `run` never gets a socket and `bare` stays empty. `launcher` holds an executable dbus-launch
  // and `plain` one without execute permission, which must count as no launcher.
  const fs::path run = dir / "run", bare = dir / "bare", launcher = dir / "launcher", plain = dir / "plain";
  for (const auto& d : {run, bare, launcher, plain}) fs::create_directories(d);
  testsupport::write_file(launcher / "dbus-launch", "#!/bin/sh\n");
  fs::permissions(launcher / "dbus-launch", fs::perms::owner_all);
  testsupport::write_file(plain / "dbus-launch", "not a program\n");  // not executable
  const fs::path live = dir / "live";
  fs::create_directories(live);
  // Binding creates the socket file. Nothing listens on it, so the row using `live` shows that the
  // file's presence is enough to leave the address alone.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (live / "bus").string();
  // Strictly less, so that at least one zero byte of the cleared address remains after the copied
  // path.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The address expected when nothing could answer. A PATH that is unset and a bus address that is
  // set but empty both lead to it, as the rows below show.
  const std::string none = "unix:path=" + (run / "bus").string();
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{{"XDG_RUNTIME_DIR", run.string()}, {"PATH", bare.string()}}, none},
      {{{"XDG_RUNTIME_DIR", run.string()}, {"PATH", bare.string() + ":" + plain.string()}}, none},
      {{{"XDG_RUNTIME_DIR", run.string()}}, none},
      {{{"XDG_RUNTIME_DIR", run.string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"PATH", bare.string()}}, none},
      // Set already, a bus at the socket, or a launcher that can start one: left alone.
      {{{"XDG_RUNTIME_DIR", run.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere"}}, std::nullopt},
      {{{"XDG_RUNTIME_DIR", live.string()}, {"PATH", bare.string()}}, std::nullopt},
      {{{"XDG_RUNTIME_DIR", run.string()}, {"PATH", bare.string() + ":" + launcher.string()}}, std::nullopt},
      // No runtime folder named: the user's usual one.
      {{{"PATH", bare.string()}}, std::string("unix:path=/run/user/4000000123/bus")},
  };
  // The last row looks at the real /run/user folder for this user number, so its result holds only
  // while no bus socket exists there.
  for (const auto& c : cases) EXPECT_EQ(idle_session_bus(env_of(c.vars), 4000000123u), c.want) << c.vars.size();
  ::close(fd);
}

}  // namespace
}  // namespace korvane::desktop::entry
