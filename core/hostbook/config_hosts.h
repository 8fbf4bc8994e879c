#pragma once
// Hosts planned from an ssh_config: one per literal Host name, the effective
// directives OpenSSH would use for it applied, ProxyJump hops resolved to the
// config's own hosts, hosts already in the vault or new jump hosts, and a
// report of every line the import could not take as it stands.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/hostbook/config_import.h"
#include "vault/import/ssh_hosts.h"

namespace korvane::core::config {

struct ReportedLine {
  std::string alias;
  std::string keyword;
  std::uint64_t line = 0;
  config_import::DirectiveOutcome outcome = config_import::DirectiveOutcome::not_handled;
  std::optional<std::string> file;  // an included file the line is in
  std::string value;                // as written, for the review
  bool operator==(const ReportedLine&) const = default;
};

struct PlannedRow {
  std::string alias;  // for a jump host made from a ProxyJump hop: the hop as written
  RecordId id;
  bool existing = false;       // meets a host already in the vault
  bool jump_host = false;      // made for a hop that names no Host of the config
  bool skipped = false;        // left out by the user's choice
  std::optional<std::string> refused;  // the field that keeps it out of the vault
  // Its key files as stored ("~" expanded), and those not found on this computer.
  std::vector<std::string> identity_files;
  std::vector<std::string> missing_identity_files;
  bool operator==(const PlannedRow&) const = default;
};

struct ConfigImportReport {
  std::vector<PlannedRow> rows;  // config order, each jump host after the first host that needs it
  std::vector<ReportedLine> lines;
  std::vector<ssh::config::ConfigNotice> notices;
  std::size_t added = 0;
  std::size_t updated = 0;
};

struct ImportPlan {
  std::vector<vault::import::ssh_hosts::HostImportEntry> entries;  // none: skipped or refused
  ConfigImportReport report;
  // The forward lines of every planned host as its tunnels, in file order;
  // only those of hosts that are written are stored.
  std::vector<vault::records::Tunnel> forwards;
};

// `skip`: aliases the user left out (an empty set for the preview).
ImportPlan import_hosts(const ssh::config::SshConfig& config, const std::vector<vault::records::Host>& existing,
                        const std::set<std::string>& skip, std::int64_t now_ms);

// Where the user sends an alias on the review.
struct Destination {
  enum class Kind : std::uint8_t { create = 0, existing = 1 };
  Kind kind = Kind::create;
  RecordId host;  // existing: the saved host that takes the alias's settings
  bool operator==(const Destination&) const = default;
};
using Destinations = std::map<std::string, Destination>;

// The user's choices: each alias goes where its entry says, an alias without
// one is left out. A saved host takes at most one alias: a second alias sent
// to it, or a host no longer saved, is refused ("id").
ImportPlan import_hosts_to(const ssh::config::SshConfig& config, const std::vector<vault::records::Host>& existing,
                           const Destinations& destinations, std::int64_t now_ms);

// What a plan made without choices did with each alias of the file (a new
// host, or the saved host it met), for the review to start from.
Destinations destinations_of(const ImportPlan& plan);

}  // namespace korvane::core::config
