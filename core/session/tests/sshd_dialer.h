#pragma once
// A dialer for tests: the connection layer to an sshd on 127.0.0.1, signed in
// as root with a key file, trusting exactly the known-hosts lines given.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/session/connection_transport.h"
#include "testsupport/session/sign_in.h"
#include "keys/known_hosts.h"
#include "keys/private_key.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::testing {

// Trusts exactly the keys it was given; asks nothing.
class KnownStore : public ssh::HostKeyStore {
public:
  explicit KnownStore(const std::string& known_hosts) {
    std::istringstream in(known_hosts);
    std::string line;
    while (std::getline(in, line)) {
      auto l = keys::parse_known_hosts_line(line);
      // The outer check drops a line that failed to parse, the inner one a line that holds no
      // entry. Both are skipped silently, so a mistyped line leaves its key untrusted.
      if (l && *l) entries_.push_back(ssh::KnownHostEntry{(*l)->hosts.patterns, (*l)->marker, (*l)->key});
    }
  }
  // The host is ignored and the patterns go along, so matching entries to a host is left to the
  // caller.
  ssh::SshResult<std::vector<ssh::KnownHostEntry>> known_keys(const std::string&) override { return entries_; }
  ssh::SshResult<ssh::HostKeyPolicy> host_key_policy() override { return ssh::HostKeyPolicy::Ask; }
  // An unknown key ends in an error instead of a question, so a test cannot hang on a prompt.
  asio::awaitable<ssh::SshResult<ssh::UnknownHostAnswer>> confirm_unknown(std::string, ssh::HostKeyInfo) override {
    co_return ssh::fail(ssh::SshErrorKind::Cancelled);
  }
  asio::awaitable<ssh::SshResult<ssh::ChangedKeyAnswer>> confirm_changed(std::string, std::vector<ssh::HostKeyInfo>,
                                                                          ssh::HostKeyInfo) override {
    co_return ssh::ChangedKeyAnswer::DontConnect;
  }
  asio::awaitable<ssh::SshResult<bool>> ask_host(std::string) override { co_return false; }
  // Reports success but stores nothing: entries_ stays as the constructor left it.
  ssh::SshResult<void> record_key(const std::string&, const keys::PublicKey&,
                                  const std::vector<ssh::KnownHostEntry>&) override {
    return {};
  }

private:
  std::vector<ssh::KnownHostEntry> entries_;
};

// Signed in as root with the key file (no key: it could not be read).
inline DialHop signed_in_hop(int port, const std::filesystem::path& client_key, const std::string& known_hosts) {
  using namespace std::chrono_literals;
  auto key = keys::import_private_key(testsupport::read_file(client_key));
  std::shared_ptr<const keys::PrivateKey> pk;
  if (key) pk = std::make_shared<keys::PrivateKey>(std::move(*key));
  DialHop hop;
  hop.target.host = "127.0.0.1";
  hop.target.port = std::uint16_t(port);
  hop.target.user = "root";
  hop.target.connect_timeout = 10s;
  hop.services.store = std::make_shared<KnownStore>(known_hosts);
  // The callback holds its own share of the key, which therefore outlives this function.
  hop.services.sign_in = auth_sign_in(
      [pk] {
        ssh::auth::AuthParams p;
        p.auth_order = {ssh::auth::Method::publickey};
        if (pk) p.credentials.push_back(ssh::auth::HostCredential{pk->public_key, {}, ssh::auth::InMemoryKey{pk}, {}});
        return p;
      },
      ssh::auth::SignInUser{}, true);
  return hop;
}

inline Dialer signed_in_dialer(int port, const std::filesystem::path& client_key, const std::string& known_hosts) {
  auto hop = signed_in_hop(port, client_key, known_hosts);
  return connection_dialer({hop.target}, hop.services);
}

}  // namespace korvane::core::session::testing
