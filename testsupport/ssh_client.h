#pragma once
// Command lines for the OpenSSH client against a test server on 127.0.0.1. Host keys
// are not checked (a fresh server each test) and no user configuration is read.
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testsupport {

// ssh [extra_options...] -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
//     -o LogLevel=ERROR -o ConnectTimeout=20 -i KEY -o IdentitiesOnly=yes -o BatchMode=yes
//     -p PORT USER@127.0.0.1 [command...]
// extra_options come first, so they win over the defaults (ssh keeps an option's first value):
// {"-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=/path"} checks host keys.
std::vector<std::string> ssh_key_command(int port, const std::string& user, const std::filesystem::path& key,
                                         const std::vector<std::string>& command = {},
                                         const std::vector<std::string>& extra_options = {});

// sshpass -p PASSWORD ssh ... with public keys off, so the password is what logs in.
std::vector<std::string> ssh_password_command(int port, const std::string& user, const std::string& password,
                                              const std::vector<std::string>& command = {},
                                              const std::vector<std::string>& extra_options = {});

}  // namespace korvane::testsupport
