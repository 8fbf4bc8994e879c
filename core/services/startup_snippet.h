#pragma once
// A host's start-up snippet for its session: the request (with the values
// asked for) and what became of it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "common/result.h"
#include "common/secret.h"
#include "core/hostbook/snippet_run.h"

namespace korvane::core::services {

struct SnippetValue {
  std::string name;
  SecretString value;  // zeroed when released
};

struct PendingSnippetRun {
  RecordId session;
  RecordId snippet;
  std::vector<SnippetValue> values;
  // The snippet as the values were asked for; a snippet changed since then
  // is refused ("already_exists"). None: as it is stored.
  std::optional<hostbook::snippets::RunPreview> preview;
  std::chrono::steady_clock::duration wait = std::chrono::seconds(30);
};

struct StartupRunOutcome {
  enum class Kind : std::uint8_t {
    sent,       // typed into the session's terminal
    skipped,    // placeholders without a value: `missing`
    ended,      // the session (or its terminal) ended first
    timed_out,  // not ready within the wait
  };
  Kind kind = Kind::ended;
  std::string name;                  // the snippet's, when it was read
  std::vector<std::string> missing;  // skipped
  // sent: the session's and the snippet's ids (36-character texts) and the
  // number of lines typed; never the text, which may hold secrets.
  std::vector<std::string> report;
};

}  // namespace korvane::core::services
