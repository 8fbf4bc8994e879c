#pragma once
// The saved desktop workspace of one device: windows, their tabs in order,
// the active tab, split groups and what each tab shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

enum class SplitAxis : std::uint8_t { right, down };

struct TabSplit {
  std::uint32_t group = 0;
  SplitAxis axis = SplitAxis::right;
  bool operator==(const TabSplit&) const = default;
};

struct TerminalTab {
  RecordId host_id;
  std::optional<std::string> mux_binding;
  bool operator==(const TerminalTab&) const = default;
};
struct FilesTab {
  RecordId host_id;
  std::string local_path;
  Bytes remote_path;  // raw bytes of the remote folder
  bool operator==(const FilesTab&) const = default;
};
struct LocalTerminalTab {
  bool operator==(const LocalTerminalTab&) const = default;
};
using TabContent = std::variant<TerminalTab, FilesTab, LocalTerminalTab>;

struct WorkspaceTab {
  RecordId tab_id;
  std::string title;
  std::optional<Bytes> cwd;
  TabContent content;
  std::optional<TabSplit> split;
  bool operator==(const WorkspaceTab&) const = default;
};

struct WorkspaceWindow {
  RecordId window_id;
  std::vector<WorkspaceTab> tabs;
  std::optional<RecordId> active_tab;
  std::optional<std::string> dock_layout;
  bool operator==(const WorkspaceWindow&) const = default;
};

namespace workspace {

bool validate(const std::vector<WorkspaceWindow>& windows);

// The workspace text without validation (to_json validates first).
std::string write_text(const std::vector<WorkspaceWindow>& windows);

// Outcome of reading a workspace text, before it becomes a vault error.
struct TextRead {
  enum class Status : std::uint8_t { ok, invalid, newer_schema };
  Status status = Status::invalid;
  std::uint32_t schema = 0;            // for newer_schema
  std::vector<WorkspaceWindow> windows;
  ReadError reason;                    // for invalid; never shown to users
};
TextRead read_text(std::string_view text);

}  // namespace workspace
}  // namespace korvane::vault::records
