#pragma once
// One snippet on several hosts at once: one run per chosen host, in the
// host's tab or in a session opened for it, each typed by the core once that
// session is ready; when every host has its outcome, one report lists them.
// The values are asked once; host placeholders are filled per host. Hosts
// without a tab are connected one after the other, so that their sign-in
// questions come one at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/snippets/snippet_backend.h"
#include "desktop/workspace/frame/modal_slot.h"

namespace korvane::desktop::workspace::snippets {

class HostsRun {
public:
  // The session of the host's tab, if it has one.
  using Find = std::function<std::optional<std::string>(const RecordId& host)>;
  // Connects the host; its session comes back through session_opened or session_failed.
  using Dial = std::function<void(const RecordId& host)>;
  using Values = std::vector<std::pair<std::string, SecretString>>;

  HostsRun(ModalSlot& window, SnippetBackend& backend) : modal_(window), backend_(backend) {}
  ~HostsRun();
  void set_sessions(Find find, Dial dial) {
    find_ = std::move(find);
    dial_ = std::move(dial);
  }

  // The hosts with their names as shown. Consumes the values (zeroed once
  // every host has its run).
  void start(const vault::records::Snippet& shown, const std::vector<std::pair<RecordId, std::string>>& hosts,
             Values values);
  // A session of the host opened: a run waiting for the host goes into it.
  void session_opened(const RecordId& host, const std::string& session_id);
  // The host's connection failed or was given up: its run says so.
  void session_failed(const RecordId& host);

  // Each host's line of the reports not shown yet, in the order chosen (tests).
  std::vector<std::vector<std::string>> pending_lines() const;

private:
  struct Host {
    RecordId id;
    std::string name;
    bool queued = false;   // to be connected
    bool waiting = false;  // for its session
    std::optional<std::string> line;
  };
  struct Batch {
    std::uint64_t id = 0;
    vault::records::Snippet shown;
    Values values;
    std::vector<Host> hosts;
  };
  void run_in(Batch& b, Host& h, const std::string& session_id);
  void answered(std::uint64_t batch, const RecordId& host, std::string line);
  void settle(Batch& b);
  void dial_next(std::uint64_t batch);
  Batch* find(std::uint64_t id);

  ModalSlot& modal_;
  SnippetBackend& backend_;
  Find find_;
  Dial dial_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::uint64_t next_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A host's line in the report.
std::string host_line(i18n::Language l, const std::string& host, const Result<core::services::StartupRunOutcome>& r);

}  // namespace korvane::desktop::workspace::snippets
