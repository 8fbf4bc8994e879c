#pragma once
// Hosts from an ssh_config into the host book: the preview reads and plans
// (it never writes); the import writes what the preview showed, minus what
// the user left out, in one journal entry, or nothing when the vault changed.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/secret.h"
#include "core/hostbook/config_hosts.h"
#include "core/hostbook/host_book.h"
#include "vault/doc/field_change.h"

namespace korvane::core::hostbook {

// A file (read at most 1 MiB, never blocking on a FIFO) or a text given as is.
// A text may hold what the user keeps secret (a proxy command's token, say):
// it is held once, immutable, and zeroed when its last holder lets it go.
struct ConfigSource {
  std::optional<std::filesystem::path> file;
  std::shared_ptr<const SecretString> text;
  // The user's destination per alias; none plans every alias by itself.
  std::optional<config::Destinations> destinations;
};

struct ConfigPreview {
  config::ImportPlan plan;
  std::vector<vault::records::Host> expected;  // the hosts as they would be stored
  // The line of the Host block that names each planned alias (in its own file).
  std::map<std::string, std::uint64_t> alias_lines;
  // The included file of that Host line, for aliases not in the top text.
  std::map<std::string, std::string> alias_files;
  // The stored hosts the import would change, as they are now.
  std::vector<vault::records::Host> before;
  // Host blocks with wildcards (settings for several hosts), with how many of the file's hosts they take.
  struct Pattern {
    std::vector<std::string> patterns;
    std::uint64_t line = 0;
    std::size_t matching = 0;
    std::optional<std::string> file;  // an included file the Host line is in
    bool operator==(const Pattern&) const = default;
  };
  std::vector<Pattern> patterns;
  // The text planned, shared, so that the review plans the same text again.
  std::shared_ptr<const SecretString> text;
  // Where each alias goes in this plan: the destinations sent, or the plan's own.
  config::Destinations destinations;
};

// Every field the preview's plan changes on a stored host, host by host in
// the order of `before`, each field once (time stamps are no change).
std::vector<vault::doc::FieldChange> saved_host_changes(const ConfigPreview& preview);

struct ConfigImportOutcome {
  std::vector<vault::records::Host> stored;
  config::ConfigImportReport report;
  std::vector<vault::records::Tunnel> tunnels;  // the hosts' forwards saved as new tunnels
};

// "core.unsupported" without a HOME or for a file that cannot be read,
// "core.invalid_input" for one the reader refuses (too large); lines it
// cannot read are left out and named among the plan's notices.
asio::awaitable<Result<ConfigPreview>> preview_ssh_config(HostBook& book, ConfigSource source, std::int64_t now_ms);

// `skip`: aliases left out on the page. "core.already_exists" when the vault
// no longer gives what the preview showed. The forwards of the hosts written
// become their tunnels in the same commit.
asio::awaitable<Result<ConfigImportOutcome>> import_ssh_config(HostBook& book, ConfigPreview preview,
                                                               std::set<std::string> skip);

}  // namespace korvane::core::hostbook
