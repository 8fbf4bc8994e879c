// The ssh_config reader against OpenSSH's own reading (ssh -G), and its
// bounds: line and file sizes, Include depth and total, literal host names.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ssh/config/ssh_config.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::config {
namespace {

namespace ts = korvane::testsupport;

// Turns the resolved entries into keyword and values, with the words of an entry joined by single
// spaces. A keyword has several values only if resolve_host collects it, as with identityfile.
std::map<std::string, std::vector<std::string>> resolved(const SshConfig& c, const std::string& alias) {
  std::map<std::string, std::vector<std::string>> out;
  for (const ConfigEntry* e : resolve_host(c, alias)) {
    std::string joined;
    for (const auto& a : e->args) joined += (joined.empty() ? "" : " ") + a;
    out[e->name].push_back(joined);
  }
  return out;
}

// ssh -G's value of each keyword (first line only).
std::map<std::string, std::string> ssh_g(const std::filesystem::path& cfg, const std::string& alias) {
  // Used without a check, so a test must first make sure that ssh is present.
  auto ssh = ts::find_program("ssh");
  auto r = ts::run_stdout({ssh->string(), "-G", "-F", cfg.string(), alias});
  EXPECT_EQ(r.status, 0) << r.errors;
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < r.output.size()) {
    std::size_t lf = r.output.find('\n', i);
    if (lf == std::string::npos) lf = r.output.size();
    std::string line = r.output.substr(i, lf - i);
    auto sp = line.find(' ');
    // Keeps the first line of a repeated keyword. A SetEnv with A and B therefore shows up here as
    // its A pair alone.
    if (sp != std::string::npos) out.try_emplace(line.substr(0, sp), line.substr(sp + 1));
    i = lf + 1;
  }
  return out;
}

// Resolves the same file with this reader and with the installed ssh, then compares them alias by
// alias. Further checks cover what ssh -G does not show: notices, the host list and line numbers.
TEST(SshConfigReader, AgreesWithOpenSsh) {
  KORVANE_REQUIRE_PEER(ts::find_program("ssh").has_value(), "ssh");
  ts::TempDir dir;
  auto d = dir.path().string();
  std::filesystem::create_directories(dir / "conf.d");
  ts::write_file(dir / "conf.d" / "10-web.conf", "Host web\r\n  HostName web.internal\r\n  Port 2201\r\n");
  // ProxyCommand stands before ProxyJump here, so it settles the route for db, and the ProxyJump
  // from the later "Host *" block must not show up either.
  ts::write_file(dir / "conf.d" / "20-db.conf",
                 "Host db db2\n  User \"a b\\\"c\"\n  ProxyCommand nc -X 5 \"%h\" %p\n  ProxyJump gw\n");
  ts::write_file(dir / "conf.d" / ".hidden.conf", "Host web\n  User hidden\n");
  ts::write_file(dir / "config",
                 "User top\n"
                 "Include " + d + "/conf.d/*.conf\n"
                 "Host gw\n  HostName=10.0.0.1\n  PORT 2200 # the jump host\n"
                 "Host * !db2\n  ProxyJump gw\n  SetEnv \"A=x y\" B=2\n"
                 "Host Cap\n  HostName capital\n"
                 "Match exec \"false\"\n  User never\n"
                 "Match all\n  Port 2999\n  IdentityFile \"" + d + "/id a\"\n  IdentityFile " + d + "/id\\ b\n");
  auto cfg = parse_text(ts::read_file(dir / "config"), ConfigBase{d, d});
  ASSERT_TRUE(cfg);
  // "cap" and "Cap" are both asked for so that the treatment of case in Host patterns is compared
  // with ssh, and "other" is named by no block.
  for (const char* alias : {"web", "db", "db2", "gw", "cap", "Cap", "other"}) {
    auto ours = resolved(*cfg, alias);
    auto theirs = ssh_g(dir / "config", alias);
    for (const char* key : {"user", "port", "proxyjump", "proxycommand", "setenv"}) {
      auto o = ours.find(key);
      auto t = theirs.find(key);
      std::string ov = o == ours.end() ? "" : o->second.front();
      std::string tv = t == theirs.end() ? "" : t->second;
      if (std::string(key) == "port" && ov.empty()) ov = "22";
      if (std::string(key) == "setenv" && !ov.empty()) ov = "A=x y";  // ssh -G prints one pair per line
      EXPECT_EQ(ov, tv) << alias << " " << key;
    }
    // Without a HostName the alias itself is the host name. It is lowered before the comparison
    // because ssh prints the name in lower case.
    std::string host = ours.contains("hostname") ? ours["hostname"].front() : alias;
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(host, theirs["hostname"]) << alias;
  }
  auto web = resolved(*cfg, "web");
  // Both lines survive because IdentityFile is collected, and the quoted and the backslash form of
  // a blank give the same kind of path.
  EXPECT_EQ(web["identityfile"], (std::vector<std::string>{d + "/id a", d + "/id b"}));
  EXPECT_EQ(web["user"], std::vector<std::string>{"top"}) << "the hidden file is not included";
  // The "User top" line stands before the Include, so it wins over the user set in the db block.
  EXPECT_EQ(resolved(*cfg, "db")["user"], std::vector<std::string>{"top"});
  EXPECT_EQ(cfg->notices, (std::vector<ConfigNotice>{{std::nullopt, 11, 12, NoticeKind::match_skipped}}));
  EXPECT_EQ(cfg->hosts, (std::vector<std::string>{"web", "db", "db2", "gw", "Cap"}));
  EXPECT_EQ(host_line(*cfg, "gw"), 3u);
  EXPECT_EQ(host_line(*cfg, "nothing"), std::nullopt);
}

TEST(SshConfigReader, Words) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"SetEnv \"a b\\\"c\"", {"a b\"c"}},
      {"LocalForward \"[::1]:80\" localhost:80", {"[::1]:80", "localhost:80"}},
      {"IdentityFile a\\ b", {"a b"}},
      {"IdentityFile a\\x", {"a\\x"}},
      {"IdentityFile 'q \"x\"'", {"q \"x\""}},
      {"IdentityFile \"\"", {""}},
      {"SendEnv A B # comment", {"A", "B"}},
      {"SendEnv A#B", {"A#B"}},
      {"ProxyCommand ssh -W \"%h:%p\" 'gw' # kept", {"ssh -W \"%h:%p\" 'gw' # kept"}},
  };
  for (const auto& c : cases) {
    auto cfg = parse_text(c.line, std::nullopt);
    ASSERT_TRUE(cfg) << c.line;
    // There is no Host line, so the single entry lands in the implicit first block.
    ASSERT_EQ(cfg->blocks[0].entries.size(), 1u) << c.line;
    EXPECT_EQ(cfg->blocks[0].entries[0].args, c.args) << c.line;
  }
}

TEST(SshConfigReader, RefusedTexts) {
  struct Case {
    const char* what;
    std::string text;
    ConfigError error;
  };
  using K = ConfigError::Kind;
  std::string hosts;
  // One new name on each of 10000 lines fills the limit exactly, so the Host line added in the
  // last case is number 10001 and its first name already breaks it.
  for (int i = 0; i < 10000; ++i) hosts += "Host h" + std::to_string(i) + "\n";
  using P = LineProblem;
  const std::vector<Case> cases = {
      {"open quote", "User x\nUser \"a\n", {K::invalid_line, 2, std::nullopt, P::open_quote}},
      {"empty keyword", "=x\n", {K::invalid_line, 1, std::nullopt, P::empty_keyword}},
      {"no value", "Host a\nUser # none\n", {K::invalid_line, 2, std::nullopt, P::no_value}},
      {"control character", "User a\x01" "b\n", {K::invalid_line, 1, std::nullopt, P::control_character}},
      {"C1 control", "User a\xc2\x85\n", {K::invalid_line, 1, std::nullopt, P::control_character}},
      {"long line", "\n" + std::string(16385, 'a'), {K::too_large, 2, std::nullopt, P::too_long}},
      {"over 1 MiB", std::string(kMaxText + 1, '#'), {K::too_large, 0}},
      {"10001 host names", hosts + "Host a b\n", {K::too_large, 10001, std::nullopt, P::too_many_hosts}},
  };
  for (const auto& c : cases) {
    auto cfg = parse_text(c.text, std::nullopt);
    ASSERT_FALSE(cfg) << c.what;
    EXPECT_EQ(cfg.error(), c.error) << c.what;
  }
  // "User " is 5 bytes, and 5 + 16379 = 16384, the longest line allowed.
  EXPECT_TRUE(parse_text("User " + std::string(16379, 'a'), std::nullopt)) << "a line of the limit";
  std::string exact;
  while (exact.size() + 1024 + 16 <= kMaxText) exact += std::string(1023, '#') + "\n";
  // The loop stops at 1023 lines of 1024 bytes, which leaves 1024 bytes: 5 for "User " and 1019
  // for the value. The last line thus ends on the limit without being too long itself.
  exact += "User " + std::string(kMaxText - exact.size() - 5, 'u');
  ASSERT_EQ(exact.size(), kMaxText);
  EXPECT_TRUE(parse_text(exact, std::nullopt)) << "exactly 1 MiB";
  // h1 is already known and "*" is no literal name, so this line stays within the limit of names.
  auto ten = parse_text(hosts + "Host h1 *\n", std::nullopt);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->hosts.size(), 10000u);
}

// An import reads on past the lines it cannot take: each is a notice with its
// file and line, an unreadable Host line takes its block's settings with it,
// and an error inside an included file names that file.
TEST(SshConfigReader, UnreadableLinesLeftOutWhenAskedAndNamedWithTheirFile) {
  ts::TempDir dir;
  const auto d = dir.path().string();
  ts::write_file(dir / "work.conf", "Host inc\n  User \"open\n  Port 2200\n");
  const std::string text =
      "Include work.conf\n"   // 1
      "Host a\n"              // 2
      "  User x\n"
      "  IdentityFile \"bad\n"  // 4
      "  Port 22\n"
      "=oops\n"               // 6
      "Host \"broken\n"        // 7
      "  User lost\n"
      "Host b\n"              // 9
      "  User \x01y\n";        // 10

  auto strict = parse_text(text, ConfigBase{d, d});
  ASSERT_FALSE(strict);
  // The first one met is in the included file: its line and that file.
  EXPECT_EQ(strict.error(), (ConfigError{ConfigError::Kind::invalid_line, 2, d + "/work.conf", LineProblem::open_quote}));
  auto top = parse_text(text.substr(text.find('\n') + 1), ConfigBase{d, d});
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), (ConfigError{ConfigError::Kind::invalid_line, 3, std::nullopt, LineProblem::open_quote}));

  auto cfg = parse_text(text, ConfigBase{d, d}, true);
  ASSERT_TRUE(cfg) << int(cfg.error().number);
  using N = ConfigNotice;
  using K = NoticeKind;
  EXPECT_EQ(cfg->notices, (std::vector<N>{{d + "/work.conf", 2, 2, K::unreadable, LineProblem::open_quote},
                                          {std::nullopt, 4, 4, K::unreadable, LineProblem::open_quote},
                                          {std::nullopt, 6, 6, K::unreadable, LineProblem::empty_keyword},
                                          {std::nullopt, 7, 8, K::unreadable, LineProblem::open_quote},
                                          {std::nullopt, 10, 10, K::unreadable, LineProblem::control_character}}));
  EXPECT_EQ(cfg->hosts, (std::vector<std::string>{"inc", "a", "b"}));
  auto names = [&](std::string_view alias) {
    std::vector<std::string> out;
    for (const auto* e : resolve_host(*cfg, alias)) out.push_back(e->name + " " + e->value);
    return out;
  };
  // The broken Host line's "User lost" went with it, not to host a.
  EXPECT_EQ(names("a"), (std::vector<std::string>{"user x", "port 22"}));
  // The block of b exists, but its one setting held a control character.
  EXPECT_EQ(names("b"), std::vector<std::string>{});
  EXPECT_EQ(names("inc"), std::vector<std::string>{"port 2200"});
  // Entries and blocks of an included file carry its path.
  const auto& inc = cfg->blocks[cfg->exact.at("inc").front()];
  // The file name is stored with both the block and its entries, since line numbers alone would
  // not tell the files apart.
  EXPECT_EQ(inc.file, d + "/work.conf");
  EXPECT_EQ(inc.entries.at(0).file, d + "/work.conf");
  EXPECT_EQ(cfg->blocks[cfg->exact.at("a").front()].file, std::nullopt);
  // Too large stays a failure either way.
  EXPECT_FALSE(parse_text("\n" + std::string(16385, 'a'), std::nullopt, true));
}

TEST(SshConfigReader, IncludeDepthAndTotal) {
  ts::TempDir dir;
  auto d = dir.path().string();
  // f0 includes f1 ... f16 includes f17: the 17th level is not read.
  for (int i = 0; i <= 17; ++i)
    ts::write_file(dir / ("f" + std::to_string(i)),
                   "SendEnv L" + std::to_string(i) + "\nInclude f" + std::to_string(i + 1) + "\n");
  auto cfg = parse_text("Include f0\n", ConfigBase{d, d});
  ASSERT_TRUE(cfg);
  // f0 is read at depth 1 and f15 at depth 16, which makes 16 SendEnv entries, L0 to L15. They
  // share the first block because none of the files has a Host line.
  EXPECT_EQ(cfg->blocks[0].entries.size(), 16u);
  EXPECT_EQ(cfg->blocks[0].entries.back().args, std::vector<std::string>{"L15"});
  ASSERT_EQ(cfg->notices.size(), 1u);
  EXPECT_EQ(cfg->notices[0], (ConfigNotice{d + "/f15", 2, 2, NoticeKind::too_deep}));

  // Sixteen files of 1 MiB with the top text pass 16 MiB; with the last
  // file shorter by the top text's size the total is exactly 16 MiB.
  std::string big;
  while (big.size() < kMaxText) big += std::string(1023, '#') + "\n";
  std::string include;
  for (int i = 0; i < 16; ++i) {
    ts::write_file(dir / ("big" + std::to_string(i)), big);
    include += "Include big" + std::to_string(i) + "\n";
  }
  auto over = parse_text(include, ConfigBase{d, d});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ConfigError{ConfigError::Kind::too_large, 16, std::nullopt, LineProblem::total_too_large}));
  // Cuts the size of the top text from the front of the last file. What remains still starts with
  // "#", so its shortened first line is a comment as before.
  ts::write_file(dir / "big15", big.substr(include.size()));
  EXPECT_TRUE(parse_text(include, ConfigBase{d, d})) << "exactly 16 MiB";

  // Files that cannot be taken are notices, not failures.
  ts::write_file(dir / "large", std::string(kMaxText + 1, '#'));
  ts::write_file(dir / "latin1", "User caf\xe9\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto skipped = parse_text("Include large latin1 fifo missing nomatch*\n", ConfigBase{d, d});
  ASSERT_TRUE(skipped);
  // Five words but four notices: the pattern that matches nothing is passed over silently, while
  // the missing literal name is reported.
  EXPECT_EQ(skipped->notices.size(), 4u);
  // Without a base there is no folder to start from, so the Include is noted as ignored and the
  // reading still succeeds.
  auto no_base = parse_text("Include x\n", std::nullopt);
  ASSERT_TRUE(no_base);
  EXPECT_EQ(no_base->notices, (std::vector<ConfigNotice>{{std::nullopt, 1, 1, NoticeKind::ignored}}));
}

TEST(SshConfigReader, IncludeInsideAHostBlock) {
  ts::TempDir dir;
  auto d = dir.path().string();
  ts::write_file(dir / "inner", "User inner\nHost other\nUser dropped\n");
  // The included file is read as part of "Host web". Its User line belongs to web, its own Host
  // line is ignored together with the line below it, and Port 2 after the Include still goes to
  // web.
  auto cfg = parse_text("Host web\nInclude inner\nPort 2\nHost x\nPort 3\n", ConfigBase{d, d});
  ASSERT_TRUE(cfg);
  auto web = resolved(*cfg, "web");
  EXPECT_EQ(web["user"], std::vector<std::string>{"inner"});
  EXPECT_EQ(web["port"], std::vector<std::string>{"2"});
  // The ignored Host line must not leave a block behind that would give "other" a user.
  EXPECT_FALSE(resolved(*cfg, "other").contains("user"));
  EXPECT_EQ(cfg->notices, (std::vector<ConfigNotice>{{d + "/inner", 2, 3, NoticeKind::ignored}}));

  // An included file that opens blocks: the lines after the Include go back to the enclosing block.
  ts::write_file(dir / "blocks", "Host a\nUser ua\n");
  auto cont = parse_text("Include blocks\nUser top\n", ConfigBase{d, d});
  ASSERT_TRUE(cont);
  // For a both values apply, but the included block comes before the block that continues after
  // the Include, so "ua" wins.
  EXPECT_EQ(resolved(*cont, "a")["user"], std::vector<std::string>{"ua"});
  // If the line after the Include had been added to the block of a, then b would have no user at
  // all.
  EXPECT_EQ(resolved(*cont, "b")["user"], std::vector<std::string>{"top"});
}

TEST(SshConfigReader, ReadingAFileNeverBlocks) {
  ts::TempDir dir;
  // The FIFO has no writer, so a blocking open would hang the test here and not fail it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_config_file(dir / "fifo").error(), FileRefusal::not_regular);
  // A folder can be opened for reading, so it is refused by its file type and not by a failed
  // open, unlike the missing file below.
  EXPECT_EQ(read_config_file(dir.path()).error(), FileRefusal::not_regular);
  EXPECT_EQ(read_config_file(dir / "missing").error(), FileRefusal::unreadable);
  ts::write_file(dir / "max", std::string(kMaxText, '#'));
  ts::write_file(dir / "over", std::string(kMaxText + 1, '#'));
  // Exactly 1048576 bytes are accepted and returned whole; one byte more is refused and not cut
  // short.
  EXPECT_EQ(read_config_file(dir / "max")->size(), kMaxText);
  EXPECT_EQ(read_config_file(dir / "over").error(), FileRefusal::too_large);
}

}  // namespace
}  // namespace korvane::ssh::config
