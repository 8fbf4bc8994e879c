#pragma once
// What programs in a plain shell say about themselves: OSC 7501 agent
// reports kept per shell, the agent they sum up to, and OSC 9 / 777
// notifications with their rate window. All of it is the shell's own claim.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mux/records.h"

namespace korvane::core::multiplexer::agent {

enum class ReportState : std::uint8_t { idle, working, done, blocked, error, clear };

struct Report {
  std::optional<std::string> id, app, title, msg;
  std::optional<std::uint8_t> progress;
  std::optional<mux::RequestKind> kind;
  ReportState state = ReportState::idle;
};
// The text after "7501;"; none when the report is refused.
std::optional<Report> parse_report(std::string_view payload);

// A base64 field of a report.
struct Absent {};
struct Refused {};
using Decoded = std::variant<std::string, Absent, Refused>;
Decoded decoded_field(const std::map<std::string, std::string>& record, std::string_view key, std::size_t max_encoded,
                      std::optional<std::size_t> max_decoded);

struct Entry {
  std::string id;  // empty: the shell's own agent
  std::optional<std::string> app, title, msg;
  std::uint64_t seq = 0;
  std::int64_t since = 0;
  std::optional<std::uint8_t> progress;
  std::optional<mux::RequestKind> kind;
  ReportState state = ReportState::idle;
};

struct Summary {
  std::optional<std::string> app, title, msg;
  std::int64_t since = 0;
  std::optional<std::uint8_t> progress;
  std::optional<mux::RequestKind> kind;
  mux::AgentState state = mux::AgentState::unknown;
};

class Reports {
public:
  static constexpr std::size_t kCapacity = 64;
  bool apply(const Report& r, std::int64_t now);
  // A new prompt: what was idle, working or blocked is over.
  bool prompt_started();
  std::optional<Summary> summary() const;
  const std::vector<Entry>& entries() const { return entries_; }

private:
  std::vector<Entry> entries_;
  std::uint64_t counter_ = 0;
};

struct Notification {
  std::optional<std::string> title;
  std::string body;
};
std::optional<Notification> osc_notification(std::uint32_t osc, std::string_view payload);

// At most 3 notices a minute per shell, and the same one once.
class NoticeWindow {
public:
  bool admit(const Notification& n, std::int64_t now_ms);

private:
  std::deque<std::pair<std::int64_t, std::array<std::uint8_t, 32>>> recent_;
};

}  // namespace korvane::core::multiplexer::agent
