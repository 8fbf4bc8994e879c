#pragma once
// At start: the transfer jobs a previous run left unfinished, to be offered
// for resuming. Only reads: journals whose items are all finished are passed
// over and stay. Never fails: problems are counted. Blocking.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/session/transfer_journal/journal.h"

namespace korvane::core::session::transfer_journal {

struct ScanResult {
  std::vector<JournalIndex> jobs;  // unfinished items only, by job identifier
  std::size_t unreadable = 0;
};

ScanResult scan_journals(const std::filesystem::path& base);

}  // namespace korvane::core::session::transfer_journal
