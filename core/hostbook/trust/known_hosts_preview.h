#pragma once
// What pasted or imported known_hosts lines would change before anything is
// written: the new entries, those stored already and the lines that cannot
// be read; or, for one server's replacement, the stored keys it replaces.
// Pure functions over the text and the stored entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/coded_error.h"
#include "core/hostbook/trust/known_host_rows.h"

namespace korvane::core::hostbook::known_hosts {

// The largest known_hosts file read, in bytes.
inline constexpr std::size_t kMaxKnownHostsFile = std::size_t(128) << 20;
inline constexpr std::size_t kMaxKnownHostsLine = std::size_t(1) << 20;

// The rows a preview lists; beyond them it only counts.
inline constexpr std::size_t kPreviewRows = 100;

// The new entries a preview keeps to be added: as many as the container
// holds, for more cannot all be added whatever is stored.
inline constexpr std::size_t kKeptEntries = trust::kMaxKnownHosts;

struct AddPreview {
  // The new ones, handed back to add them; only the first kKeptEntries of
  // more (then `addable` refuses the add).
  std::vector<KnownHostLine> entries;
  std::vector<KnownHostRow> fresh;     // rows of the first new ones, same order
  std::vector<KnownHostRow> stored;    // rows of the first entries that are stored already
  std::size_t fresh_total = 0, stored_total = 0;
  // The entries the store holds now (readable or not), as the preview task
  // read them: with the new ones they must fit the store's limit.
  std::size_t held = 0;
  std::vector<std::uint64_t> unreadable;          // line numbers from 1, ascending
  std::vector<std::uint64_t> unreadable_revoked;  // those of them that began with "@revoked"
};

struct ReplacePreview {
  std::string host;   // the one server the line names
  KnownHostLine line;
  std::string caption;      // the new key's type (and comment), raw: the view escapes it
  std::string fingerprint;
  std::vector<KnownHostRow> previous;  // stored keys it replaces, in stored order
};

// The message keys of a text that gives nothing to show.
inline constexpr std::string_view kInvalidLines = "error.known_hosts.invalid";
inline constexpr std::string_view kOneHost = "error.known_hosts.one_host";

using Preview = std::variant<AddPreview, ReplacePreview, std::string>;

// One known_hosts line as the import reads it: nothing for a blank or "#"
// line; false when it cannot be read (a bad marker, key, key type, host
// patterns or a control character in the comment). A long comment is cut
// after 256 characters.
struct ReadLine {
  bool skipped = false;
  bool ok = false;
  KnownHostLine line;
};
ReadLine read_line(std::string_view line);

// `stored`: the entries of the readable stored records (any order).
Preview preview_add(std::string_view text, const std::vector<trust::KnownHostEntry>& stored);
// `stored`: the readable stored records, in stored order.
Preview preview_replace(std::string_view text, const std::vector<vault::records::KnownRecord>& stored,
                        const trust::Matcher& matches);

// Whether the new entries can all be added: the store holds at most
// trust::kMaxKnownHosts entries. Else "core.invalid_input" with the details
// "limit", "new" and "held", refused as the store would refuse it.
Result<void> addable(const AddPreview& p);

// The one plain host a replacement line names: no marker, one pattern, no
// list, negation, wildcard or hashed name. Nothing otherwise.
std::optional<std::string> single_host(const KnownHostLine& line);

KnownHostRow row_of(const trust::KnownHostEntry& e);

}  // namespace korvane::core::hostbook::known_hosts
