#pragma once
// A data export of the open vault into a folder the user chose: every file
// (ssh_config, known_hosts, key files, the JSON file and its report) built in
// memory under the host book's lock, then "korvane-export" written with the
// lock given back. Nothing reaches the disk when building fails.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"
#include "core/hostbook/export_folder.h"
#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook::export_job {

enum class SecretMode : std::uint8_t {
  withheld,    // public parts only: no secret is opened
  plain,       // secrets included, key files unencrypted
  passphrase,  // secrets included, key files (and their JSON copies) under the passphrase
};

struct Input {
  SecretMode secret_mode = SecretMode::withheld;
  std::shared_ptr<const SecretString> passphrase;  // non-empty with SecretMode::passphrase
  bool ssh_config = true;
  bool known_hosts = true;
  bool key_files = true;
  bool json_file = true;
  // With the JSON file: the device's approval audit for "approval-log.json",
  // made from the audit file's text; nothing leaves the log out.
  std::function<std::optional<std::string>(std::string_view audit_text)> approval_log;
  bool any() const { return ssh_config || known_hosts || key_files || json_file; }
};

struct Outcome {
  std::filesystem::path folder;    // <destination>/korvane-export
  std::vector<std::string> files;  // relative names, in the order written
  bool report = false;             // "korvane-export-report.json" tells what was left out
};

// The files of the export; reads only. A passphrase mode without a
// passphrase, or a passphrase that is no UTF-8, is "vault input is invalid".
vault::VaultResult<export_folder::ExportFiles> collect_files(const vault::storage::Storage& s, const Input& in);

// The OpenSSH private key file of a stored software key (its openssh-key-v1
// bytes), under `passphrase` when one is given (bcrypt-pbkdf, as ssh-keygen).
vault::VaultResult<SecretString> key_file_text(ByteView stored_key, std::string_view passphrase);
// The same for a security key: its public key, flags and key handle (the
// authenticator still signs; the file lets ssh find the key on it).
vault::VaultResult<SecretString> key_file_text(ByteView public_key, std::uint8_t flags, ByteView key_handle,
                                               std::string_view passphrase);

// "core.invalid_input" when nothing is chosen; the writer's errors as
// export_folder::to_coded gives them.
asio::awaitable<Result<Outcome>> run(HostBook& book, std::filesystem::path destination, Input in);

}  // namespace korvane::core::hostbook::export_job
