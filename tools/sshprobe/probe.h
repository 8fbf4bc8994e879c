#pragma once
// sshprobe: connect, sign in, run one command, copy its output, exit with its status.
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"

namespace korvane::sshprobe {

struct Options {
  std::string host;
  int port = 22;
  std::string user;
  std::string key_file;
  std::optional<SecretString> password;    // from SSHPROBE_PASSWORD or --password-file
  std::optional<SecretString> passphrase;  // of the key: SSHPROBE_PASSPHRASE or --passphrase-file
  std::string kex, host_key, cipher, mac;  // comma lists; empty: defaults
  std::string pinned_host_key;             // a .pub file whose key must match
  bool accept_any_host_key = false;
  bool verbose = false;
  bool no_stdin = false;
  bool app_dial = false;  // the window's own dial (TCP_NODELAY on) instead of a plain connect
  std::string command;
  std::vector<std::string> args;  // the command's words as given
};

// Parses argv; on error sets `error` and returns nullopt.
std::optional<Options> parse_args(int argc, char** argv, std::string& error);
// Runs the probe; returns the process exit status.
int run_probe(const Options& o);

}  // namespace korvane::sshprobe
