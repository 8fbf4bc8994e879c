#pragma once
// The lines the import review shows for an ssh_config: local proxy commands,
// then each host to be stored (new or meeting a saved one, its address and its
// jump route), then the lines of the file the import cannot take as they stand
// (IdentityFile keys among them). Plain values, built on the UI thread from the
// core's preview; texts from the file are made safe to draw here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "core/hostbook/config_import_task.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::imports {

struct ImportLine {
  std::string title, detail;
  // A host line of the file's own alias: the review offers where it goes.
  std::string alias;
  // A line that offers one change of the file: its list and its place there.
  enum class Choice : std::uint8_t { none, host_field, group_field, tag_field, tunnel_field, snippet_copy,
                                      known_host_field, key_field, private_key, certificate, key_check, password,
                                      hardware_field, security_field, security_handle,
                                      // a key here the file's key `change` can become: `target_key`
                                      key_target,
                                      // a host (`host`) offering the key here of key policy `change`
                                      key_host,
                                      // not a choice: a key under a passphrase, `change` its place
                                      locked_key };
  Choice choice = Choice::none;
  std::size_t change = 0;
  // A locked key's passphrase tries left (none: the line offers nothing).
  std::uint8_t lock_state = 0;
  // A vault key a key or certificate file may go with: the line picks it.
  std::optional<RecordId> target_key;
  std::optional<RecordId> host;
  bool operator==(const ImportLine&) const = default;
};

// A saved host's name by id (for jump hosts the file does not name).
using SavedName = std::function<std::optional<std::string>(const RecordId&)>;

// "Line {n}".
std::string line_label(i18n::Language lang, std::uint64_t line);
// "Line {n} in {file}" for a line of an included file (home as "~").
std::string line_label(i18n::Language lang, std::uint64_t line, const std::optional<std::string>& file);

std::vector<ImportLine> ssh_config_rows(i18n::Language lang, const core::hostbook::ConfigPreview& preview,
                                        const SavedName& saved_name = {});

// Hosts the import would store (new or updated).
std::size_t planned_hosts(const core::hostbook::ConfigPreview& preview);

}  // namespace korvane::desktop::workspace::imports
