// Rewrites the split marks of a saved workspace as an older program or a save
// cut short can leave them, for the journeys that restore one:
//   korvane_workspace_marks DATA_DIR MARK... < "RECOVERY WORDS\n"
// One MARK per saved tab of the first window, in order: "-" for none, else
// GROUP:AXIS ("3:down", "7:right"). The program must not be running.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "vault/storage/local_files.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;

int fail(const std::string& why) {
  std::fprintf(stderr, "korvane_workspace_marks: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: korvane_workspace_marks DATA_DIR MARK... < words");
  std::string words;
  if (!std::getline(std::cin, words)) return fail("the recovery words on stdin");
  std::optional<RecordId> id;
  fs::path dir;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(argv[1]) / "vault", ec))
    if (auto parsed = RecordId::parse(e.path().filename().string()); parsed && e.is_directory()) {
      if (id) return fail("more than one vault");
      id = parsed;
      dir = e.path();
    }
  if (!id) return fail("no vault under " + std::string(argv[1]));
  auto storage = vault::storage::open(dir, *id, vault::unlock::RecoveryPhrase{SecretString(words)});
  std::fill(words.begin(), words.end(), '\0');
  if (!storage) return fail("the vault did not open with the words");
  auto& s = **storage;
  auto bytes = vault::storage::local_files::read(s, dir, "workspace.json");
  if (!bytes || !*bytes) return fail("no saved workspace");
  auto doc = nlohmann::ordered_json::parse((*bytes)->begin(), (*bytes)->end(), nullptr, false);
  if (!doc.is_object() || !doc["windows"].is_array() || doc["windows"].empty()) return fail("no saved window");
  auto& tabs = doc["windows"][0]["tabs"];
  if (!tabs.is_array() || tabs.size() != std::size_t(argc - 2))
    return fail("the window holds " + std::to_string(tabs.size()) + " tabs");
  for (int i = 2; i < argc; ++i) {
    const std::string mark = argv[i];
    auto& tab = tabs[std::size_t(i - 2)];
    const auto colon = mark.find(':');
    if (mark == "-") {
      tab["split"] = nullptr;
    } else if (colon != std::string::npos) {
      tab["split"] = {{"group", std::stoul(mark.substr(0, colon))}, {"axis", mark.substr(colon + 1)}};
    } else {
      return fail("not a mark: " + mark);
    }
  }
  const std::string text = doc.dump();
  if (!vault::storage::local_files::write(s, dir, "workspace.json", crypto::as_bytes(text)))
    return fail("the workspace was not written");
  return 0;
}
