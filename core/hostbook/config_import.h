#pragma once
// One ssh_config directive at a time onto a host being imported: what the
// host book can keep of it, and how it went, for the import's preview.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/coded_error.h"
#include "common/secret.h"
#include "ssh/config/ssh_config.h"
#include "vault/records/host.h"

namespace korvane::core::config_import {

// The numbers are kept with each reported directive.
enum class DirectiveOutcome : std::uint8_t {
  applied = 255,
  kept_as_extra = 1,  // stored in the host's ssh_config_extra
  invalid = 2,        // the value is not acceptable; the host is unchanged
  not_handled = 4,    // left to the import itself (jump hosts, keys, forwards)
  bad_token = 5,      // a ProxyCommand with a "%" sequence it cannot expand
  extras_full = 6,    // 64 other extra keywords already; this one is dropped
};

inline constexpr std::size_t kMaxExtras = 64;

// A port as the import's directives take it: decimal with an optional "+",
// 1 to 65535, or 0 as well with `allow_zero`.
std::optional<std::uint16_t> port_number(std::string_view text, bool allow_zero = false);

// The user's own configuration text, its relative paths under HOME/.ssh:
// "core.unsupported" without a HOME, "core.invalid_input" for a text the
// reader refuses (details "line", "problem" and, in an included file, "file").
// `skip_unreadable`: lines that cannot be read are left out as notices.
Result<ssh::config::SshConfig> read_user_config(std::string_view text, bool skip_unreadable = false);

// Never fails; the host changes only on applied and kept_as_extra (and on
// extras_full, by the removal of the keyword's older value).
DirectiveOutcome apply_directive(vault::records::Host& host, std::string_view alias,
                                 const ssh::config::ConfigEntry& directive);

// The block turns off every key: IdentitiesOnly yes with only "IdentityFile none".
bool identities_disabled(std::span<const ssh::config::ConfigEntry* const> directives);

// Hosts by their ssh_config alias, in the order given; borrowed.
std::map<std::string, std::vector<const vault::records::Host*>> hosts_by_alias(
    const std::vector<vault::records::Host>& hosts);

// What the first-start screen tells of the user's own ~/.ssh/config.
struct SshConfigPreview {
  SecretString text;  // the file as read: it may hold settings worth keeping private
  std::size_t hosts = 0;
  std::size_t jump_hosts = 0;  // distinct ProxyJump names
};

// None for anything but a readable regular UTF-8 file of at most 1 MiB that
// the reader takes, and when a ProxyJump names a host the file does not define.
std::optional<SshConfigPreview> ssh_config_preview(const std::filesystem::path& path);

}  // namespace korvane::core::config_import
