#pragma once
// At start: the transfer jobs a previous run left unfinished, to be offered
// for resuming. Journals whose items are all finished are collected on the
// way. Never fails: problems are counted. Blocking.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/session/transfer_journal/journal.h"

namespace korvane::core::session::transfer_journal {

struct ScanResult {
  std::vector<JournalIndex> jobs;  // unfinished items only, by job identifier
  std::size_t unreadable = 0;
  std::size_t collected = 0;  // finished journals removed
};

ScanResult scan_journals(const std::filesystem::path& base);

}  // namespace korvane::core::session::transfer_journal
