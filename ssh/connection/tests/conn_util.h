#pragma once
// Test helpers: a scripted host-key store, a publickey sign-in from a key
// file, and running a coroutine to its end.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "ssh/connection/connection.h"

namespace korvane::ssh::connection::testing {

class FakeStore : public HostKeyStore {
public:
  std::vector<KnownHostEntry> entries;
  HostKeyPolicy policy = HostKeyPolicy::Ask;
  UnknownHostAnswer unknown_answer = UnknownHostAnswer::Once;
  ChangedKeyAnswer changed_answer = ChangedKeyAnswer::DontConnect;
  bool replace_answer = true;
  int unknown_asked = 0, changed_asked = 0, recorded = 0;
  std::vector<KnownHostEntry> last_replaced;
  std::vector<std::string> looked_up;

  SshResult<std::vector<KnownHostEntry>> known_keys(const std::string& host) override {
    looked_up.push_back(host);
    return entries;
  }
  SshResult<HostKeyPolicy> host_key_policy() override { return policy; }
  asio::awaitable<SshResult<UnknownHostAnswer>> confirm_unknown(std::string, HostKeyInfo) override {
    ++unknown_asked;
    co_return unknown_answer;
  }
  asio::awaitable<SshResult<ChangedKeyAnswer>> confirm_changed(std::string, std::vector<HostKeyInfo>,
                                                               HostKeyInfo) override {
    ++changed_asked;
    co_return changed_answer;
  }
  asio::awaitable<SshResult<bool>> ask_host(std::string) override { co_return replace_answer; }
  SshResult<void> record_key(const std::string& host, const keys::PublicKey& key,
                             const std::vector<KnownHostEntry>& replaced) override {
    ++recorded;
    last_replaced = replaced;
    entries.push_back(KnownHostEntry{{host}, keys::KnownHostMarker::none, key});
    return {};
  }
};

// Entries from known_hosts text ("[127.0.0.1]:PORT key" lines, markers too).
std::vector<KnownHostEntry> entries_from(const std::string& known_hosts_text);

// Sign-in with one private key file (the sign-in sequence replaces this).
SignIn key_sign_in(std::filesystem::path key);

void run(const std::function<asio::awaitable<void>()>& body);
// Signs in as root with the key file to 127.0.0.1:port, trusting the keys of
// `known_hosts`, runs `body` on the connection, closes it.
void on_connection(int port, const std::filesystem::path& key, const std::string& known_hosts,
                   const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body);

}  // namespace korvane::ssh::connection::testing
