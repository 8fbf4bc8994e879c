#include <gtest/gtest.h>

#include "keys/authorized_file.h"

namespace korvane::keys::authorized_file {
namespace {

// Values printed by coreutils' cksum for the same bytes.
TEST(AuthorizedFile, CksumAsTheCommandPrintsIt) {
  struct Row { std::string bytes; std::uint32_t sum; };
  const Row rows[] = {
      {"", 4294967295u},
      {"a", 1220704766u},
      {"abc", 1219131554u},
      {"123456789", 930766865u},
      {"ssh-ed25519 AAAA k\n", 2184141122u},
      {std::string(70000, 'x'), 4215398528u},  // a length of three bytes folded in
  };
  for (const auto& r : rows) EXPECT_EQ(cksum(r.bytes), r.sum) << r.bytes.size();
}

std::string frame(const std::string& content) {
  return "KORVANE:DATA " + std::to_string(cksum(content)) + " " + std::to_string(content.size()) + "\n" + content;
}

TEST(AuthorizedFile, TheFramedContentIsFoundAmongWhatTheShellPrints) {
  const std::string keys = "ssh-ed25519 AAAA one\nssh-rsa BBBB two\n";
  using R = Read;
  struct Row { std::string name; std::string output; R want; };
  const Row rows[] = {
      {"plain", frame(keys), keys},
      {"after a banner", "Welcome to the box\nlast login: today\n" + frame(keys), keys},
      {"bytes after the content", frame(keys) + "logout\n", keys},
      {"empty file", frame(""), std::string()},
      {"a + sign", "KORVANE:DATA +" + std::to_string(cksum(keys)) + " +" + std::to_string(keys.size()) + "\n" + keys, keys},
      {"absent", "motd\nKORVANE:ABSENT\n", Absent{}},
      {"absent without its line end", "KORVANE:ABSENT", ReadError::malformed},
      {"no frame", "hello\nworld\n", ReadError::malformed},
      {"nothing", "", ReadError::malformed},
      {"marker only in a short line", "KORVANE:DATA\n", ReadError::malformed},
      {"one number", "KORVANE:DATA 123\n", ReadError::malformed},
      {"not a number", "KORVANE:DATA 12x 5\nhello", ReadError::malformed},
      {"sum over 32 bits", "KORVANE:DATA 4294967296 5\nhello", ReadError::malformed},
      {"not UTF-8", "KORVANE:DATA \xff\xfe 5\nhello", ReadError::malformed},
      {"cut short", frame(keys).substr(0, frame(keys).size() - 1), ReadError::damaged},
      {"another checksum", "KORVANE:DATA 1 " + std::to_string(keys.size()) + "\n" + keys, ReadError::damaged},
      {"too large", "KORVANE:DATA 0 1048577\n", ReadError::too_large},
      {"a NUL byte", frame(std::string("a\0b\n", 4)), ReadError::holds_nul},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_output(r.output), r.want) << r.name;

  // The largest file taken.
  const std::string big(kMaxContent, 'k');
  EXPECT_EQ(parse_output(frame(big)), R(big));
}

}  // namespace
}  // namespace korvane::keys::authorized_file
