// Rewrites the split marks of a saved workspace as an older program or a save
// cut short can leave them, for the journeys that restore one:
//   korvane_workspace_marks DATA_DIR MARK... < "RECOVERY WORDS\n"
// One MARK per saved tab of the first window, in order: "-" for none, else
// GROUP:AXIS ("3:down", "7:right"). The program must not be running.
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/vault_tool.h"
#include "vault/storage/local_files.h"

int main(int argc, char** argv) {
  using namespace korvane;
  constexpr const char* kTool = "korvane_workspace_marks";
  auto fail = [&](const std::string& why) { return acceptance::tool::fail(kTool, why); };
  if (argc < 3) return fail("usage: korvane_workspace_marks DATA_DIR MARK... < words");
  auto opened = acceptance::tool::open_vault(kTool, argv[1]);
  if (!opened) return 1;
  const auto& dir = opened->dir;
  auto& s = *opened->storage;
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
