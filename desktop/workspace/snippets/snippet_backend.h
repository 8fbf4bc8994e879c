#pragma once
// The snippets page's and the fill dialog's way to the host book: each call
// runs on the core runtime (the vault work on the blocking pool) and answers
// on the UI thread. Tests put a fake behind the same interface.
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "common/result.h"
#include "core/hostbook/snippet_calls.h"
#include "core/hostbook/snippet_run.h"
#include "core/services/startup_snippet.h"

namespace korvane::desktop::workspace {

class HostBookBackend;

namespace snippets {

using core::hostbook::snippets::SnippetRow;
using FillFields = std::vector<core::hostbook::snippets::FillField>;

class SnippetBackend {
public:
  virtual ~SnippetBackend() = default;
  virtual void list(std::function<void(Result<std::vector<SnippetRow>>)> done) = 0;
  // Saves, then makes it the start-up snippet of exactly `startup_hosts`; the id written.
  virtual void save(core::hostbook::snippets::Draft draft, std::vector<RecordId> startup_hosts,
                    std::function<void(Result<RecordId>)> done) = 0;
  virtual void remove(RecordId id, core::hostbook::snippets::Baseline shown, std::function<void(Result<void>)> done) = 0;
  // The fill dialog's fields with the values remembered here; none for a snippet that is gone.
  virtual void fill(RecordId id, std::function<void(Result<std::optional<FillFields>>)> done) = 0;
  // The text to send; consumes the entered values.
  virtual void prepare(core::hostbook::snippets::RunRequest request,
                       std::function<void(Result<core::hostbook::snippets::RunAnswer>)> done) = 0;
  // Whether startup_snippet() answers; otherwise the host's own setting is all there is.
  virtual bool resolves_startup() const { return false; }
  // The start-up snippet that applies to a host: its own, else its groups'
  // (nearest first), else the host defaults'; none when that is "none", unset
  // everywhere, or a snippet that is gone.
  virtual void startup_snippet(RecordId host, std::function<void(Result<std::optional<RecordId>>)> done) {
    (void)host;
    done(std::optional<RecordId>());
  }
  // Whether run_startup() answers; otherwise a start-up snippet runs like any other.
  virtual bool runs_on_connect() const { return false; }
  // A host's start-up snippet, typed by the core once the session is ready.
  using StartupDone = std::function<void(Result<core::services::StartupRunOutcome>)>;
  virtual void run_startup(const std::string& session_id, core::services::PendingSnippetRun run, StartupDone done) {
    (void)session_id;
    (void)run;
    done(std::unexpected(CodedError::core(ErrorCode::unsupported)));
  }
};

// Over the host book of the window.
class HostBookSnippets final : public SnippetBackend {
public:
  explicit HostBookSnippets(HostBookBackend& backend) : backend_(backend) {}
  void list(std::function<void(Result<std::vector<SnippetRow>>)> done) override;
  void save(core::hostbook::snippets::Draft draft, std::vector<RecordId> startup_hosts,
            std::function<void(Result<RecordId>)> done) override;
  void remove(RecordId id, core::hostbook::snippets::Baseline shown, std::function<void(Result<void>)> done) override;
  void fill(RecordId id, std::function<void(Result<std::optional<FillFields>>)> done) override;
  void prepare(core::hostbook::snippets::RunRequest request,
               std::function<void(Result<core::hostbook::snippets::RunAnswer>)> done) override;
  bool resolves_startup() const override { return true; }
  void startup_snippet(RecordId host, std::function<void(Result<std::optional<RecordId>>)> done) override;
  bool runs_on_connect() const override { return true; }
  void run_startup(const std::string& session_id, core::services::PendingSnippetRun run, StartupDone done) override;

private:
  HostBookBackend& backend_;
};

}  // namespace snippets
}  // namespace korvane::desktop::workspace
