// links: korvane_keys
// The known_hosts readers: every line that parses formats back to a line
// that parses the same; the file index and the matcher never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/known_hosts.h"
#include "keys/known_hosts_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::keys;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = KnownHostsFile::parse(text);
  for (const auto& e : file.entries()) (void)e.key();
  (void)file.find("host.example.org");
  (void)file.find("[10.0.0.1]:2222");
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto parsed = parse_known_hosts_line(line);
    if (parsed && *parsed) {
      auto again = parse_known_hosts_line(format_known_hosts_line(**parsed));
      if (!again || !*again || !(**again == **parsed)) std::abort();
      auto rec = known_hosts_io::entry_to_record(**parsed);
      if (rec) (void)known_hosts_io::export_text({{*rec, (**parsed).comment}});
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The text as a pattern against a fixed host and the reverse.
  (void)glob_match(text, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab");
  (void)glob_match("*a*a*?*b", text);
  return 0;
}
