#pragma once
// The approval audit "approval-audit.json": every approval, denial and reply
// this device sent into an agent's pane, newest last, at most 2000.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/async/mutex.h"
#include "common/coded_error.h"
#include "mux/records.h"

namespace korvane::core::multiplexer::approval {

inline constexpr std::size_t kAuditCapacity = 2000;

struct AuditApprove {
  bool operator==(const AuditApprove&) const = default;
};
struct AuditDeny {
  bool operator==(const AuditDeny&) const = default;
};
struct AuditReply {
  std::uint32_t chars = 0;  // never the text itself
  bool operator==(const AuditReply&) const = default;
};
using AuditAction = std::variant<AuditApprove, AuditDeny, AuditReply>;

enum class AuditOutcome : std::uint8_t { intent, confirmed, sent_no_effect, aborted_changed, aborted_unverified, failed };
struct AuditResult {
  AuditOutcome outcome = AuditOutcome::intent;
  std::string detail;  // failed: "transport failed", "command refused" or "sending failed"
  bool operator==(const AuditResult&) const = default;
};

struct ApprovalAuditEntry {
  std::string id;
  std::int64_t at = 0;
  std::string device_id, host_id, session_key, pane, agent_app;
  std::optional<std::string> profile_id;
  std::uint32_t profile_schema = 1;
  mux::RequestKind request_kind = mux::RequestKind::unclassified;
  std::optional<std::string> fingerprint;
  std::string summary;
  AuditAction action = AuditApprove{};
  std::vector<std::string> keys;
  mux::StatusSource transport = mux::StatusSource::tmux_format;
  AuditResult result;
  bool operator==(const ApprovalAuditEntry&) const = default;
};

struct ApprovalAudit {
  std::deque<ApprovalAuditEntry> entries;

  // Nothing when the text is not an audit of schema 1 (the caller keeps such a file).
  static std::optional<ApprovalAudit> from_json(std::string_view text);
  std::string to_json() const;
  void push(ApprovalAuditEntry e);
  // The newest entry with this id; false when there is none.
  bool set_result(std::string_view id, AuditResult result);
};

// The audit as a data export carries it: the file's entries written again.
// Nothing when the text is no audit this version reads, or holds no entry;
// neither fails the export.
std::optional<std::string> export_json(std::string_view file_text);

// "approval-audit.json" as the host book keeps it: sealed with the vault's
// keys among the device-local files.
struct AuditFile {
  using Bytes = std::vector<std::uint8_t>;
  struct Read {
    Bytes bytes;
    bool plain = false;  // still in the clear, as an older version wrote it
  };
  // None when there is no file.
  std::function<asio::awaitable<Result<std::optional<Read>>>()> load;
  std::function<asio::awaitable<Result<void>>(Bytes)> save;
  // The file there moved to its name with the suffix, beside it.
  std::function<asio::awaitable<Result<void>>(std::string suffix)> set_aside;
};

// The one writer of the file. An entry is kept in memory whatever happens;
// record() and set_result() say whether the file holds it now (a file that
// could not be read, or could not be written, is logged and never stops an
// answer). An answer's entry is updated in place by its id: one entry each.
// Reads and writes take turns, each write the whole list as it is then.
class AuditLog {
public:
  explicit AuditLog(AuditFile file) : file_(std::move(file)) {}

  // Reads the file once (again after a failed read). An unreadable, foreign
  // or newer file is moved aside (".unreadable-<ms>") instead of being
  // overwritten later; one still in the clear is written again sealed at
  // once. False when the file could not be read at all (then entries stay
  // in memory only until a later read succeeds).
  asio::awaitable<bool> load(std::int64_t now_ms);
  // Appends and writes the whole file (read first when it was not yet);
  // false when not durable.
  asio::awaitable<bool> record(ApprovalAuditEntry e);
  // The entry of that id with its final result, written the same way; false
  // when no entry has the id or the file was not written.
  asio::awaitable<bool> set_result(std::string id, AuditResult result);
  std::vector<ApprovalAuditEntry> entries();
  std::uint64_t writes() {
    std::lock_guard l(m_);
    return seq_;
  }

private:
  asio::awaitable<bool> load_held(std::int64_t now_ms);
  asio::awaitable<bool> write_held();
  // In its turn: the file read if it was not yet, then what is held written.
  asio::awaitable<bool> save_held();

  AuditFile file_;
  async::AsyncMutex io_;  // one read or write at a time, in arrival order
  std::mutex m_;          // the list and the counters
  bool loaded_ = false;
  std::uint64_t seq_ = 0;  // successful writes, in order
  ApprovalAudit audit_;
};

}  // namespace korvane::core::multiplexer::approval
