// links: korvane_core
// ssh_config as users write it, Include and Match among it, read as the
// import reads it, with a folder of included files of its own. Oracle: every
// literal host the text names is found by its name, resolves to entries
// whose keywords are the file's own (first one wins but for the collected
// ones), and each of its directives applies to a host without a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/hostbook/config_import.h"
#include "ssh/config/ssh_config.h"

using namespace korvane;
namespace config = korvane::ssh::config;

namespace {

// Included files: a folder of fragments and a file with a block per kind.
// Removed when the run ends.
struct OwnFolder {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvane-fuzz-sshconfig-" + std::to_string(::getpid()));
  ~OwnFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const config::ConfigBase& base() {
  static const OwnFolder folder;
  static const config::ConfigBase b = [] {
    const auto& dir = folder.dir;
    std::filesystem::create_directories(dir / "ssh" / "config.d");
    std::ofstream(dir / "ssh" / "config.d" / "10-work.conf") << "Host work-*\n  User worker\n  ProxyJump bastion\n";
    std::ofstream(dir / "ssh" / "config.d" / "20-lab.conf") << "Match host lab exec \"true\"\n  Port 2200\nHost lab\n  HostName 10.0.0.2\n";
    std::ofstream(dir / "ssh" / "common") << "Host *\n  ServerAliveInterval 30\n  IdentityFile ~/.ssh/id_ed25519\n";
    return config::ConfigBase{(dir / "ssh").string(), dir.string()};
  }();
  return b;
}

bool collected(std::string_view keyword) {
  return keyword == "identityfile" || keyword == "certificatefile" || keyword == "localforward" ||
         keyword == "remoteforward" || keyword == "dynamicforward";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = config::parse_text(text, base());
  // Reading on past unreadable lines: a text read whole reads the same, one
  // refused for a line is read (or refused only as too large).
  auto lenient = config::parse_text(text, base(), true);
  if (cfg) {
    if (!lenient || lenient->hosts != cfg->hosts) std::abort();
    for (const auto& n : lenient->notices)
      if (n.kind == config::NoticeKind::unreadable) std::abort();
  } else if (cfg.error().kind == config::ConfigError::Kind::invalid_line) {
    if (!lenient && lenient.error().kind != config::ConfigError::Kind::too_large) std::abort();
  }
  if (!cfg) return 0;
  std::size_t checked = 0;
  for (const auto& alias : cfg->hosts) {
    if (++checked > 32) break;
    if (!cfg->exact.contains(alias)) std::abort();
    auto entries = config::resolve_host(*cfg, alias);
    std::set<std::string> seen;
    vault::records::Host host;
    host.name = alias;
    host.address = alias;
    for (const auto* e : entries) {
      if (!e || e->name.empty()) std::abort();
      if (!collected(e->name) && !seen.insert(e->name).second) std::abort();
      (void)core::config_import::apply_directive(host, alias, *e);
    }
    std::vector<const config::ConfigEntry*> view(entries.begin(), entries.end());
    (void)core::config_import::identities_disabled(view);
  }
  return 0;
}
