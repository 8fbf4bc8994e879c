// links: korvane_vault
// Snippet bodies: the check, the placeholder reader and the expansion never
// crash, and a body without placeholders or escapes expands to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vault/ops/snippets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  records::Snippet s;
  s.name = "fuzz";
  s.body.assign(reinterpret_cast<const char*>(data), size);
  (void)ops::snippets::validate_snippet(s);
  auto tokens = ops::snippets::parse_placeholders(s.body);
  std::map<std::string, std::string> entered;
  for (const auto& f : ops::snippets::used_variables(s)) entered[f.name] = "v'";
  ops::snippets::HostValues host{"n", "a", std::string("u"), 22};
  auto out = ops::snippets::expand_variables(s, host, entered);
  if (!out) std::abort();  // every value is given, so nothing can be missing
  bool plain = true;
  for (const auto& t : tokens) plain &= t.kind == ops::snippets::Token::Kind::text;
  if (plain && *out != s.body) std::abort();
  return 0;
}
