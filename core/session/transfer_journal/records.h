#pragma once
// The records of a transfer journal and their JSON lines: one compact object
// per line, keys in a fixed order, paths as arrays of byte values so that a
// path that is not UTF-8 survives unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/bytes.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "sftp/browser/local.h"

namespace korvane::core::session::transfer_journal {

enum class TransferDirection : std::uint8_t { upload = 0, download = 1 };
enum class ConflictChoice : std::uint8_t { ask = 0, overwrite = 1, keep_both = 2, skip = 3 };
enum class JobState : std::uint8_t {
  queued = 0,
  preflight = 1,
  conflict = 2,
  running = 3,
  finalizing = 4,
  retrying = 5,
  waiting_for_connection = 6,
  paused = 7,
  done = 8,
  skipped = 9,
  failed = 10,
  cancelled = 11,
};

std::string_view text_of(TransferDirection d);
std::string_view text_of(ConflictChoice c);
std::string_view text_of(JobState s);
inline bool is_end_state(JobState s) { return std::uint8_t(s) > 7; }

using PartialIdentity = sftp::browser::PartialIdentity;
using PeerBinding = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxJournalLine = 1048576;  // the line feed included
inline constexpr std::uint8_t kJournalVersion = 1;

struct Header {
  std::uint8_t version = kJournalVersion;
  RecordId job, host;
  TransferDirection direction = TransferDirection::upload;
  bool operator==(const Header&) const = default;
};

struct Definition {
  RecordId item;
  Bytes remote, local, temporary;
  std::optional<Bytes> upload_target;
  std::optional<PeerBinding> peer_binding;
  std::optional<PartialIdentity> partial_identity;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;  // milliseconds
  ConflictChoice choice = ConflictChoice::ask;
  bool operator==(const Definition&) const = default;
};

struct ReplacePartial {
  RecordId item;
  PartialIdentity identity;
  std::int64_t ts = 0;
  bool operator==(const ReplacePartial&) const = default;
};

struct Source {
  RecordId item;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
  std::uint64_t offset = 0;
  std::int64_t ts = 0;
  bool operator==(const Source&) const = default;
};

struct Progress {
  RecordId item;
  std::uint64_t offset = 0;
  JobState state = JobState::queued;
  std::int64_t ts = 0;
  bool operator==(const Progress&) const = default;
};

using Record = std::variant<Header, Definition, ReplacePartial, Source, Progress>;

// The compact JSON text (no line feed).
std::string to_json(const Record& r);
// One line (its line feed, if any, and surrounding white space allowed);
// "core.invalid_input" for anything the grammar refuses.
Result<Record> parse_line(std::string_view line);

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of_bytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace korvane::core::session::transfer_journal
