/*
 * Parses the command line and hands the options to run_probe(), whose result becomes the exit
 * status. A command line that does not parse prints the reason and the usage, and exits with 255.
 */
#include <cstdio>

#include "tools/sshprobe/probe.h"

int main(int argc, char** argv) {
  std::string error;
  auto opts = korvane::sshprobe::parse_args(argc, argv, error);
  if (!opts) {
    std::fprintf(stderr, "sshprobe: %s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: sshprobe [-v] [-n] -i KEY [--passphrase-file F] [--password-file F] [--kex L] [--hostkey L] [--cipher L] [--mac L]\n"
                 "                (--host-key-file PUB | --accept-any-host-key) HOST PORT USER COMMAND...\n"
                 "       the password and the key's passphrase may also come from the SSHPROBE_PASSWORD\n"
                 "       and SSHPROBE_PASSPHRASE environment variables\n");
    return 255;
  }
  return korvane::sshprobe::run_probe(*opts);
}
