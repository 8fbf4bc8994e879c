#pragma once
// Installing and removing a key on a server without SFTP, through the read
// and write scripts of keys/authorized_file.h over exec channels. The
// content travels on standard input, checked by its cksum on both ends.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "common/coded_error.h"
#include "core/keyring/key_install.h"
#include "keys/public_key.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::keyring {

// Runs `command` on the host with `input` as its standard input and gives
// its standard output. The coroutine it returns must own what it uses (the
// runner's captures may be gone before it ends).
using ScriptRunner = std::function<asio::awaitable<Result<std::string>>(std::string command, std::string input)>;

// The scripts over a live SSH connection: each an exec channel on the
// connection's own strand, its input sent whole, its output read to the end
// (at most the file's limit and a little).
ScriptRunner connection_script_runner(std::shared_ptr<ssh::connection::Connection> connection);

asio::awaitable<Result<InstallOutcome>> install_by_script(ScriptRunner run, keys::PublicKey key, std::string line);
// The file read back after the write decides removed against unconfirmed.
asio::awaitable<Result<RemoveOutcome>> remove_by_script(ScriptRunner run, keys::PublicKey key);

}  // namespace korvane::core::keyring
