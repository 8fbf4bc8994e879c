// links: korvane_core
// The analysis of a JSON export file (another vault's, or one edited by
// hand) before anything is imported, against a vault of its own made once.
// Oracle: the analysis reads only, so the same text analyses the same way
// twice, and every host it lists appears once.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/hostbook/json_import.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

using namespace korvane;

namespace {

// Closed and removed when the run ends.
struct OwnVault {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvane-fuzz-import-" + std::to_string(::getpid()));
  std::unique_ptr<vault::storage::Storage> storage;
  OwnVault() {
    std::filesystem::remove_all(dir);
    std::array<std::uint8_t, 32> k{};
    k.fill(1);
    vault::unlock::UnlockCredential cred = vault::unlock::PlatformSecret{vault::key_tree::Key32(k)};
    auto id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
    auto r = vault::storage::create(dir / "vault" / id.to_string(), id, cred, 1700000000000, {"", "linux"});
    if (!r) std::abort();
    storage = std::move(*r);
  }
  ~OwnVault() {
    storage.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

vault::storage::Storage& vault_of_its_own() {
  static OwnVault v;
  return *v.storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto& s = vault_of_its_own();
  (void)core::hostbook::json_import::looks_like_json(text);
  auto first = core::hostbook::json_import::analyse(s, text);
  auto second = core::hostbook::json_import::analyse(s, text);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (!(first.error() == second.error())) std::abort();
    return 0;
  }
  if (first->hosts != second->hosts || first->snippets != second->snippets ||
      core::hostbook::json_import::has_changes(*first) != core::hostbook::json_import::has_changes(*second))
    std::abort();
  std::set<RecordId> ids;
  for (const auto& h : first->hosts)
    if (!ids.insert(h.record.id).second) std::abort();
  return 0;
}
