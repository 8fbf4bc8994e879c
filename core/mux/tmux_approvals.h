#pragma once
// Approvals in tmux panes: the pane's dialog classified with the process
// tmux reports in its foreground, and the user's decision or reply sent only
// while the same dialog is still shown, its intent first in the audit.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/mux/approval_audit.h"
#include "core/mux/approval_classify.h"
#include "core/mux/herdr_links.h"

namespace korvane::core::multiplexer::tmux_approvals {

struct Pane {
  std::shared_ptr<mux::RemoteTransport> transport;
  std::string prefix;  // "tmux -S /path", from safe paths
  std::string pane;    // "%" and digits
  std::string agent;   // the agent's app name as its status reports it
};

// The dialog on screen, or none (also when the foreground process is not the agent's).
asio::awaitable<mux::MuxResult<std::optional<approval::Classification>>> classify(const Pane& p);

// Wipes a typed reply (when there is one) as its scope ends, on every path.
struct WipedReply {
  explicit WipedReply(std::optional<std::string>& t) : text(t) {}
  std::optional<std::string>& text;
  WipedReply(const WipedReply&) = delete;
  WipedReply& operator=(const WipedReply&) = delete;
  ~WipedReply();
};

struct Ask {
  std::string device_id, host_id, session_key;
  std::string fingerprint;  // of the dialog the user decided on
  std::string summary;
  std::chrono::milliseconds confirm_every{500}, confirm_for{5000};
  std::int64_t now_ms = 0;
  // Paces the keys with every other send to the pane; without it they go
  // the gap apart among themselves only.
  ManagerState* pacing = nullptr;
};
asio::awaitable<approval::AuditResult> decide(const Pane& p, const Ask& ask, Decision d, approval::AuditLog& audit);
// A typed answer to the same dialog: after the deny keys of a permission
// request that takes its reply after them, the text pasted into the pane and
// Enter. The text is wiped once sent.
asio::awaitable<approval::AuditResult> reply(const Pane& p, const Ask& ask, std::string text,
                                             approval::AuditLog& audit);

}  // namespace korvane::core::multiplexer::tmux_approvals
