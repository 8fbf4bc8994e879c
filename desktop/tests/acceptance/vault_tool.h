#pragma once
// What the tools that change a journey's vault between two program runs
// share: the one vault under a data directory, opened with the recovery words
// read from stdin (overwritten once used). The program must not be running.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace korvane::acceptance::tool {

struct OpenedVault {
  std::filesystem::path dir;
  std::unique_ptr<vault::storage::Storage> storage;
};

inline int fail(const char* tool, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
  return 1;
}

// None (and the reason on stderr) when the words are missing, the data
// directory holds no vault or more than one, or the words do not open it.
inline std::optional<OpenedVault> open_vault(const char* tool, const std::filesystem::path& data_dir) {
  std::string words;
  if (!std::getline(std::cin, words)) return fail(tool, "the recovery words on stdin"), std::nullopt;
  std::optional<RecordId> id;
  std::filesystem::path dir;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "vault", ec))
    if (auto parsed = RecordId::parse(e.path().filename().string()); parsed && e.is_directory()) {
      if (id) return fail(tool, "more than one vault"), std::nullopt;
      id = parsed;
      dir = e.path();
    }
  if (!id) return fail(tool, "no vault under " + data_dir.string()), std::nullopt;
  auto storage = vault::storage::open(dir, *id, vault::unlock::RecoveryPhrase{SecretString(words)});
  std::fill(words.begin(), words.end(), '\0');
  if (!storage) return fail(tool, "the vault did not open with the words"), std::nullopt;
  return OpenedVault{dir, std::move(*storage)};
}

}  // namespace korvane::acceptance::tool
