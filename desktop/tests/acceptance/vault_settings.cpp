// Sets the vault's number of transfers at once, as another device of the vault
// would have set it, for the journeys that follow it:
//   korvane_vault_settings DATA_DIR MAX_PARALLEL < "RECOVERY WORDS\n"
// The program must not be running.
#include <string>

#include "desktop/tests/acceptance/vault_tool.h"
#include "vault/ops/settings_ops.h"

int main(int argc, char** argv) {
  using namespace korvane;
  constexpr const char* kTool = "korvane_vault_settings";
  if (argc != 3) return acceptance::tool::fail(kTool, "usage: korvane_vault_settings DATA_DIR MAX_PARALLEL < words");
  auto opened = acceptance::tool::open_vault(kTool, argv[1]);
  if (!opened) return 1;
  auto& s = *opened->storage;
  auto settings = vault::ops::settings::read_settings(s);
  if (!settings) return acceptance::tool::fail(kTool, "the settings could not be read");
  settings->transfers_max_parallel = static_cast<std::uint8_t>(std::stoul(argv[2]));
  if (!vault::ops::settings::update_portable(s, *settings)) return acceptance::tool::fail(kTool, "the settings were not stored");
  return 0;
}
