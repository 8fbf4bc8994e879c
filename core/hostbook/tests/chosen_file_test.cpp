// What a chosen file is, told from its text (and, for "*.pub", its name),
// over files ssh-keygen and OpenSSH write.
#include <gtest/gtest.h>

#include "core/hostbook/chosen_file.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::chosen_file {
namespace {

namespace ts = korvane::testsupport;

TEST(ChosenFile, EachFileIsNamedForWhatItHolds) {
  auto keygen = ts::find_program("ssh-keygen");
  KORVANE_REQUIRE_PEER(keygen.has_value(), "ssh-keygen");
  ts::TempDir dir;
  // Makes a key pair without passphrase or comment and returns the private file's text; ssh-keygen
  // leaves the public half beside it as "<name>.pub".
  auto make = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args{keygen->string(), "-q", "-N", "", "-C", "", "-f", (dir / name).string()};
    // The extra options go in right after the program's path, ahead of the fixed ones.
    args.insert(args.begin() + 1, extra.begin(), extra.end());
    EXPECT_EQ(ts::run(args).status, 0) << name;
    return ts::read_file(dir / name);
  };
  const auto ed = make("ed", {"-t", "ed25519"});
  const auto pem = make("rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM"});
  const auto pub = ts::read_file(dir / "ed.pub");
  const auto pub2 = ts::read_file(dir / "rsa.pub");
  // A known_hosts line as ssh-keygen -H writes it.
  ts::write_file(dir / "kh", "server.example " + pub);
  // ssh-keygen -H rewrites the file in place, so the hashed text is read back only after it.
  ASSERT_EQ(ts::run({keygen->string(), "-H", "-f", (dir / "kh").string()}).status, 0);
  const auto hashed = ts::read_file(dir / "kh");
  struct Case {
    const char* what;
    std::string name, text;
    Kind kind;
  };
  // A ".pub" ending outweighs the text: "Host a" is an ssh_config under other names but not under
  // "KEY.PUB". Prose shows that ssh_config is also the answer for text of no other kind. The blob
  // gives its length, 7, since a plain C string would end at the first NUL, and its literal is
  // split because "E" would otherwise be read as part of the hex escape.
  const std::vector<Case> cases{
      {"an OpenSSH private key", "id_ed25519", ed, Kind::private_key},
      {"a PEM private key", "id_rsa", pem, Kind::private_key},
      {"an ssh_config", "config", "Host a\n  HostName a.example\n", Kind::ssh_config},
      {"a text under a .pub name", "random.pub", "QUJDREVGR0hJSktMTU5PUA==\nQUJDREVGR0hJSktMTU5PUA==\n", Kind::not_a_key},
      {"a .PUB name, any case", "KEY.PUB", "Host a\n", Kind::not_a_key},
      {"only the name .pub", ".pub", "Host a\n", Kind::ssh_config},
      {"an authorized_keys", "authorized_keys", pub + "# mine\n" + pub2, Kind::several_keys},
      {"a hashed known_hosts", "known_hosts", hashed, Kind::known_hosts},
      {"a plain known_hosts", "hosts", "a.example " + pub + "[b.example]:2222 " + pub2, Kind::known_hosts},
      {"NUL bytes", "blob", std::string("\x7f" "ELF\0\0\1", 7), Kind::not_text},
      {"not UTF-8", "latin1", "caf\xe9\n", Kind::not_text},
      {"prose", "notes.txt", "Shopping list\neggs and milk\n", Kind::ssh_config},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's label tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(classify(c.name, c.text), c.kind) << c.what;
}

}  // namespace
}  // namespace korvane::core::hostbook::chosen_file
