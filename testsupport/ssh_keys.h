#pragma once
// Keys and certificates made with ssh-keygen, for tests that need real OpenSSH files.
// Every function throws std::runtime_error (with ssh-keygen's output) when ssh-keygen fails.
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testsupport {

struct KeyPair {
  std::filesystem::path private_key;  // OpenSSH private key file (mode 0600)
  std::filesystem::path public_key;   // private_key + ".pub"
  std::string public_line;            // the .pub line without the trailing newline
};

// ssh-keygen -q -t TYPE [-b BITS] -N PASSPHRASE -C COMMENT -f DIR/NAME.
// type: "ed25519", "ecdsa", "rsa" (bits 0: ssh-keygen's default). An empty passphrase
// leaves the key unencrypted.
KeyPair generate_key(const std::filesystem::path& dir, const std::string& name,
                     const std::string& type = "ed25519", const std::string& passphrase = "",
                     int bits = 0, const std::string& comment = "korvane-test");

// Signs `public_key` (a .pub file) with the CA's private key; returns the "-cert.pub" path.
// principals: user names for a user certificate, host names for a host certificate.
std::filesystem::path sign_user_certificate(const std::filesystem::path& ca_private_key,
                                            const std::filesystem::path& public_key,
                                            const std::vector<std::string>& principals,
                                            const std::string& validity = "-5m:+1d",
                                            const std::string& identity = "korvane-test-user");
std::filesystem::path sign_host_certificate(const std::filesystem::path& ca_private_key,
                                            const std::filesystem::path& public_key,
                                            const std::vector<std::string>& principals = {"127.0.0.1", "localhost"},
                                            const std::string& validity = "-5m:+1d",
                                            const std::string& identity = "korvane-test-host");

// "SHA256:..." fingerprint of a public key file (ssh-keygen -l -E sha256).
std::string key_fingerprint(const std::filesystem::path& public_key);

}  // namespace korvane::testsupport
