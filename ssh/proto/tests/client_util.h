#pragma once
// Test helper: a signed-in connection to a test server, run on the caller's io_context.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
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

// Remote forwards asked for straight on the client (the program asks through
// its connection layer). tcpip-forward gives the bound port (the server's
// choice for port 0, else the asked one); `on_bound` runs while the reply is
// handled, so a channel the server opens right after it finds the forward
// registered. A refusal is an error of kind Refused.
asio::awaitable<Expected<std::uint32_t>> tcpip_forward(Client& c, std::string_view address, std::uint32_t port,
                                                       std::function<void(std::uint32_t)> on_bound = {});
asio::awaitable<Expected<bool>> cancel_tcpip_forward(Client& c, std::string_view address, std::uint32_t port);
asio::awaitable<Expected<bool>> streamlocal_forward(Client& c, std::string_view path,
                                                    std::function<void()> on_granted = {});
asio::awaitable<Expected<bool>> cancel_streamlocal_forward(Client& c, std::string_view path);

// Runs `body` on a fresh io_context to completion.
void run_io(const std::function<asio::awaitable<void>(asio::io_context&)>& body);

}  // namespace korvane::ssh::proto::testing
