#pragma once
// Test helper: a signed-in connection to a test server, run on the caller's io_context.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "ssh/proto/auth.h"
#include "ssh/proto/connection.h"

namespace korvane::ssh::proto::testing {

// A client key read through the keys library (any type, encrypted too).
struct ClientKey {
  keys::PrivateKey key;
  Bytes blob;
  std::string algorithm() const { return publickey_algorithm(key.public_key, {}); }
  const Bytes& public_blob() const { return blob; }
  Expected<Bytes> sign(ByteView data) const { return sign_for_publickey(key, algorithm(), data); }
};
Expected<ClientKey> load_key(const std::filesystem::path& file, std::string_view passphrase = {});

struct Login {
  std::string user = "root";
  std::filesystem::path key;       // private key file; empty: none
  std::string password;            // empty: none
  TransportConfig transport;
  ClientConfig client;
};

asio::awaitable<Expected<std::shared_ptr<Client>>> connect_client(int port, const Login& login);

struct ExecResult {
  std::string out, err;
  std::optional<std::uint32_t> status;
};
// Runs one command on a new session channel, feeding `input` then end of file.
asio::awaitable<Expected<ExecResult>> exec(Client& c, std::string command, std::string input = "");

// Runs `body` on a fresh io_context to completion.
void run_io(const std::function<asio::awaitable<void>(asio::io_context&)>& body);

}  // namespace korvane::ssh::proto::testing
