#pragma once
// ssh-keygen as the oracle for the keys tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::keys::test {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

inline bool have_keygen() { return testsupport::find_program("ssh-keygen").has_value(); }

#define REQUIRE_KEYGEN() KORVANE_REQUIRE_PEER(::korvane::keys::test::have_keygen(), "ssh-keygen")

// Runs ssh-keygen with the arguments; fails the test when it exits non-zero
// and `must_succeed`.
inline testsupport::CommandResult keygen(const std::vector<std::string>& args, bool must_succeed = true,
                                         const std::optional<std::string>& input = std::nullopt) {
  std::vector<std::string> argv{"ssh-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv, input);
  if (must_succeed) {
    EXPECT_EQ(r.status, 0) << "ssh-keygen failed: " << r.output;
  }
  return r;
}

// "-t TYPE [-b BITS]" for our short type names.
struct KeySpec {
  std::string name;  // test label
  std::string type;  // ssh-keygen -t
  int bits;          // 0: default
};
inline const std::vector<KeySpec>& key_specs() {
  static const std::vector<KeySpec> specs{
      {"ed25519", "ed25519", 0}, {"p256", "ecdsa", 256}, {"p384", "ecdsa", 384},
      {"p521", "ecdsa", 521},    {"rsa2048", "rsa", 2048},
  };
  return specs;
}

// Generates a key file with ssh-keygen; returns the private key path.
inline fs::path make_key(const fs::path& dir, const KeySpec& spec, const std::string& passphrase = "",
                         const std::string& cipher = "", const std::string& comment = "oracle@test",
                         const std::string& format = "") {
  fs::path p = dir / (spec.name + (cipher.empty() ? "" : "-" + cipher) + (format.empty() ? "" : "-" + format));
  std::vector<std::string> args{"-q", "-t", spec.type, "-N", passphrase, "-C", comment, "-f", p.string()};
  if (spec.bits) {
    args.push_back("-b");
    args.push_back(std::to_string(spec.bits));
  }
  if (!cipher.empty()) {
    args.push_back("-Z");
    args.push_back(cipher);
  }
  if (!format.empty()) {
    args.push_back("-m");
    args.push_back(format);
  }
  keygen(args);
  return p;
}

inline std::string first_line(const std::string& s) {
  auto nl = s.find('\n');
  return s.substr(0, nl);
}

}  // namespace korvane::keys::test
