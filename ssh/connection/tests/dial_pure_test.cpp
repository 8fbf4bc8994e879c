/*
 * Puts fixed inputs through the parts of dialling that can be called without opening a connection,
 * and compares the exact command, path or error kind that comes back. Most tests walk a table of
 * rows, printing the failing input with the assertion. The command builders and the path parser
 * are held to both halves of their contract: what they produce for good input, and that they give
 * nothing for input they refuse. The tests share no state, so rows can be added or reordered
 * freely.
 */
#include <gtest/gtest.h>

#include "ssh/connection/connection.h"
#include "ssh/connection/dial.h"
#include "ssh/connection/directory_report.h"

namespace korvane::ssh::connection {
namespace {

// Substituted values are put in single quotes, and a quote inside closes, escapes and reopens
// them: o'neil becomes 'o'\''neil'. The template's own text stays as written and %% yields a bare
// %. So $(touch x) and a;b reach the shell as plain words.
TEST(ExpandTokens, QuotesEverySubstitutedValue) {
  struct Row { const char* cmd; const char* host; const char* name; std::uint16_t port; const char* user; const char* out; };
  const Row rows[] = {
      {"socat - TCP:%h:%p", "127.0.0.1", "n", 2222, "u", "socat - TCP:'127.0.0.1':'2222'"},
      {"echo %r@%n 100%%", "h", "my host", 22, "o'neil", "echo 'o'\\''neil'@'my host' 100%"},
      {"x %h", "$(touch x)", "", 22, "", "x '$(touch x)'"},
      {"x %h", "a;b", "", 22, "", "x 'a;b'"},
  };
  for (const auto& r : rows) {
    auto got = expand_tokens(r.cmd, r.host, r.name, r.port, r.user);
    // The result is dereferenced next, so a refusal has to end the test here.
    ASSERT_TRUE(got) << r.cmd;
    EXPECT_EQ(*got, r.out);
  }
  // An unknown letter and a % with nothing after it are both refused, not copied through.
  for (const char* bad : {"x %q", "x %"}) {
    auto got = expand_tokens(bad, "h", "h", 22, "u");
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().kind, SshErrorKind::Config);
  }
}

// The directory travels as octal escapes after a fixed text of 96 bytes;
// what could break out of the quoting is refused instead.
TEST(LoginShellInDir, EscapesEveryByteAndRefusesWhatIsNotAPath) {
  // sh -c takes the word after the script as $0 and the next as $1, so korvane fills $0 and the
  // escapes arrive as $1, where printf %b turns them back into bytes. The semicolon after cd lets
  // the login shell start even if the directory is gone.
  const std::string prefix =
      "exec /bin/sh -c 'cd -- \"$(printf \"%b\" \"$1\")\" 2>/dev/null; exec \"${SHELL:-/bin/sh}\" -l' korvane '";
  ASSERT_EQ(prefix.size(), 96u);
  // nullopt means refused, except for the row of 4096 slashes, which the loop picks out by its
  // length before it reads this field. Another row of exactly 4096 bytes would take that branch
  // too.
  struct Row { std::string dir; std::optional<std::string> escapes; };
  const Row rows[] = {
      {"/", "\\0057"},
      {"/a b", "\\0057\\0141\\0040\\0142"},
      {"/it's", "\\0057\\0151\\0164\\0047\\0163"},
      {"/\xc3\xa4", "\\0057\\0303\\0244"},
      {std::string(4096, '/'), std::nullopt},  // length only: checked below
      {"", std::nullopt},
      {"relative", std::nullopt},
      {"/new\nline", std::nullopt},
      {"/del\x7f", std::nullopt},
      {"/" + std::string(4096, 'x'), std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = login_shell_in_dir_command(r.dir);
    if (r.dir.size() == 4096) {
      ASSERT_TRUE(got);
      // A byte becomes five characters, so the longest path gives 96 + 20480 + 1 = 20577, the 1
      // being the closing quote.
      EXPECT_EQ(got->size(), 96u + 5 * 4096 + 1);
      continue;
    }
    if (!r.escapes) {
      EXPECT_FALSE(got) << r.dir.substr(0, 20);
      continue;
    }
    ASSERT_TRUE(got) << r.dir;
    EXPECT_EQ(*got, prefix + *r.escapes + "'");
  }
}

// A shell's directory report becomes a path a later shell can start in; a
// report that could smuggle in something else gives none.
TEST(DirectoryReport, FileUrlsAndPlainPaths) {
  struct Row { std::string text; std::optional<std::string> path; };
  const Row rows[] = {
      {"file://host/home/u", "/home/u"},
      {"file:///tmp", "/tmp"},
      {"file://h.example-1_x/", "/"},
      {"file://[::1]/srv", "/srv"},
      {"file://h/my%20dir/%c3%A4", "/my dir/\xc3\xa4"},
      {"file://h/100%25", "/100%"},
      {"/plain/path", "/plain/path"},
      {"file://h", std::nullopt},           // no path at all
      {"file://", std::nullopt},
      {"file://bad host/x", std::nullopt},  // not a host name
      {"file://h$(id)/x", std::nullopt},
      {"file://[::1/x", std::nullopt},
      {"file://h/a?b=1", std::nullopt},
      {"file://h/a#top", std::nullopt},
      {"file://h/%zz", std::nullopt},
      {"file://h/a%4", std::nullopt},
      {"file://h/a%", std::nullopt},
      {"file://h/a%0Ab", std::nullopt},     // a line break once decoded
      {"file://h/a%1b[2J", std::nullopt},
      {"file://h/a\x1b", std::nullopt},
      {"http://h/x", std::nullopt},
      {"relative/dir", std::nullopt},
      {"", std::nullopt},
      {"/bell\x07", std::nullopt},
      {"/del\x7f", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_file_url_path(r.text), r.path) << r.text;

  // At most 4096 bytes once decoded; an escaped path may take three bytes a byte.
  std::string escaped;
  // 4095 escapes and the leading slash decode to exactly 4096 bytes although the URL is over 12000
  // characters long, so the limit must apply to the decoded path. One more A makes 4097.
  for (int i = 0; i < 4095; ++i) escaped += "%41";
  EXPECT_EQ(parse_file_url_path("file://h/" + escaped), "/" + std::string(4095, 'A'));
  EXPECT_FALSE(parse_file_url_path("file://h/" + escaped + "A"));
  EXPECT_EQ(parse_file_url_path("file://h/" + std::string(4095, 'a')), "/" + std::string(4095, 'a'));
  EXPECT_FALSE(parse_file_url_path("file://h/" + std::string(4096, 'a')));
  EXPECT_EQ(parse_file_url_path(std::string(4096, '/')), std::string(4096, '/'));
  EXPECT_FALSE(parse_file_url_path(std::string(4097, '/')));
}

TEST(ConnectErrors, PermissionDeniedIsLocalOnlyForPrivateRanges) {
  struct Row { const char* address; bool local; };
  const Row rows[] = {
      {"10.1.2.3", true},      {"172.16.0.1", true},   {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.1.10", true},  {"169.254.3.4", true},  {"fe80::1", true},        {"fd00::1", true},
      {"fc00::1", true},       {"203.0.113.5", false}, {"198.51.100.7", false},  {"2001:db8::1", false},
      {"8.8.8.8", false},      {"not an address", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_private_or_link_local(r.address), r.local) << r.address;
    auto e = classify_connect_error(std::make_error_code(std::errc::permission_denied), r.address);
    EXPECT_EQ(e.kind, r.local ? SshErrorKind::LocalNetworkPermission : SshErrorKind::NetworkUnreachable) << r.address;
    EXPECT_EQ(classify_connect_error(std::make_error_code(std::errc::connection_refused), r.address).kind,
              SshErrorKind::ConnectionRefused);
  }
  EXPECT_EQ(classify_connect_error(std::make_error_code(std::errc::network_unreachable), "1.2.3.4").kind,
            SshErrorKind::NetworkUnreachable);
}

TEST(ProxyChild, KeepsTheLast4096BytesOfStderr) {
  ProxyChild c;
  // 5003 bytes go in and 4096 stay: the first 907 are dropped, leaving 4093 times a, then end. The
  // first append is over the limit by itself.
  c.append(std::string(5000, 'a'));
  c.append("end");
  auto t = c.tail_text();
  EXPECT_EQ(t.size(), kStderrTail);
  EXPECT_TRUE(t.ends_with("aend"));
}

}  // namespace
}  // namespace korvane::ssh::connection
