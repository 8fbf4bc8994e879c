/*
 * Builds argument lists for the ssh client and leaves running them to the caller. Both public
 * functions take the shared base list, slip their login options in ahead of its closing port pair,
 * and add the user and the remote command last. The password form puts sshpass in front.
 */
#include "testsupport/ssh_client.h"

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

// The caller's options come first: ssh keeps the first value it sees for an option.
static std::vector<std::string> base(int port, const std::vector<std::string>& extra) {
  // A full path: sshpass runs ssh through PATH itself.
  auto ssh = find_program("ssh");
  // Without a match the bare name stays, to be resolved when the command is run.
  std::vector<std::string> a{ssh ? ssh->string() : "ssh"};
  a.insert(a.end(), extra.begin(), extra.end());
  a.insert(a.end(), {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                     "LogLevel=ERROR", "-o", "ConnectTimeout=20", "-p", std::to_string(port)});
  return a;
}

std::vector<std::string> ssh_key_command(int port, const std::string& user, const std::filesystem::path& key,
                                         const std::vector<std::string>& command,
                                         const std::vector<std::string>& extra_options) {
  auto a = base(port, extra_options);
  // The base list must end with the port pair: for port 2222, end() - 2 points at "-p", and the
  // key options land before "-p 2222".
  a.insert(a.end() - 2, {"-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"});
  a.push_back(user + "@127.0.0.1");
  a.insert(a.end(), command.begin(), command.end());
  return a;
}

std::vector<std::string> ssh_password_command(int port, const std::string& user, const std::string& password,
                                              const std::vector<std::string>& command,
                                              const std::vector<std::string>& extra_options) {
  std::vector<std::string> a{"sshpass", "-p", password};
  auto s = base(port, extra_options);
  // A single prompt makes a wrong password fail at once instead of being asked for again.
  s.insert(s.end() - 2, {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive",
                         "-o", "NumberOfPasswordPrompts=1"});
  a.insert(a.end(), s.begin(), s.end());
  a.push_back(user + "@127.0.0.1");
  a.insert(a.end(), command.begin(), command.end());
  return a;
}

}  // namespace korvane::testsupport
