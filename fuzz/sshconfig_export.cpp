// links: korvane_vault_ops korvane_ssh
// The ssh_config export: whatever names, aliases, addresses, users and notes
// the hosts hold, a text that is written has exactly one live Host line per
// readable host and one commented one per damaged host, and reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/config/ssh_config.h"
#include "vault/ops/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  namespace cx = ops::config_export;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Hosts are separated by "\x1e", their fields by "\x1f".
  cx::ConfigInput input;
  std::size_t damaged = 0;
  while (!in.empty() && input.hosts.size() < 64) {
    std::size_t end = in.find('\x1e');
    std::string_view rec = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view{} : in.substr(end + 1);
    std::vector<std::string> f;
    for (std::size_t i = 0; f.size() < 5;) {
      std::size_t e = rec.find('\x1f', i);
      f.emplace_back(rec.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
      if (e == std::string_view::npos) break;
      i = e + 1;
    }
    f.resize(5);
    records::Host h;
    h.id = RecordId::make();
    h.name = f[0].empty() ? "h" : f[0];
    if (!f[1].empty()) h.ssh_config_alias = f[1];
    h.address = f[2].empty() ? "a.example" : f[2];
    if (!f[3].empty()) h.params.user = f[3];
    h.notes = f[4];
    params::EffectiveParams p = params::merge(h, {}, records::ConnectionParams{});
    bool is_damaged = !h.name.empty() && (h.name[0] & 1);
    if (is_damaged) {
      input.damaged.insert(h.id);
      ++damaged;
    }
    input.hosts.push_back({h, p});
  }
  auto text = cx::write_config(input);
  if (!text) return 0;
  std::size_t live = 0, commented = 0;
  for (std::size_t i = 0; i < text->size();) {
    std::size_t lf = text->find('\n', i);
    if (lf == std::string::npos) std::abort();  // every line ends with a line feed
    std::string_view line(text->data() + i, lf - i);
    if (line.starts_with("Host ")) ++live;
    else if (line.starts_with("# Host ")) ++commented;
    else if (!line.empty() && !line.starts_with("    ")) std::abort();
    i = lf + 1;
  }
  if (live != input.hosts.size() - damaged || commented != damaged) std::abort();
  auto back = korvane::ssh::config::parse_text(*text, std::nullopt);
  if (!back || back->blocks.size() != live + 1) std::abort();
  return 0;
}
